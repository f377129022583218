#pragma once
// The host commands that pages call: list_printers, print_raw and print_pdf.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "printing/resource_directory.hpp"
#include "shell/command_call.hpp"

namespace quorvane::printing {

// The calls as pages make them: each takes its arguments from the payload, with the argument
// texts, and answers the command's JSON result or its error text. They keep no state and may be
// called from any thread.
shell::Answer list_printers_call(const shell::CommandCall& call);
shell::Answer print_raw_call(const shell::CommandCall& call);
shell::Answer print_pdf_call(const shell::CommandCall& call, const ResourceDirectory& resources);

// The commands once their arguments are taken.
std::expected<std::vector<std::string>, std::string> list_printers();
std::expected<void, std::string> print_raw(std::string_view printer, std::string_view data);
std::expected<void, std::string> print_pdf(const ResourceDirectory& resources, std::string_view printer,
                                           std::string_view base64);

// Receipts travel in one spooler write, whose byte count is 32 bits wide.
inline constexpr std::uint64_t max_receipt_bytes = 0xFFFFFFFFull;

}  // namespace quorvane::printing
