#pragma once
// A downloaded update waiting for a good moment: its state, the pages' leases that hold it back,
// its deadline, and the decision when to install it. Plain data over an injected clock; the update
// flow carries the decisions out, the backends only report input and run the timers.
#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::update {

using WallClock = std::chrono::system_clock;
using WallTime = WallClock::time_point;

enum class UpdateState { idle, checking, downloading, ready, installing };
std::string_view state_name(UpdateState state);

enum class InstallReason { idle, quit, start_up, deadline, asked };
std::string_view reason_text(InstallReason reason);

struct ReadyRelease {
  std::string version;
  std::optional<std::string> notes;
  WallTime ready_at;
  WallTime deadline;
};

struct Lease {
  std::string reason;
  WallTime until;
};

// The page's view: {"state", "version", "notes", "deadline", "held"}.
struct UpdateStatus {
  UpdateState state = UpdateState::idle;
  std::optional<ReadyRelease> ready;
  bool held = false;
};
nlohmann::json to_json(const UpdateStatus& status);

// RFC 3339 in UTC with whole seconds: "2026-12-17T09:00:00Z".
std::string rfc3339(WallTime time);

inline constexpr int max_lease_seconds = 600;
inline constexpr std::size_t max_reason_length = 200;
inline constexpr std::chrono::minutes deadline_warning_ahead{10};

class ReadyUpdate {
 public:
  // What a run is doing now: checking, downloading, installing, or idle once it has ended.
  void set_activity(UpdateState activity) { activity_ = activity; }
  UpdateState activity() const { return activity_; }

  // A release is ready since `ready_at`, which may lie in an earlier run; it replaces one that was
  // ready before, and its deadline is `install_within` after `ready_at`.
  const ReadyRelease& make_ready(std::string version, std::optional<std::string> notes,
                                 std::chrono::minutes install_within, WallTime ready_at);
  void drop_ready();
  const std::optional<ReadyRelease>& ready() const { return ready_; }

  // A page's lease, or its renewal: `holder` names the document (its window). Fails for seconds
  // outside 1 to 600 and a reason longer than 200 characters. Returns when it ends.
  std::expected<WallTime, std::string> hold(std::string holder, std::string reason, std::int64_t seconds,
                                            WallTime now);
  // Ends the holder's lease (released, or its document is gone): the reason it had, if any.
  std::optional<std::string> release(std::string_view holder);
  // Removes the leases that ran out by `now`: their reasons, for the log.
  std::vector<std::string> expire(WallTime now);
  bool held(WallTime now) const;
  bool has_lease(std::string_view holder) const { return leases_.find(holder) != leases_.end(); }
  // The reason of the first lease still in force, for the log.
  std::optional<std::string> holding_reason(WallTime now) const;

  // Whether the ready release is to be installed now, and why: past its deadline whatever holds it;
  // otherwise once no lease holds it, the window for installs is open and the input has been idle
  // for `idle_needed`. Quitting, the start-up and a page's own request are decided by their callers.
  std::optional<InstallReason> install_due(WallTime now, std::chrono::milliseconds input_idle,
                                           std::chrono::milliseconds idle_needed, bool install_window_open = true) const;

  // True once per ready release, from ten minutes before its deadline on.
  bool take_deadline_warning(WallTime now);

  UpdateStatus status(WallTime now) const;

 private:
  UpdateState activity_ = UpdateState::idle;
  std::optional<ReadyRelease> ready_;
  bool warned_ = false;
  std::map<std::string, Lease, std::less<>> leases_;
};

}  // namespace quorvane::update
