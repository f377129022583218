#include "printing/commands.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/base64.hpp"
#include "insight/health/catalogue.hpp"
#include "insight/health/metrics.hpp"
#include "printing/arguments.hpp"
#include "printing/escpos.hpp"
#include "printing/printers.hpp"
#include "printing/raster/layout.hpp"
#include "printing/raster/picture.hpp"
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

using Clock = std::chrono::steady_clock;

// The record of the queue a call names, by name or by id.
std::expected<PrinterRecord, std::string> target_record(const PrinterTarget& target) {
  if (is_blank_printer_name(target.value)) return std::unexpected("No printer selected.");
  if (!target.by_id) {
    auto records = printer_records(target.value);
    if (!records) return std::unexpected(records.error());
    return std::move(records->front());
  }
  auto records = printer_records(std::nullopt);
  if (!records) return std::unexpected(records.error());
  std::vector<IdCandidate> candidates;
  for (const auto& record : *records) candidates.push_back({record.name, record.id.id, record.accepting_jobs});
  const auto name = resolve_printer_id(candidates, target.value);
  if (!name) return std::unexpected(no_printer_with_id(target.value));
  for (auto& record : *records)
    if (record.name == *name) return std::move(record);
  return std::unexpected(no_printer_with_id(target.value));
}

std::string did_not_answer(std::string_view printer) {
  return "The printer \"" + std::string(printer) + "\" did not answer its status request.";
}

bool printing_now(const PrinterRecord& record) {
  // A job queued on an idle printer is about to start.
  return record.condition.state == PrinterState::printing ||
         (record.condition.state == PrinterState::idle && record.queued_jobs > 0);
}

std::string cannot_be_asked(const PrinterRecord& record) {
  return "The printer \"" + record.name + "\" cannot be asked for its status (connection: " +
         std::string(connection_name(record.connection)) + " through the spooler).";
}

// The device's answer to its status requests, asked only once its queue has no job printing:
// on its raw network port, or (Linux) on the USB printer node whose 1284 id is the queue's.
std::expected<escpos::DeviceStatus, std::string> ask_device(PrinterRecord record,
                                                           [[maybe_unused]] const escpos::UsbPrinterRoots& usb) {
  std::optional<std::filesystem::path> usb_node;
#ifndef _WIN32
  if (!record.raw_endpoint && record.connection == ConnectionKind::usb)
    usb_node = escpos::usb_node_of(record.device, usb);
#endif
  if (!record.raw_endpoint && !usb_node) return std::unexpected(cannot_be_asked(record));
  // Status requests between a job's bytes would be read as part of the job, and most devices take
  // one connection at a time: wait for the queue to finish, a while.
  const auto until = Clock::now() + device_wait_for_job;
  while (printing_now(record)) {
    if (Clock::now() >= until)
      return std::unexpected("The printer \"" + record.name + "\" is still printing; ask for its status once the job has ended.");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto again = printer_records(record.name);
    if (!again) return std::unexpected(again.error());
    record = std::move(again->front());
  }
  std::expected<escpos::DeviceStatus, escpos::QueryFailure> status = std::unexpected(escpos::QueryFailure::unreachable);
  if (record.raw_endpoint) status = escpos::ask(*record.raw_endpoint, device_answer_time, device_query_time);
#ifndef _WIN32
  else status = escpos::ask_node(*usb_node, device_answer_time, device_query_time);
#endif
  if (status) return *status;
  if (status.error() == escpos::QueryFailure::unreachable) return std::unexpected(cannot_be_asked(record));
  if (status.error() == escpos::QueryFailure::not_a_status)
    return std::unexpected("The printer \"" + record.name + "\" answered its status request with bytes that are not an ESC/POS status.");
  return std::unexpected(did_not_answer(record.name));
}

// The device's answer in one word, for the health reports' count.
std::string_view answer_word(const std::expected<escpos::DeviceStatus, std::string>& status) {
  if (!status) return "no_answer";
  if (!status->online) return "offline";
  if (status->error) return "error";
  if (status->cover_open) return "cover_open";
  if (status->paper == escpos::Paper::out) return "paper_out";
  if (status->paper == escpos::Paper::near_end) return "paper_near_end";
  return "ready";
}

void count_job(std::string_view outcome) { health::metrics().count(health::metric::print_jobs, "outcome", outcome); }

nlohmann::json device_json(const escpos::DeviceStatus& status) {
  return {{"online", status.online},
          {"paper", escpos::paper_name(status.paper)},
          {"cover_open", status.cover_open},
          {"drawer_open", status.drawer_open},
          {"error", status.error},
          {"recoverable", status.recoverable}};
}

struct Rastered {
  raster::BitImage image;
  std::vector<std::uint8_t> bytes;
};

// The grey picture at the paper's width, in dots, as the bytes of the raster command with what
// follows the image.
Rastered raster_bytes(const raster::GreyImage& grey, const RasterArguments& how, raster::Dither dither) {
  auto image = raster::halftone(raster::fit_to_width(grey, how.width_dots),
                                {static_cast<std::uint8_t>(how.threshold), how.dither.value_or(dither)});
  raster::trim_blank_end(image);
  raster::Job job{how.command, how.band_rows.value_or(raster::default_band_rows(how.command)), how.feed_lines, how.cut,
                  how.drawer_pin};
  auto bytes = raster::encode(image, job);
  return Rastered{std::move(image), std::move(bytes)};
}

// A photograph is diffused unless the page chose otherwise; a drawn document is mostly text and
// flat colour, which a plain threshold keeps sharp.
std::expected<Rastered, std::string> raster_job(const PrintJobArguments& arguments, std::span<const std::uint8_t> picture,
                                               const HtmlDrawer& draw) {
  if (arguments.kind == JobKind::image) {
    const auto grey = raster::decode_picture(picture);
    if (!grey) return std::unexpected("Invalid image data: " + grey.error() + ".");
    return raster_bytes(*grey, arguments.raster, raster::Dither::floyd_steinberg);
  }
  if (!draw) return std::unexpected(std::string("This system cannot draw HTML documents for printing."));
  const auto drawn = draw(arguments.html, arguments.raster.width_dots, max_html_height_dots);
  if (!drawn) return std::unexpected(drawn.error());
  const auto grey = raster::decode_picture(*drawn);
  if (!grey) return std::unexpected("The drawn document could not be read: " + grey.error() + ".");
  return raster_bytes(*grey, arguments.raster, raster::Dither::none);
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

std::expected<std::string, std::string> resolve_printer(const PrinterTarget& target) {
  if (!target.by_id) return std::string(target.value);
  auto record = target_record(target);
  if (!record) return std::unexpected(record.error());
  return std::move(record->name);
}

std::expected<nlohmann::json, std::string> print_job(const ResourceDirectory& resources,
                                                     const PrintJobArguments& arguments, const HtmlDrawer& draw) {
  if (is_blank_printer_name(arguments.printer.value)) return std::unexpected("No printer selected.");
  // A picture or a document goes to the printer as the raw job of its raster bytes.
  const bool rastered_kind = arguments.kind == JobKind::image || arguments.kind == JobKind::html;
  const JobKind sent = rastered_kind ? JobKind::raw : arguments.kind;
  if (arguments.wait && !job_ids_known(sent))
    return std::unexpected("PDF jobs on this system cannot be followed: print without wait and ask for the printer's state.");
  auto bytes = arguments.kind == JobKind::html ? std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{})
                                               : decode_base64(trim_white_space(arguments.data));
  if (!bytes) {
    if (arguments.kind == JobKind::image) return std::unexpected("Invalid image data: it is not Base64.");
    return std::unexpected(arguments.kind == JobKind::pdf ? "Invalid PDF data." : "Invalid receipt data.");
  }
  if (rastered_kind) {
    auto rastered = raster_job(arguments, *bytes, draw);
    if (!rastered) return std::unexpected(rastered.error());
    if (arguments.raster.preview)
      return nlohmann::json{{"data", encode_base64(rastered->bytes)},
                            {"png", encode_base64(raster::png_of(rastered->image))},
                            {"width_dots", rastered->image.width},
                            {"height_dots", rastered->image.height}};
    *bytes = std::move(rastered->bytes);
  }
  if (sent == JobKind::raw && bytes->size() > max_receipt_bytes)
    return std::unexpected("The receipt is too large to print (4 GiB or more).");
  const auto printer = resolve_printer(arguments.printer);
  if (!printer) return std::unexpected(printer.error());
  const JobDocument document{sent, *bytes, arguments.copies, arguments.fit,
                             std::string(arguments.title.value_or(default_job_title(sent)))};
  const auto job = send_print_job(resources, *printer, document);
  if (!job || !arguments.wait) count_job(job ? "sent" : "failed");
  if (!job) return std::unexpected(job.error());
  if (!arguments.wait) return nlohmann::json{{"job", *job ? nlohmann::json(**job) : nlohmann::json(nullptr)}};

  const auto ended = wait_for_job_end([&, job = **job] { return look_up_job(*printer, job); },
                                      std::chrono::seconds(arguments.wait_seconds), job_poll_interval);
  count_job(job_end_name(ended.end));
  nlohmann::json device = nullptr;
  if (arguments.protocol && ended.end == JobEnd::completed)
    if (const auto record = printer_records(*printer))
      if (const auto status = ask_device(record->front(), escpos::UsbPrinterRoots{})) device = device_json(*status);
  return nlohmann::json{{"job", **job},
                        {"state", job_end_name(ended.end)},
                        {"reasons", ended.reasons.names()},
                        {"device", std::move(device)}};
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
                    {"model", optional_text(record.model)},
                    {"id", record.id.id},
                    {"id_kind", id_kind_name(record.id.kind)},
                    {"connection", connection_name(record.connection)},
                    {"device",
                     {{"make", optional_text(record.device.make)},
                      {"model", optional_text(record.device.model)},
                      {"serial", optional_text(record.device.serial)},
                      {"address", optional_text(record.device.address)}}}});
  return list;
}

std::expected<nlohmann::json, std::string> job_status(const PrinterTarget& target, std::uint32_t job) {
  if (is_blank_printer_name(target.value)) return std::unexpected("No printer selected.");
  const auto printer = resolve_printer(target);
  if (!printer) return std::unexpected(printer.error());
  const auto lookup = look_up_job(*printer, job);
  if (!lookup) return std::unexpected(lookup.error());
  // A job the spooler does not tell about, for whatever reason, is unknown here.
  const JobCondition condition = lookup->answer == JobAnswer::known ? lookup->condition : JobCondition{};
  return nlohmann::json{{"state", state_name(condition.state)}, {"reasons", condition.reasons.names()}};
}

shell::Answer list_printers_call(const shell::CommandCall&) {
  auto printers = list_printers();
  if (!printers) return std::unexpected(printers.error());
  return nlohmann::json(std::move(*printers));
}

shell::Answer print_raw_call(const shell::CommandCall& call) {
  auto target = take_printer_target(call.payload, call.name);
  if (!target) return std::unexpected(target.error());
  auto data = take_string_argument(call.payload, call.name, "data");
  if (!data) return std::unexpected(data.error());
  const auto printer = resolve_printer(*target);
  if (!printer) return std::unexpected(printer.error());
  const auto printed = print_raw(*printer, *data);
  count_job(printed ? "sent" : "failed");
  return answer_null(printed);
}

shell::Answer print_pdf_call(const shell::CommandCall& call, const ResourceDirectory& resources) {
  auto target = take_printer_target(call.payload, call.name);
  if (!target) return std::unexpected(target.error());
  auto base64 = take_string_argument(call.payload, call.name, "base64");
  if (!base64) return std::unexpected(base64.error());
  const auto printer = resolve_printer(*target);
  if (!printer) return std::unexpected(printer.error());
  const auto printed = print_pdf(resources, *printer, *base64);
  count_job(printed ? "sent" : "failed");
  return answer_null(printed);
}

shell::Answer print_job_call(const shell::CommandCall& call, const ResourceDirectory& resources,
                             const HtmlDrawer& draw) {
  const auto arguments = take_print_job_arguments(call.payload);
  if (!arguments) return std::unexpected(arguments.error());
  return print_job(resources, *arguments, draw);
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

std::expected<nlohmann::json, std::string> device_status(const PrinterTarget& target, DeviceProtocol,
                                                         const escpos::UsbPrinterRoots& usb) {
  const auto record = target_record(target);
  if (!record) return std::unexpected(record.error());
  const auto status = ask_device(*record, usb);
  health::metrics().count(health::metric::device_status, "answer", answer_word(status));
  if (!status) return std::unexpected(status.error());
  return device_json(*status);
}

shell::Answer device_status_call(const shell::CommandCall& call) {
  const auto arguments = take_device_status_arguments(call.payload);
  if (!arguments) return std::unexpected(arguments.error());
  return device_status(arguments->printer, arguments->protocol);
}

}  // namespace quorvane::printing
