#pragma once
// The machine's printers, one implementation per target: winspool and the label helper on
// Windows, CUPS on Linux. Callers have already checked the printer name and decoded the label.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "printing/identity.hpp"
#include "printing/job_wait.hpp"
#include "printing/print_job.hpp"
#include "printing/resource_directory.hpp"
#include "printing/spooler_states.hpp"

namespace quorvane::printing {

// The printer names in the spooler's order, or "Could not list printers.".
std::expected<std::vector<std::string>, std::string> system_printers();

// One raw job, document name "quorvane receipt", holding exactly `data`.
std::expected<void, std::string> send_raw_job(std::string_view printer, std::string_view data);

// Prints a PDF document to the named printer.
std::expected<void, std::string> print_label_document(const ResourceDirectory& resources, std::string_view printer,
                                                      std::span<const std::uint8_t> document);

// One job of `document.bytes`: raw (exactly these bytes) or a PDF printed with the document's
// copies and fit. The spooler's job id, or nullopt where the job goes through a program that
// reports none. Every started job is either completed or cancelled before this returns.
std::expected<std::optional<std::uint32_t>, std::string> send_print_job(const ResourceDirectory& resources,
                                                                        std::string_view printer,
                                                                        const JobDocument& document);

// Whether the spooler gives an id for jobs of this kind (the PDF viewer on Windows spools its
// own job and tells none), which waiting for a job's end needs.
bool job_ids_known(JobKind kind);

struct PrinterRecord {
  std::string name;
  bool is_default = false;
  PrinterCondition condition;
  bool accepting_jobs = true;
  std::uint32_t queued_jobs = 0;
  std::optional<std::string> location;
  std::optional<std::string> model;
  PrinterId id;
  ConnectionKind connection = ConnectionKind::other;
  DeviceInfo device;
  // Where the device itself listens for raw bytes (a socket:// queue, a RAW TCP/IP port): the
  // only way to ask it for its own status. Never shown to pages.
  std::optional<RawEndpoint> raw_endpoint;
};

// Every printer in the spooler's order, or only the named one: "Could not list printers." when
// the spooler cannot be asked, "Could not find printer "<name>"." for an unknown name.
std::expected<std::vector<PrinterRecord>, std::string> printer_records(std::optional<std::string_view> printer);

// What the spooler says of the job: its condition, that it has no such job, or nothing to go by
// (a job of another printer among these); "Could not open printer "<name>"." for an unknown printer.
std::expected<JobLookup, std::string> look_up_job(std::string_view printer, std::uint32_t job);

// The texts shared by both spoolers.
std::string could_not_open(std::string_view printer);
std::string could_not_find(std::string_view printer);

}  // namespace quorvane::printing
