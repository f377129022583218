// print_job's wait over a scripted spooler: what it answers for each way a job can end or be
// lost from sight, on either spooler's answers.
#include <gtest/gtest.h>

#include <deque>

#include "printing/job_wait.hpp"

namespace quorvane::printing {
namespace {

using std::chrono::milliseconds;

// One spooler answer; the last is given again and again.
struct Step {
  JobAnswer answer;
  JobState state = JobState::pending;
  std::vector<Reason> reasons = {};
  bool fails = false;  // an error text rather than an answer (the printer could not be opened)
};

std::expected<JobLookup, std::string> answer_of(const Step& step) {
  if (step.fails) return std::unexpected("Could not open printer \"till\".");
  JobLookup lookup{step.answer, {step.state, {}}};
  for (const auto reason : step.reasons) lookup.condition.reasons.add(reason);
  return lookup;
}

TEST(JobWait, OnlyAJobSeenPrintingWithNothingWrongAndThenGoneCountsAsPrinted) {
  using enum JobAnswer;
  using enum JobState;
  const Step unanswered_step{unanswered};
  const Step gone{no_such_job};
  struct Case {
    const char* what;
    std::vector<Step> steps;
    JobEnd end;
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases{
      {"completed, as CUPS keeps it", {{known, pending}, {known, printing}, {known, completed}}, JobEnd::completed, {}},
      {"printed and let go of, as Windows does", {{known, pending}, {known, printing}, gone}, JobEnd::completed, {}},
      {"let go of while printing with a low roll", {{known, printing, {Reason::paper_low}}, gone}, JobEnd::completed, {}},
      {"aborted", {{known, printing}, {known, failed, {Reason::other}}}, JobEnd::aborted, {"other"}},
      {"cancelled, as the spooler tells", {{known, pending}, {known, cancelled}}, JobEnd::canceled, {}},
      // Gone before it was ever seen printing: cancelled and purged, or nobody knows.
      {"gone while waiting", {{known, pending}, gone}, JobEnd::unknown, {}},
      {"gone at the first question", {gone}, JobEnd::unknown, {}},
      {"gone while held", {{known, held}, gone}, JobEnd::unknown, {}},
      {"gone while printing out of paper", {{known, printing, {Reason::paper_out}}, gone}, JobEnd::unknown,
       {"paper-out"}},
      // A question that fails is asked again.
      {"unanswered, then completed", {unanswered_step, unanswered_step, {known, completed}}, JobEnd::completed, {}},
      {"an error text, then gone after printing", {{known, printing}, {unanswered, pending, {}, true}, gone},
       JobEnd::completed, {}},
      {"never answered", {unanswered_step}, JobEnd::unknown, {}},
      {"answered, then unanswered until the end", {{known, printing}, unanswered_step}, JobEnd::unknown, {}},
      {"still waiting at the end", {unanswered_step, {known, pending, {Reason::paused}}}, JobEnd::timed_out, {"paused"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::deque<Step> script(c.steps.begin(), c.steps.end());
    const auto ended = wait_for_job_end(
        [&] {
          const Step step = script.front();
          if (script.size() > 1) script.pop_front();
          return answer_of(step);
        },
        milliseconds(200), milliseconds(5));
    EXPECT_EQ(job_end_name(ended.end), job_end_name(c.end));
    EXPECT_EQ(ended.reasons.names(), c.reasons);
  }
}

}  // namespace
}  // namespace quorvane::printing
