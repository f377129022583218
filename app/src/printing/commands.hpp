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

// Answers a call of one of the commands; nullopt when the name is none of them (the shell
// then answers "Command <name> not found"). Keeps no state and may be called from any thread.
std::optional<shell::Answer> handle_command(const shell::CommandCall& call, const ResourceDirectory& resources);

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
