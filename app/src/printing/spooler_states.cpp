#include "printing/spooler_states.hpp"

#include <array>
#include <optional>

namespace quorvane::printing {

namespace {

enum class Severity { none, report, warning, error };

// Splits the IPP severity suffix off a state-reason keyword.
std::pair<std::string_view, Severity> split_severity(std::string_view keyword) {
  const std::pair<std::string_view, Severity> suffixes[] = {
      {"-report", Severity::report}, {"-warning", Severity::warning}, {"-error", Severity::error}};
  for (const auto& [suffix, severity] : suffixes)
    if (keyword.size() > suffix.size() && keyword.ends_with(suffix))
      return {keyword.substr(0, keyword.size() - suffix.size()), severity};
  return {keyword, Severity::none};
}

struct KeywordRow {
  std::string_view keyword;
  std::optional<Reason> reason;  // nullopt: informational, not shown
};

// IPP and CUPS printer-state-reasons keywords (without suffix) and what the page is told.
constexpr std::array<KeywordRow, 24> cups_keywords{{
    {"none", std::nullopt},
    {"cups-waiting-for-job-completed", std::nullopt},
    {"connecting-to-device", std::nullopt},
    {"media-empty", Reason::paper_out},
    {"media-needed", Reason::paper_out},
    {"media-jam", Reason::paper_jam},
    {"door-open", Reason::door_open},
    {"cover-open", Reason::door_open},
    {"interlock-open", Reason::door_open},
    {"offline", Reason::offline},
    {"shutdown", Reason::offline},
    {"timed-out", Reason::offline},
    {"paused", Reason::paused},
    {"moving-to-paused", Reason::paused},
    {"hold-new-jobs", Reason::paused},
    {"printer-stopped", Reason::paused},
    {"toner-low", Reason::toner_low},
    {"marker-supply-low", Reason::toner_low},
    {"developer-low", Reason::toner_low},
    {"media-low", Reason::paper_low},
    {"output-area-full", Reason::output_full},
    {"toner-empty", Reason::other},
    {"marker-supply-empty", Reason::other},
    {"other", Reason::other},
}};

const KeywordRow* find_keyword(std::string_view keyword) {
  for (const auto& row : cups_keywords)
    if (row.keyword == keyword) return &row;
  return nullptr;
}

// Conditions that stop a printer from printing unless the printer itself calls them a warning.
bool blocks_printing(Reason reason) {
  return reason == Reason::paper_out || reason == Reason::paper_jam || reason == Reason::door_open ||
         reason == Reason::output_full;
}

// The printer state both spoolers' codes come down to: a paused or offline printer says so
// whatever else it reports, then a state nobody knows, then errors, then whether it is busy.
PrinterState state_from(const Reasons& reasons, bool unknown, bool error, bool busy) {
  if (reasons.has(Reason::paused)) return PrinterState::paused;
  if (reasons.has(Reason::offline)) return PrinterState::offline;
  if (unknown) return PrinterState::unknown;
  if (error) return PrinterState::error;
  return busy ? PrinterState::printing : PrinterState::idle;
}

constexpr std::array<std::string_view, 9> reason_names{"paper-out", "paper-jam", "door-open", "offline", "paused",
                                                       "toner-low", "paper-low", "output-full", "other"};

}  // namespace

std::string_view reason_name(Reason reason) { return reason_names[static_cast<std::size_t>(reason)]; }

std::vector<std::string> Reasons::names() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < reason_names.size(); ++i)
    if (has(static_cast<Reason>(i))) out.emplace_back(reason_names[i]);
  return out;
}

std::string_view state_name(PrinterState state) {
  constexpr std::array<std::string_view, 6> names{"idle", "printing", "paused", "offline", "error", "unknown"};
  return names[static_cast<std::size_t>(state)];
}

std::string_view state_name(JobState state) {
  constexpr std::array<std::string_view, 7> names{"pending",   "held",   "printing", "completed",
                                                  "failed",    "cancelled", "unknown"};
  return names[static_cast<std::size_t>(state)];
}

PrinterCondition cups_printer_condition(int printer_state, std::span<const std::string> state_reasons) {
  PrinterCondition condition;
  bool blocked = false;
  for (const auto& full : state_reasons) {
    const auto [keyword, severity] = split_severity(full);
    const KeywordRow* row = find_keyword(keyword);
    std::optional<Reason> reason;
    if (row != nullptr)
      reason = row->reason;
    else if (severity != Severity::report)
      // A condition we have no word for; reports are informational and stay unshown.
      reason = Reason::other;
    if (!reason) continue;
    condition.reasons.add(*reason);
    if (severity == Severity::error || (severity == Severity::none && blocks_printing(*reason))) blocked = true;
  }

  const bool idle = printer_state == 3, processing = printer_state == 4, stopped = printer_state == 5;
  if (!idle && !processing && !stopped) return condition;
  condition.state = state_from(condition.reasons, false, stopped || blocked, processing);
  return condition;
}

JobCondition cups_job_condition(int job_state, std::span<const std::string> job_state_reasons,
                                const Reasons& printer_reasons) {
  JobCondition condition;
  switch (job_state) {
    case 3: condition.state = JobState::pending; break;
    case 4: condition.state = JobState::held; break;
    case 5:
    case 6: condition.state = JobState::printing; break;  // 6: processing, stopped by its printer
    case 7: condition.state = JobState::cancelled; break;
    case 8: condition.state = JobState::failed; break;
    case 9: condition.state = JobState::completed; break;
    default: return condition;
  }
  // Job reasons are mostly bookkeeping ("job-printing", "job-queued"); only known conditions count.
  for (const auto& full : job_state_reasons)
    if (const KeywordRow* row = find_keyword(split_severity(full).first); row != nullptr && row->reason)
      condition.reasons.add(*row->reason);
  if (job_state <= 6) condition.reasons.add(printer_reasons);
  return condition;
}

PrinterCondition windows_printer_condition(std::uint32_t status, std::uint32_t attributes) {
  using namespace win;
  struct Row {
    std::uint32_t bit;
    Reason reason;
  };
  static constexpr std::array<Row, 19> rows{{
      {printer_status_paused, Reason::paused},
      {printer_status_paper_jam, Reason::paper_jam},
      {printer_status_paper_out, Reason::paper_out},
      {printer_status_door_open, Reason::door_open},
      {printer_status_offline, Reason::offline},
      {printer_status_server_offline, Reason::offline},
      {printer_status_toner_low, Reason::toner_low},
      {printer_status_output_bin_full, Reason::output_full},
      {printer_status_error, Reason::other},
      {printer_status_paper_problem, Reason::other},
      {printer_status_manual_feed, Reason::other},
      {printer_status_no_toner, Reason::other},
      {printer_status_user_intervention, Reason::other},
      {printer_status_not_available, Reason::other},
      {printer_status_out_of_memory, Reason::other},
      {printer_status_page_punt, Reason::other},
      {printer_status_server_unknown, Reason::other},
      {printer_status_driver_update_needed, Reason::other},
      {printer_status_pending_deletion, Reason::other},
  }};
  PrinterCondition condition;
  for (const auto& row : rows)
    if ((status & row.bit) != 0) condition.reasons.add(row.reason);
  if ((attributes & printer_attribute_work_offline) != 0) condition.reasons.add(Reason::offline);

  constexpr std::uint32_t error_bits = printer_status_error | printer_status_paper_jam | printer_status_paper_out |
                                       printer_status_door_open | printer_status_output_bin_full |
                                       printer_status_paper_problem | printer_status_no_toner |
                                       printer_status_user_intervention | printer_status_not_available |
                                       printer_status_out_of_memory | printer_status_page_punt |
                                       printer_status_manual_feed;
  constexpr std::uint32_t busy_bits = printer_status_printing | printer_status_processing | printer_status_busy;
  condition.state = state_from(condition.reasons, (status & printer_status_server_unknown) != 0,
                               (status & error_bits) != 0, (status & busy_bits) != 0);
  return condition;
}

JobCondition windows_job_condition(std::uint32_t status) {
  using namespace win;
  JobCondition condition;
  if ((status & job_status_paused) != 0) condition.reasons.add(Reason::paused);
  if ((status & job_status_offline) != 0) condition.reasons.add(Reason::offline);
  if ((status & job_status_paperout) != 0) condition.reasons.add(Reason::paper_out);
  if ((status & (job_status_error | job_status_user_intervention | job_status_blocked_devq)) != 0)
    condition.reasons.add(Reason::other);

  // An error the printer can recover from (paper, cable) keeps the job alive; any other stops it.
  constexpr std::uint32_t recoverable = job_status_offline | job_status_paperout | job_status_user_intervention;
  if ((status & (job_status_deleting | job_status_deleted)) != 0)
    condition.state = JobState::cancelled;
  else if ((status & (job_status_printed | job_status_complete)) != 0)
    condition.state = JobState::completed;
  else if ((status & job_status_blocked_devq) != 0 ||
           ((status & job_status_error) != 0 && (status & recoverable) == 0))
    condition.state = JobState::failed;
  else if ((status & job_status_paused) != 0)
    condition.state = JobState::held;
  else if ((status & job_status_printing) != 0)
    condition.state = JobState::printing;
  else
    condition.state = JobState::pending;
  return condition;
}

}  // namespace quorvane::printing
