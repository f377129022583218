#include "update/waiting/ready_update.hpp"

#include <algorithm>
#include <cstdio>

namespace quorvane::update {

std::string_view state_name(UpdateState state) {
  switch (state) {
    case UpdateState::idle: return "idle";
    case UpdateState::checking: return "checking";
    case UpdateState::downloading: return "downloading";
    case UpdateState::ready: return "ready";
    case UpdateState::installing: return "installing";
  }
  return "idle";
}

std::string_view reason_text(InstallReason reason) {
  switch (reason) {
    case InstallReason::idle: return "idle";
    case InstallReason::quit: return "quit";
    case InstallReason::start_up: return "start-up";
    case InstallReason::deadline: return "deadline";
    case InstallReason::asked: return "asked";
  }
  return "asked";
}

std::string rfc3339(WallTime time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss clock{seconds - days};
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return out;
}

nlohmann::json to_json(const UpdateStatus& status) {
  nlohmann::json out{{"state", state_name(status.state)}, {"version", nullptr}, {"notes", nullptr},
                     {"deadline", nullptr}, {"held", status.held}};
  if (status.ready) {
    out["version"] = status.ready->version;
    if (status.ready->notes) out["notes"] = *status.ready->notes;
    out["deadline"] = rfc3339(status.ready->deadline);
  }
  return out;
}

const ReadyRelease& ReadyUpdate::make_ready(std::string version, std::optional<std::string> notes,
                                            std::chrono::minutes install_within, WallTime ready_at) {
  ready_ = ReadyRelease{std::move(version), std::move(notes), ready_at, ready_at + install_within};
  warned_ = false;
  return *ready_;
}

void ReadyUpdate::drop_ready() {
  ready_.reset();
  warned_ = false;
}

std::expected<WallTime, std::string> ReadyUpdate::hold(std::string holder, std::string reason, std::int64_t seconds,
                                                       WallTime now) {
  if (seconds < 1 || seconds > max_lease_seconds)
    return std::unexpected("The hold must last from 1 to 600 seconds.");
  // Characters, not bytes: a reason in Greek may be as long as one in English.
  const auto characters = std::count_if(reason.begin(), reason.end(),
                                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  if (static_cast<std::size_t>(characters) > max_reason_length)
    return std::unexpected("The hold's reason is longer than 200 characters.");
  const WallTime until = now + std::chrono::seconds(seconds);
  leases_[std::move(holder)] = Lease{std::move(reason), until};
  return until;
}

std::optional<std::string> ReadyUpdate::release(std::string_view holder) {
  const auto it = leases_.find(holder);
  if (it == leases_.end()) return std::nullopt;
  auto reason = std::move(it->second.reason);
  leases_.erase(it);
  return reason;
}

std::vector<std::string> ReadyUpdate::expire(WallTime now) {
  std::vector<std::string> ended;
  for (auto it = leases_.begin(); it != leases_.end();) {
    if (it->second.until <= now) {
      ended.push_back(std::move(it->second.reason));
      it = leases_.erase(it);
    } else {
      ++it;
    }
  }
  return ended;
}

bool ReadyUpdate::held(WallTime now) const { return holding_reason(now).has_value(); }

std::optional<std::string> ReadyUpdate::holding_reason(WallTime now) const {
  for (const auto& [holder, lease] : leases_)
    if (lease.until > now) return lease.reason;
  return std::nullopt;
}

std::optional<InstallReason> ReadyUpdate::install_due(WallTime now, std::chrono::milliseconds input_idle,
                                                      std::chrono::milliseconds idle_needed,
                                                      bool install_window_open) const {
  if (!ready_ || activity_ == UpdateState::installing) return std::nullopt;
  if (now >= ready_->deadline) return InstallReason::deadline;
  if (!held(now) && install_window_open && input_idle >= idle_needed) return InstallReason::idle;
  return std::nullopt;
}

bool ReadyUpdate::take_deadline_warning(WallTime now) {
  if (!ready_ || warned_ || now < ready_->deadline - deadline_warning_ahead) return false;
  warned_ = true;
  return true;
}

UpdateStatus ReadyUpdate::status(WallTime now) const {
  UpdateState state = activity_;
  // A ready release is what a page cares about; a check running beside it does not hide it.
  if (ready_ && (activity_ == UpdateState::idle || activity_ == UpdateState::checking)) state = UpdateState::ready;
  return {state, ready_, held(now)};
}

}  // namespace quorvane::update
