#pragma once
// The host commands that pages call: list_printers, print_raw and print_pdf, and print_job,
// printer_status and job_status, which tell the page a job's id and the spooler's state.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printing/escpos.hpp"
#include "printing/print_job.hpp"
#include "printing/resource_directory.hpp"
#include "shell/command_call.hpp"

namespace quorvane::printing {

// The calls as pages make them: each takes its arguments from the payload, with the argument
// texts, and answers the command's JSON result or its error text. They keep no state and may be
// called from any thread.
shell::Answer list_printers_call(const shell::CommandCall& call);
shell::Answer print_raw_call(const shell::CommandCall& call);
shell::Answer print_pdf_call(const shell::CommandCall& call, const ResourceDirectory& resources);
// Kind `html` is drawn by `draw`; without it, that kind is refused.
shell::Answer print_job_call(const shell::CommandCall& call, const ResourceDirectory& resources,
                             const HtmlDrawer& draw = {});
shell::Answer printer_status_call(const shell::CommandCall& call);
shell::Answer job_status_call(const shell::CommandCall& call);
shell::Answer device_status_call(const shell::CommandCall& call);

// The commands once their arguments are taken.
std::expected<std::vector<std::string>, std::string> list_printers();
std::expected<void, std::string> print_raw(std::string_view printer, std::string_view data);
std::expected<void, std::string> print_pdf(const ResourceDirectory& resources, std::string_view printer,
                                           std::string_view base64);

// The queue a call names: the name as given, or the queue that has the id now (the one accepting
// jobs when several serve one device, else the first by name).
std::expected<std::string, std::string> resolve_printer(const PrinterTarget& target);

// {"job": <spooler job id or null>}; with `wait`, {job, state, reasons, device} once the job has ended.
std::expected<nlohmann::json, std::string> print_job(const ResourceDirectory& resources,
                                                     const PrintJobArguments& arguments, const HtmlDrawer& draw = {});
// A list of {name, default, state, reasons, accepting_jobs, queued_jobs, location, model, id,
// id_kind, connection, device: {make, model, serial, address}}.
std::expected<nlohmann::json, std::string> printer_status(std::optional<std::string_view> printer);
// {state, reasons}.
std::expected<nlohmann::json, std::string> job_status(const PrinterTarget& printer, std::uint32_t job);
// {online, paper, cover_open, drawer_open, error, recoverable}, from the device itself; a USB
// printer's node is looked for under `usb` (Linux).
std::expected<nlohmann::json, std::string> device_status(const PrinterTarget& printer, DeviceProtocol protocol,
                                                         const escpos::UsbPrinterRoots& usb = {});

// How long a device has for each status answer and for all of them, and how long a status
// request waits for a job of the queue to finish first.
inline constexpr std::chrono::milliseconds device_answer_time{500};
inline constexpr std::chrono::milliseconds device_query_time{2000};
inline constexpr std::chrono::milliseconds device_wait_for_job{10000};
// How often print_job with `wait` asks the spooler about its job.
inline constexpr std::chrono::milliseconds job_poll_interval{100};

// Receipts travel in one spooler write, whose byte count is 32 bits wide.
inline constexpr std::uint64_t max_receipt_bytes = 0xFFFFFFFFull;

}  // namespace quorvane::printing
