#include "printing/job_wait.hpp"

#include <optional>
#include <thread>

namespace quorvane::printing {

namespace {

// Warnings leave a job printing as it should; anything else may have kept it from printing.
bool nothing_wrong(const Reasons& reasons) {
  Reasons warnings;
  warnings.add(Reason::paper_low);
  warnings.add(Reason::toner_low);
  Reasons all = warnings;
  all.add(reasons);
  return all == warnings;
}

}  // namespace

std::string_view job_end_name(JobEnd end) {
  switch (end) {
    case JobEnd::completed: return "completed";
    case JobEnd::aborted: return "aborted";
    case JobEnd::canceled: return "canceled";
    case JobEnd::timed_out: return "timed_out";
    case JobEnd::unknown: break;
  }
  return "unknown";
}

WaitedJob wait_for_job_end(const JobLookUp& look_up, std::chrono::milliseconds limit, std::chrono::milliseconds interval) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + limit;
  std::optional<JobCondition> last_seen;
  for (;;) {
    const auto lookup = look_up();
    const bool answered = lookup && lookup->answer != JobAnswer::unanswered;
    if (answered && lookup->answer == JobAnswer::known) {
      const auto& condition = lookup->condition;
      switch (condition.state) {
        case JobState::completed: return {JobEnd::completed, condition.reasons};
        case JobState::failed: return {JobEnd::aborted, condition.reasons};
        case JobState::cancelled: return {JobEnd::canceled, condition.reasons};
        default: break;
      }
      last_seen = condition;
    } else if (answered) {
      if (last_seen && last_seen->state == JobState::printing && nothing_wrong(last_seen->reasons))
        return {JobEnd::completed, {}};
      return {JobEnd::unknown, last_seen ? last_seen->reasons : Reasons{}};
    }
    if (Clock::now() >= until) {
      // Still in the queue when last asked; or the spooler did not say, and may have let go of it.
      if (answered) return {JobEnd::timed_out, last_seen->reasons};
      return {JobEnd::unknown, last_seen ? last_seen->reasons : Reasons{}};
    }
    std::this_thread::sleep_for(std::min(interval, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())));
  }
}

}  // namespace quorvane::printing
