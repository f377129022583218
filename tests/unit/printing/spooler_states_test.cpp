// The two spoolers' printer and job codes as the page is told them, one table per spooler. Both
// tables run on both targets.
#include <gtest/gtest.h>

#include "printing/print_job.hpp"
#include "printing/spooler_states.hpp"

namespace quorvane::printing {
namespace {

using Names = std::vector<std::string>;

std::string shown(const PrinterCondition& c) {
  std::string out(state_name(c.state));
  for (const auto& r : c.reasons.names()) out += " " + r;
  return out;
}

std::string shown(const JobCondition& c) {
  std::string out(state_name(c.state));
  for (const auto& r : c.reasons.names()) out += " " + r;
  return out;
}

TEST(CupsPrinterTable, StatesAndReasons) {
  struct Case {
    int state;
    Names keywords;
    const char* expected;
  };
  const std::vector<Case> cases{
      {3, {"none"}, "idle"},
      {4, {"none"}, "printing"},
      {4, {}, "printing"},
      // cupsdisable: stopped with "paused".
      {5, {"paused"}, "paused paused"},
      {5, {}, "error"},
      {3, {"offline-report"}, "offline offline"},
      {5, {"paused", "offline-report"}, "paused offline paused"},
      {4, {"media-empty-error"}, "error paper-out"},
      {4, {"media-empty"}, "error paper-out"},
      {3, {"media-needed-warning"}, "idle paper-out"},
      {3, {"media-jam-error", "cover-open-error"}, "error paper-jam door-open"},
      {3, {"door-open-error", "interlock-open"}, "error door-open"},
      {3, {"toner-low-warning", "media-low-report", "marker-supply-low-report"}, "idle toner-low paper-low"},
      {3, {"output-area-full-error"}, "error output-full"},
      {3, {"output-area-full-warning"}, "idle output-full"},
      {3, {"shutdown"}, "offline offline"},
      {3, {"timed-out-error"}, "offline offline"},
      // Informational keywords stay unshown; unknown conditions are "other", unknown reports not.
      {4, {"cups-waiting-for-job-completed", "connecting-to-device"}, "printing"},
      {3, {"cups-missing-filter-warning"}, "idle other"},
      {3, {"spool-area-full-report"}, "idle"},
      {3, {"fuser-over-temp-error"}, "error other"},
      {3, {"toner-empty-error"}, "error other"},
      {3, {"moving-to-paused"}, "paused paused"},
      // The same reason twice is listed once, in the vocabulary's order.
      {3, {"offline", "media-empty-report", "offline-report"}, "offline paper-out offline"},
      {0, {}, "unknown"},
      {6, {"paused"}, "unknown paused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " " + testing::PrintToString(c.keywords));
    EXPECT_EQ(shown(cups_printer_condition(c.state, c.keywords)), c.expected);
  }
}

TEST(CupsJobTable, StatesAndTheirPrintersReasons) {
  Reasons paper_out;
  paper_out.add(Reason::paper_out);
  struct Case {
    int state;
    Names keywords;
    Reasons printer;
    const char* expected;
  };
  const std::vector<Case> cases{
      {3, {"job-queued"}, {}, "pending"},
      {3, {"job-queued"}, paper_out, "pending paper-out"},
      {4, {"job-hold-until-specified"}, {}, "held"},
      {5, {"job-printing"}, paper_out, "printing paper-out"},
      {6, {"printer-stopped"}, {}, "printing paused"},
      {7, {"job-canceled-by-user"}, paper_out, "cancelled"},
      {8, {"aborted-by-system"}, {}, "failed"},
      {9, {"job-completed-successfully"}, paper_out, "completed"},
      {2, {}, {}, "unknown"},
      {10, {}, paper_out, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(shown(cups_job_condition(c.state, c.keywords, c.printer)), c.expected);
  }
}

TEST(WindowsPrinterTable, StatusBitsAndAttributes) {
  using namespace win;
  struct Case {
    std::uint32_t status, attributes;
    const char* expected;
  };
  const std::vector<Case> cases{
      {0, 0, "idle"},
      {printer_status_printing, 0, "printing"},
      {printer_status_processing | printer_status_io_active, 0, "printing"},
      {printer_status_busy, 0, "printing"},
      {printer_status_paused, 0, "paused paused"},
      {printer_status_paused | printer_status_paper_out, 0, "paused paper-out paused"},
      {printer_status_offline, 0, "offline offline"},
      {0, printer_attribute_work_offline, "offline offline"},
      {printer_status_server_offline, 0, "offline offline"},
      {printer_status_paper_out, 0, "error paper-out"},
      {printer_status_paper_jam | printer_status_error, 0, "error paper-jam other"},
      {printer_status_door_open, 0, "error door-open"},
      {printer_status_output_bin_full, 0, "error output-full"},
      {printer_status_toner_low, 0, "idle toner-low"},
      {printer_status_toner_low | printer_status_printing, 0, "printing toner-low"},
      {printer_status_no_toner, 0, "error other"},
      {printer_status_user_intervention, 0, "error other"},
      {printer_status_server_unknown, 0, "unknown other"},
      {printer_status_power_save | printer_status_warming_up | printer_status_waiting, 0, "idle"},
      // Attributes other than work-offline say nothing about the state.
      {0, 0x40 | 0x4, "idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status << " " << c.attributes);
    EXPECT_EQ(shown(windows_printer_condition(c.status, c.attributes)), c.expected);
  }
}

TEST(WindowsJobTable, StatusBits) {
  using namespace win;
  struct Case {
    std::uint32_t status;
    const char* expected;
  };
  const std::vector<Case> cases{
      {0, "pending"},
      {job_status_spooling, "pending"},
      {job_status_paused, "held paused"},
      {job_status_printing, "printing"},
      {job_status_printing | job_status_paperout | job_status_error, "printing paper-out other"},
      {job_status_offline | job_status_error, "pending offline other"},
      {job_status_error, "failed other"},
      {job_status_blocked_devq, "failed other"},
      {job_status_printed, "completed"},
      {job_status_complete | job_status_retained, "completed"},
      {job_status_deleting | job_status_printing, "cancelled"},
      {job_status_deleted, "cancelled"},
      {job_status_user_intervention | job_status_printing, "printing other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    EXPECT_EQ(shown(windows_job_condition(c.status)), c.expected);
  }
}

TEST(PrintJobOptions, SpelledForEachSpooler) {
  EXPECT_EQ(ipp_print_scaling(Fit::noscale), "none");
  EXPECT_EQ(ipp_print_scaling(Fit::shrink), "auto-fit");
  EXPECT_EQ(ipp_print_scaling(Fit::fit), "fit");
  EXPECT_EQ(label_print_settings(1, Fit::noscale), "1x,noscale");
  EXPECT_EQ(label_print_settings(2, Fit::shrink), "2x,shrink");
  EXPECT_EQ(label_print_settings(99, Fit::fit), "99x,fit");
  EXPECT_EQ(default_job_title(JobKind::raw), "quorvane receipt");
  EXPECT_EQ(default_job_title(JobKind::pdf), "quorvane label");
}

}  // namespace
}  // namespace quorvane::printing
