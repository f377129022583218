#pragma once
// PDF jobs on Windows go through the packaged PDF viewer, as labels do, with its print settings.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "printing/print_job.hpp"
#include "printing/resource_directory.hpp"

namespace quorvane::printing {

// Whether the Windows spooler lists a printer of exactly this name right now.
bool system_spooler_lists(std::string_view printer);

// Prints `document` with "-print-settings <copies>x,<fit>"; the texts are those of labels. A
// printer the spooler does not list is refused as one that cannot be opened.
std::expected<void, std::string> print_pdf_through_helper(const ResourceDirectory& resources, std::string_view printer,
                                                          std::span<const std::uint8_t> document, int copies, Fit fit);

}  // namespace quorvane::printing
