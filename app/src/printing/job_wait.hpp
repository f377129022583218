#pragma once
// Waiting for a spooled job to end, and what print_job then says of it. A spooler that stops
// telling about a job does not say it printed: only a job last seen printing, with nothing wrong,
// that the spooler then no longer has counts as printed (the Windows spooler keeps no history).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "printing/spooler_states.hpp"

namespace quorvane::printing {

// What the spooler answered when asked about one job.
enum class JobAnswer : std::uint8_t {
  // Its condition is the job's.
  known,
  // It has no job of that number (any more).
  no_such_job,
  // Nothing to go by: the request failed or its answer could not be read, or the number is a job
  // of another queue.
  unanswered,
};

struct JobLookup {
  JobAnswer answer = JobAnswer::unanswered;
  JobCondition condition;
};

// How a waited-for job ended, as print_job names it. unknown: the spooler let go of the job
// without saying how it ended, or could not be asked when the wait ran out.
enum class JobEnd : std::uint8_t { completed, aborted, canceled, timed_out, unknown };
std::string_view job_end_name(JobEnd end);

struct WaitedJob {
  JobEnd end = JobEnd::unknown;
  // The reasons the spooler last gave for the job.
  Reasons reasons;
};

// Asks `look_up` every `interval` until the job has ended or `limit` has passed. A failed
// question (an error text) is asked again, as an unanswered one is.
using JobLookUp = std::function<std::expected<JobLookup, std::string>()>;
WaitedJob wait_for_job_end(const JobLookUp& look_up, std::chrono::milliseconds limit, std::chrono::milliseconds interval);

}  // namespace quorvane::printing
