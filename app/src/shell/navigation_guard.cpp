#include "shell/navigation_guard.hpp"

#include <type_traits>
#include <utility>

#include "insight/health/catalogue.hpp"
#include "insight/health/metrics.hpp"

namespace quorvane::shell {

namespace {

std::string seconds(std::chrono::seconds delay) { return std::to_string(delay.count()) + " s"; }

std::string_view process_end_name(ProcessEnd reason) {
  switch (reason) {
    case ProcessEnd::crashed: return "crashed";
    case ProcessEnd::out_of_memory: return "out_of_memory";
    case ProcessEnd::ended_by_shell: return "ended_by_shell";
    case ProcessEnd::browser_exited: return "browser_exited";
  }
  return "crashed";
}

}  // namespace

NavigationGuard::Reaction NavigationGuard::on(const EngineEvent& event, Clock::time_point now) {
  return std::visit(
      [this, now](const auto& e) -> Reaction {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, engine::Started>) return started(e);
        if constexpr (std::is_same_v<E, engine::Replaced>) return replaced(e);
        if constexpr (std::is_same_v<E, engine::Committed>) return committed(e);
        if constexpr (std::is_same_v<E, engine::Failed>) return failed(e);
        if constexpr (std::is_same_v<E, engine::HttpStatus>) return http_status(e);
        if constexpr (std::is_same_v<E, engine::ProcessEnded>) return process_ended(e, now);
        if constexpr (std::is_same_v<E, engine::ResponsiveChanged>) return responsive_changed(e);
      },
      event);
}

NavigationGuard::Reaction NavigationGuard::started(const engine::Started& event) {
  // The local page answers at once; only the application's documents can keep the window waiting.
  if (event.address == asked_local_) {
    loading_ = 0;
    return {};
  }
  loading_ = ++loads_;
  loading_address_ = event.address;
  return {{Arm{Timer::load, main_document_time_out, loading_}}};
}

NavigationGuard::Reaction NavigationGuard::replaced(const engine::Replaced&) { return {{DropDocument{}}}; }

NavigationGuard::Reaction NavigationGuard::committed(const engine::Committed& event) {
  loading_ = 0;
  Reaction reaction;
  if (!asked_local_.empty() && event.address == asked_local_) {
    on_connecting_page_ = true;
    if (event.address == local_origin_ + std::string(stopped_page)) {
      // What the staff saw, for whoever reads the log afterwards.
      reaction.actions.push_back(Log{false, "the connecting page says the page stopped"});
      // The engine needed a new page process first, which may take longer than the first step of
      // the back-off; the wait starts now, so that the page is seen at all.
      if (stopped_retry_) {
        reaction.actions.push_back(Arm{Timer::retry, stopped_retry_->delay, stopped_retry_->ticket});
        stopped_retry_.reset();
      }
    }
    return reaction;
  }
  asked_local_.clear();
  on_connecting_page_ = false;
  shown_address_ = event.address;
  health::metrics().count(health::metric::pages_committed);
  const bool was_offline = offline_;
  offline_ = false;
  armed_ = false;
  failures_ = 0;
  ++retry_ticket_;
  target_.clear();
  stopped_retry_.reset();
  if (was_offline)
    reaction.actions.push_back(Log{false, "the application at " + log_origin(event.address) + " answered again"});
  return reaction;
}

std::optional<NavigationGuard::Plan> NavigationGuard::plan_after(std::string_view address, LoadFailure failure,
                                                                 bool page_replaced) {
  if (page_replaced) on_connecting_page_ = false;
  if (means_offline(failure)) {
    // A failed address outside the home's hosts is never tried again: a foreign page (an identity
    // provider, a page the application linked to) that answers 503 would hold the window on the
    // connecting page; the start address is tried instead, and the application sends the till on
    // from there once it answers.
    const bool ours = !home_ || home_->start_address.empty() || home_->owns(address);
    target_ = ours ? std::string(address) : home_->start_address;
    offline_ = true;
    ++failures_;
  } else if (!offline_ || armed_) {
    return std::nullopt;
  }
  armed_ = true;
  return Plan{!on_connecting_page_, retry_delay(failures_), ++retry_ticket_};
}

void NavigationGuard::show_local_page(std::string_view path, std::vector<Action>& actions) {
  asked_local_ = local_origin_ + std::string(path);
  actions.push_back(Navigate{asked_local_});
}

NavigationGuard::Reaction NavigationGuard::failed(const engine::Failed& event) {
  loading_ = 0;
  // The connecting page itself never loops back here.
  if (!asked_local_.empty() && event.address == asked_local_) return {};
  const auto plan = plan_after(event.address, event.failure, event.page_replaced);
  if (!plan) return {};
  Reaction reaction{{}, true};
  if (means_offline(event.failure)) {
    reaction.actions.push_back(Log{true, "the application at " + log_origin(event.address) + " cannot be reached (" +
                                             std::string(describe(event.failure)) + "); trying again in " +
                                             seconds(plan->delay)});
  }
  if (plan->show_connecting_page) {
    show_local_page("", reaction.actions);
    health::metrics().count(health::metric::navigation_outcomes, "outcome", "offline");
  }
  reaction.actions.push_back(Arm{Timer::retry, plan->delay, plan->ticket});
  return reaction;
}

NavigationGuard::Reaction NavigationGuard::http_status(const engine::HttpStatus& event) {
  // Any other answer, a 404 included, means the application is there.
  if (event.status < 500) return {};
  return failed({event.address, LoadFailure::server_error, event.page_replaced});
}

NavigationGuard::Reaction NavigationGuard::process_ended(const engine::ProcessEnded& event, Clock::time_point now) {
  Reaction reaction{{DropDocument{}}};
  health::metrics().count(health::metric::web_process_ends, "reason", process_end_name(event.reason));
  // A new process answers until it says otherwise; a hang timer of the old one is void.
  responsive_ = true;
  ++hang_ticket_;
  while (!ends_.empty() && now - ends_.front() >= process_end_span) ends_.pop_front();
  ends_.push_back(now);
  const std::string what = "the page's process ended (" + std::string(describe(event.reason)) + ")";
  // On the connecting page, the address it is trying to reach; else the page that was shown.
  const std::string address = offline_ ? target_ : shown_address_;
  if (address.empty()) {
    // Nothing shown yet: the engine's own load of the start address is still to come.
    reaction.actions.push_back(Log{true, what});
    return reaction;
  }
  if (ends_.size() < process_ends_in_span) {
    reaction.actions.push_back(Log{true, what + "; loading " + log_origin(address) + " again"});
    reaction.actions.push_back(Navigate{address});
    return reaction;
  }
  ends_.clear();
  const auto plan = plan_after(address, LoadFailure::page_stopped, false);
  reaction.actions.push_back(Log{true, what + ", " + std::to_string(process_ends_in_span) + " times within " +
                                           std::to_string(process_end_span.count()) + " minutes; trying " +
                                           log_origin(address) + " again in " + seconds(plan->delay)});
  show_local_page(stopped_page, reaction.actions);
  health::metrics().count(health::metric::navigation_outcomes, "outcome", "stopped");
  stopped_retry_ = plan;
  return reaction;
}

NavigationGuard::Reaction NavigationGuard::responsive_changed(const engine::ResponsiveChanged& event) {
  if (event.responsive == responsive_) return {};
  responsive_ = event.responsive;
  ++hang_ticket_;
  if (responsive_) return {{Log{false, "the page responds again"}}};
  return {{Log{false, "the page is not responding"}, Arm{Timer::hang, unresponsive_time_out, hang_ticket_}}};
}

std::vector<NavigationGuard::Action> NavigationGuard::network_changed(bool available) {
  const bool back = available && !network_available_;
  network_available_ = available;
  if (!back || !offline_) return {};
  failures_ = 0;
  // An attempt under way reports on its own; its failure then waits the first step again.
  if (!armed_) return {};
  armed_ = false;
  ++retry_ticket_;
  return {Log{false, "the network is back; trying the application again now"}, Navigate{target_}};
}

std::vector<NavigationGuard::Action> NavigationGuard::due(Timer timer, std::uint64_t ticket) {
  switch (timer) {
    case Timer::load:
      // A load that neither arrived nor failed in time counts as timed out; the connecting page
      // then replaces it, which also stops it.
      if (ticket == 0 || ticket != loading_) return {};
      return failed({loading_address_, LoadFailure::timed_out, false}).actions;
    case Timer::hang:
      if (responsive_ || ticket != hang_ticket_) return {};
      return {Log{true, "the page has not responded for " + seconds(unresponsive_time_out) + "; ending its process"},
              EndProcess{}};
    case Timer::retry:
      if (ticket != retry_ticket_ || !armed_ || !offline_) return {};
      armed_ = false;
      return {Navigate{target_}};
  }
  return {};
}

}  // namespace quorvane::shell
