#pragma once
// The spoolers' printer and job codes read into the one small vocabulary that pages receive, one
// table per spooler. Plain numbers and keywords in, so both tables are tested on both targets.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::printing {

// In the order in which they are listed to the page.
enum class Reason : std::uint8_t { paper_out, paper_jam, door_open, offline, paused, toner_low, paper_low, output_full, other };

// A set of reasons; names() lists them in the vocabulary's order, each once.
class Reasons {
 public:
  void add(Reason reason) { bits_ |= bit(reason); }
  void add(const Reasons& other) { bits_ |= other.bits_; }
  bool has(Reason reason) const { return (bits_ & bit(reason)) != 0; }
  bool empty() const { return bits_ == 0; }
  std::vector<std::string> names() const;
  bool operator==(const Reasons&) const = default;

 private:
  static std::uint16_t bit(Reason reason) { return static_cast<std::uint16_t>(1u << static_cast<unsigned>(reason)); }
  std::uint16_t bits_ = 0;
};

std::string_view reason_name(Reason reason);

enum class PrinterState : std::uint8_t { idle, printing, paused, offline, error, unknown };
enum class JobState : std::uint8_t { pending, held, printing, completed, failed, cancelled, unknown };

std::string_view state_name(PrinterState state);
std::string_view state_name(JobState state);

struct PrinterCondition {
  PrinterState state = PrinterState::unknown;
  Reasons reasons;
  bool operator==(const PrinterCondition&) const = default;
};

struct JobCondition {
  JobState state = JobState::unknown;
  Reasons reasons;
  bool operator==(const JobCondition&) const = default;
};

// CUPS: "printer-state" (3 idle, 4 processing, 5 stopped) and the "printer-state-reasons"
// keywords, each possibly ending in "-report", "-warning" or "-error".
PrinterCondition cups_printer_condition(int printer_state, std::span<const std::string> state_reasons);

// CUPS: "job-state" (3 pending ... 9 completed) and "job-state-reasons"; a job that is still in
// the queue also carries the reasons of its printer, which is where paper-out and the like show.
JobCondition cups_job_condition(int job_state, std::span<const std::string> job_state_reasons,
                                const Reasons& printer_reasons);

// The Windows spooler's codes, mirrored as plain numbers (the Windows build checks them against
// <winspool.h>).
namespace win {
inline constexpr std::uint32_t printer_status_paused = 0x00000001;
inline constexpr std::uint32_t printer_status_error = 0x00000002;
inline constexpr std::uint32_t printer_status_pending_deletion = 0x00000004;
inline constexpr std::uint32_t printer_status_paper_jam = 0x00000008;
inline constexpr std::uint32_t printer_status_paper_out = 0x00000010;
inline constexpr std::uint32_t printer_status_manual_feed = 0x00000020;
inline constexpr std::uint32_t printer_status_paper_problem = 0x00000040;
inline constexpr std::uint32_t printer_status_offline = 0x00000080;
inline constexpr std::uint32_t printer_status_io_active = 0x00000100;
inline constexpr std::uint32_t printer_status_busy = 0x00000200;
inline constexpr std::uint32_t printer_status_printing = 0x00000400;
inline constexpr std::uint32_t printer_status_output_bin_full = 0x00000800;
inline constexpr std::uint32_t printer_status_not_available = 0x00001000;
inline constexpr std::uint32_t printer_status_waiting = 0x00002000;
inline constexpr std::uint32_t printer_status_processing = 0x00004000;
inline constexpr std::uint32_t printer_status_initializing = 0x00008000;
inline constexpr std::uint32_t printer_status_warming_up = 0x00010000;
inline constexpr std::uint32_t printer_status_toner_low = 0x00020000;
inline constexpr std::uint32_t printer_status_no_toner = 0x00040000;
inline constexpr std::uint32_t printer_status_page_punt = 0x00080000;
inline constexpr std::uint32_t printer_status_user_intervention = 0x00100000;
inline constexpr std::uint32_t printer_status_out_of_memory = 0x00200000;
inline constexpr std::uint32_t printer_status_door_open = 0x00400000;
inline constexpr std::uint32_t printer_status_server_unknown = 0x00800000;
inline constexpr std::uint32_t printer_status_power_save = 0x01000000;
inline constexpr std::uint32_t printer_status_server_offline = 0x02000000;
inline constexpr std::uint32_t printer_status_driver_update_needed = 0x04000000;

inline constexpr std::uint32_t printer_attribute_work_offline = 0x00000400;

inline constexpr std::uint32_t job_status_paused = 0x00000001;
inline constexpr std::uint32_t job_status_error = 0x00000002;
inline constexpr std::uint32_t job_status_deleting = 0x00000004;
inline constexpr std::uint32_t job_status_spooling = 0x00000008;
inline constexpr std::uint32_t job_status_printing = 0x00000010;
inline constexpr std::uint32_t job_status_offline = 0x00000020;
inline constexpr std::uint32_t job_status_paperout = 0x00000040;
inline constexpr std::uint32_t job_status_printed = 0x00000080;
inline constexpr std::uint32_t job_status_deleted = 0x00000100;
inline constexpr std::uint32_t job_status_blocked_devq = 0x00000200;
inline constexpr std::uint32_t job_status_user_intervention = 0x00000400;
inline constexpr std::uint32_t job_status_restart = 0x00000800;
inline constexpr std::uint32_t job_status_complete = 0x00001000;
inline constexpr std::uint32_t job_status_retained = 0x00002000;
}  // namespace win

// Windows: PRINTER_INFO_2's Status bits and Attributes.
PrinterCondition windows_printer_condition(std::uint32_t status, std::uint32_t attributes);

// Windows: JOB_INFO_1's Status bits.
JobCondition windows_job_condition(std::uint32_t status);

}  // namespace quorvane::printing
