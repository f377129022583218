/*
 * Turns a job's kind, copies and fit into titles and option texts for the spoolers, as pure
 * functions that keep no state.
 */
#include "printing/print_job.hpp"

namespace quorvane::printing {

std::string_view default_job_title(JobKind kind) {
  return kind == JobKind::raw ? "quorvane receipt" : "quorvane label";
}

std::string_view ipp_print_scaling(Fit fit) {
  switch (fit) {
    case Fit::noscale: return "none";
    case Fit::shrink: return "auto-fit";
    case Fit::fit: return "fit";
  }
  return "none";
}

std::string label_print_settings(int copies, Fit fit) {
  // Two copies with Fit::shrink give "2x,shrink".
  const std::string_view mode = fit == Fit::noscale ? "noscale" : fit == Fit::shrink ? "shrink" : "fit";
  return std::to_string(copies) + "x," + std::string(mode);
}

}  // namespace quorvane::printing
