#pragma once
// The machine's printers, one implementation per target: winspool and the label helper on
// Windows, CUPS on Linux. Callers have already checked the printer name and decoded the label.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "printing/resource_directory.hpp"

namespace quorvane::printing {

// The printer names in the spooler's order, or "Could not list printers.".
std::expected<std::vector<std::string>, std::string> system_printers();

// One raw job, document name "quorvane receipt", holding exactly `data`.
std::expected<void, std::string> send_raw_job(std::string_view printer, std::string_view data);

// Prints a PDF document to the named printer.
std::expected<void, std::string> print_label_document(const ResourceDirectory& resources, std::string_view printer,
                                                      std::span<const std::uint8_t> document);

}  // namespace quorvane::printing
