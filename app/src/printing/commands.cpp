#include "printing/commands.hpp"

#include "printing/arguments.hpp"
#include "printing/printers.hpp"
#include "printing/text_rules.hpp"

namespace quorvane::printing {

namespace {

shell::Answer answer_null(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return nlohmann::json(nullptr);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> list_printers() { return system_printers(); }

std::expected<void, std::string> print_raw(std::string_view printer, std::string_view data) {
  if (is_blank_printer_name(printer)) return std::unexpected("No printer selected.");
  if (data.size() > max_receipt_bytes) return std::unexpected("The receipt is too large to print (4 GiB or more).");
  return send_raw_job(printer, data);
}

std::expected<void, std::string> print_pdf(const ResourceDirectory& resources, std::string_view printer,
                                           std::string_view base64) {
  if (is_blank_printer_name(printer)) return std::unexpected("No printer selected.");
  const auto document = decode_base64(trim_white_space(base64));
  if (!document) return std::unexpected("Invalid PDF data.");
  return print_label_document(resources, printer, *document);
}

shell::Answer list_printers_call(const shell::CommandCall&) {
  auto printers = list_printers();
  if (!printers) return std::unexpected(printers.error());
  return nlohmann::json(std::move(*printers));
}

shell::Answer print_raw_call(const shell::CommandCall& call) {
  auto printer = take_string_argument(call.payload, call.name, "printer");
  if (!printer) return std::unexpected(printer.error());
  auto data = take_string_argument(call.payload, call.name, "data");
  if (!data) return std::unexpected(data.error());
  return answer_null(print_raw(*printer, *data));
}

shell::Answer print_pdf_call(const shell::CommandCall& call, const ResourceDirectory& resources) {
  auto printer = take_string_argument(call.payload, call.name, "printer");
  if (!printer) return std::unexpected(printer.error());
  auto base64 = take_string_argument(call.payload, call.name, "base64");
  if (!base64) return std::unexpected(base64.error());
  return answer_null(print_pdf(resources, *printer, *base64));
}

}  // namespace quorvane::printing
