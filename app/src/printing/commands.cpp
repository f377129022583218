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

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

std::string could_not_open(std::string_view printer) { return "Could not open printer \"" + std::string(printer) + "\"."; }
std::string could_not_find(std::string_view printer) { return "Could not find printer \"" + std::string(printer) + "\"."; }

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

std::expected<nlohmann::json, std::string> print_job(const ResourceDirectory& resources,
                                                     const PrintJobArguments& arguments) {
  if (is_blank_printer_name(arguments.printer)) return std::unexpected("No printer selected.");
  const auto bytes = decode_base64(trim_white_space(arguments.data));
  if (!bytes) return std::unexpected(arguments.kind == JobKind::pdf ? "Invalid PDF data." : "Invalid receipt data.");
  if (arguments.kind == JobKind::raw && bytes->size() > max_receipt_bytes)
    return std::unexpected("The receipt is too large to print (4 GiB or more).");
  const JobDocument document{arguments.kind, *bytes, arguments.copies, arguments.fit,
                             std::string(arguments.title.value_or(default_job_title(arguments.kind)))};
  const auto job = send_print_job(resources, arguments.printer, document);
  if (!job) return std::unexpected(job.error());
  return nlohmann::json{{"job", *job ? nlohmann::json(**job) : nlohmann::json(nullptr)}};
}

std::expected<nlohmann::json, std::string> printer_status(std::optional<std::string_view> printer) {
  if (printer && is_blank_printer_name(*printer)) return std::unexpected("No printer selected.");
  const auto records = printer_records(printer);
  if (!records) return std::unexpected(records.error());
  auto list = nlohmann::json::array();
  for (const auto& record : *records)
    list.push_back({{"name", record.name},
                    {"default", record.is_default},
                    {"state", state_name(record.condition.state)},
                    {"reasons", record.condition.reasons.names()},
                    {"accepting_jobs", record.accepting_jobs},
                    {"queued_jobs", record.queued_jobs},
                    {"location", optional_text(record.location)},
                    {"model", optional_text(record.model)}});
  return list;
}

std::expected<nlohmann::json, std::string> job_status(std::string_view printer, std::uint32_t job) {
  if (is_blank_printer_name(printer)) return std::unexpected("No printer selected.");
  const auto condition = job_condition(printer, job);
  if (!condition) return std::unexpected(condition.error());
  return nlohmann::json{{"state", state_name(condition->state)}, {"reasons", condition->reasons.names()}};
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

shell::Answer print_job_call(const shell::CommandCall& call, const ResourceDirectory& resources) {
  const auto arguments = take_print_job_arguments(call.payload);
  if (!arguments) return std::unexpected(arguments.error());
  return print_job(resources, *arguments);
}

shell::Answer printer_status_call(const shell::CommandCall& call) {
  const auto printer = take_printer_status_arguments(call.payload);
  if (!printer) return std::unexpected(printer.error());
  return printer_status(*printer);
}

shell::Answer job_status_call(const shell::CommandCall& call) {
  const auto arguments = take_job_status_arguments(call.payload);
  if (!arguments) return std::unexpected(arguments.error());
  return job_status(arguments->printer, arguments->job);
}

}  // namespace quorvane::printing
