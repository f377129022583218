#pragma once
// The host commands that pages call: list_printers, print_raw and print_pdf, and print_job,
// printer_status and job_status, which tell the page a job's id and the spooler's state.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
shell::Answer print_job_call(const shell::CommandCall& call, const ResourceDirectory& resources);
shell::Answer printer_status_call(const shell::CommandCall& call);
shell::Answer job_status_call(const shell::CommandCall& call);

// The commands once their arguments are taken.
std::expected<std::vector<std::string>, std::string> list_printers();
std::expected<void, std::string> print_raw(std::string_view printer, std::string_view data);
std::expected<void, std::string> print_pdf(const ResourceDirectory& resources, std::string_view printer,
                                           std::string_view base64);

// {"job": <spooler job id or null>}.
std::expected<nlohmann::json, std::string> print_job(const ResourceDirectory& resources,
                                                     const PrintJobArguments& arguments);
// A list of {name, default, state, reasons, accepting_jobs, queued_jobs, location, model}.
std::expected<nlohmann::json, std::string> printer_status(std::optional<std::string_view> printer);
// {state, reasons}.
std::expected<nlohmann::json, std::string> job_status(std::string_view printer, std::uint32_t job);

// Receipts travel in one spooler write, whose byte count is 32 bits wide.
inline constexpr std::uint64_t max_receipt_bytes = 0xFFFFFFFFull;

}  // namespace quorvane::printing
