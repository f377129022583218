/*
 * Holds the fixed table of health metrics and answers two questions about it: the whole list, or
 * one entry by name. The table is built at compile time and never changes, so both functions can
 * be called at any time and in any order.
 */
#include "insight/health/catalogue.hpp"

#include <algorithm>
#include <array>

namespace quorvane::health {
namespace {

// The array takes its size from the rows. Units in braces, such as "{page}", are annotations for
// counted things; "1" marks a plain number without a unit.
constexpr std::array entries{
    MetricEntry{metric::uptime, MetricKind::gauge, "s", "", "Seconds since the program started."},
    MetricEntry{metric::pages_committed, MetricKind::sum, "{page}", "",
                "Main documents of the hosted application shown in the main window."},
    MetricEntry{metric::web_process_ends, MetricKind::sum, "{end}", "reason",
                "Ends of the web view's page process: crashed, out_of_memory, ended_by_shell, browser_exited."},
    MetricEntry{metric::navigation_outcomes, MetricKind::sum, "{outcome}", "outcome",
                "Times the connecting page took over: offline (the application could not be reached) or stopped "
                "(the page's process kept ending)."},
    MetricEntry{metric::print_jobs, MetricKind::sum, "{job}", "outcome",
                "Print jobs asked for by the pages: sent or failed; a followed job by the end it came to (completed, "
                "canceled, aborted, timed_out, unknown)."},
    MetricEntry{metric::device_status, MetricKind::sum, "{answer}", "answer",
                "Device status requests by answer: ready, offline, error, cover_open, paper_out, paper_near_end, no_answer."},
    MetricEntry{metric::journal_pending, MetricKind::gauge, "{record}", "",
                "Sales journal records waiting to be sent by the pages."},
    MetricEntry{metric::update_state, MetricKind::gauge, "1", "state",
                "1 for the update state the program is in: idle, checking, downloading, ready or installing."},
    MetricEntry{metric::reports_dropped, MetricKind::sum, "{report}", "",
                "Reports dropped from the queue on disk: it was full, or the collector refused them."},
};

}  // namespace

// The span points into static storage and stays valid for the whole run.
std::span<const MetricEntry> metric_catalogue() { return entries; }

std::optional<MetricEntry> find_metric(std::string_view name) {
  // Compares names exactly, case included, and goes through the rows in order; an unknown name
  // gives nullopt.
  const auto found = std::ranges::find(entries, name, &MetricEntry::name);
  if (found == entries.end()) return std::nullopt;
  return *found;
}

}  // namespace quorvane::health
