// Printing through CUPS: the queues of the configured server (CUPS_SERVER or client.conf),
// receipts as raw jobs and labels as PDF jobs, which CUPS renders itself; the queues' and jobs'
// states from their IPP attributes.
#include <cups/cups.h>

#include <cstring>
#include <memory>

#include "common/handle.hpp"
#include "printing/printers.hpp"

namespace quorvane::printing {

namespace {

void free_dest(cups_dest_t* dest) { cupsFreeDests(1, dest); }

using Connection = Unique<http_t*, httpClose>;
using Dest = Unique<cups_dest_t*, free_dest>;
using DestInfo = Unique<cups_dinfo_t*, cupsFreeDestInfo>;
using Ipp = Unique<ipp_t*, ippDelete>;

// A connection of our own for each command, so nothing is shared between calls or threads and
// everything is closed before the command answers.
Connection connect() {
  return Connection(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr));
}

// Options handed to CUPS for one job, freed with it.
class Options {
 public:
  Options() = default;
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  ~Options() { cupsFreeOptions(count_, options_); }
  void add(const char* name, const std::string& value) { count_ = cupsAddOption(name, value.c_str(), count_, &options_); }
  int count() const { return count_; }
  cups_option_t* get() const { return options_; }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

// The named queue (not an lpoptions instance), on the given connection.
Dest find_dest(http_t* http, std::string_view printer) {
  const std::string name(printer);
  Dest dest(cupsGetNamedDest(http, name.c_str(), nullptr));
  if (dest && dest->instance != nullptr) dest.reset();
  return dest;
}

// One job holding one document, the counterpart of a spooler job; a job that cannot be completed
// is cancelled rather than left waiting for its document.
std::expected<int, std::string> send_job(std::string_view printer, const char* title, const char* format,
                                         std::string_view bytes, const Options& options) {
  const Connection http = connect();
  if (!http) return std::unexpected(could_not_open(printer));
  const Dest dest = find_dest(http.get(), printer);
  if (!dest) return std::unexpected(could_not_open(printer));
  const DestInfo info(cupsCopyDestInfo(http.get(), dest.get()));
  if (!info) return std::unexpected(could_not_open(printer));

  int job_id = 0;
  if (cupsCreateDestJob(http.get(), dest.get(), info.get(), &job_id, title, options.count(), options.get()) >
          IPP_STATUS_OK_EVENTS_COMPLETE ||
      job_id == 0)
    return std::unexpected("Printer rejected the job (StartDocPrinter).");

  bool sent = cupsStartDestDocument(http.get(), dest.get(), info.get(), job_id, title, format, 0, nullptr, 1) ==
              HTTP_STATUS_CONTINUE;
  if (sent && !bytes.empty())
    sent = cupsWriteRequestData(http.get(), bytes.data(), bytes.size()) == HTTP_STATUS_CONTINUE;
  if (sent) sent = cupsFinishDestDocument(http.get(), dest.get(), info.get()) <= IPP_STATUS_OK_EVENTS_COMPLETE;
  if (!sent) {
    // The first connection is mid-request; cancelling needs a clean one.
    if (const Connection again = connect()) cupsCancelDestJob(again.get(), dest.get(), job_id);
    return std::unexpected("Could not send data to the printer.");
  }
  return job_id;
}

std::vector<std::string> texts_of(ipp_attribute_t* attribute) {
  std::vector<std::string> out;
  for (int i = 0; attribute != nullptr && i < ippGetCount(attribute); ++i)
    if (const char* text = ippGetString(attribute, i, nullptr)) out.emplace_back(text);
  return out;
}

std::optional<std::string> non_empty(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::string(text);
}

// "a,b,c" as CUPS writes multi-valued options of a destination.
std::vector<std::string> split_commas(const char* text) {
  std::vector<std::string> out;
  if (text == nullptr) return out;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    out.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// The resource of a URI with its escapes decoded: "/printers/name".
std::string uri_resource(const char* uri) {
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  if (uri == nullptr || httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, user, sizeof user, host,
                                        sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
    return {};
  return resource;
}

constexpr const char* printer_attributes[] = {"printer-name",          "printer-state",
                                              "printer-state-reasons", "printer-is-accepting-jobs",
                                              "queued-job-count",      "printer-location",
                                              "printer-make-and-model", "device-uri",
                                              "printer-device-id"};

}  // namespace

bool job_ids_known(JobKind) { return true; }

std::expected<std::vector<std::string>, std::string> system_printers() {
  const Connection http = connect();
  if (!http) return std::unexpected("Could not list printers.");
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(http.get(), &dests);
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    // Instances are saved option sets of a queue, not printers of their own.
    if (dests[i].instance == nullptr) names.emplace_back(dests[i].name);
  cupsFreeDests(count, dests);
  return names;
}

std::expected<void, std::string> send_raw_job(std::string_view printer, std::string_view data) {
  const auto job = send_job(printer, "quorvane receipt", CUPS_FORMAT_RAW, data, Options());
  if (!job) return std::unexpected(job.error());
  return {};
}

std::expected<void, std::string> print_label_document(const ResourceDirectory&, std::string_view printer,
                                                      std::span<const std::uint8_t> document) {
  const auto job = send_job(printer, "quorvane label", CUPS_FORMAT_PDF,
                            std::string_view(reinterpret_cast<const char*>(document.data()), document.size()), Options());
  if (!job) return std::unexpected(job.error());
  return {};
}

std::expected<std::optional<std::uint32_t>, std::string> send_print_job(const ResourceDirectory&,
                                                                        std::string_view printer,
                                                                        const JobDocument& document) {
  Options options;
  options.add("copies", std::to_string(document.copies));
  if (document.kind == JobKind::pdf) {
    options.add("print-scaling", std::string(ipp_print_scaling(document.fit)));
    // Older filter chains know only the boolean; it means the same as scaling to fit.
    if (document.fit == Fit::fit) options.add("fit-to-page", "true");
  }
  const char* format = document.kind == JobKind::raw ? CUPS_FORMAT_RAW : CUPS_FORMAT_PDF;
  const auto job = send_job(printer, document.title.c_str(), format,
                            std::string_view(reinterpret_cast<const char*>(document.bytes.data()), document.bytes.size()),
                            options);
  if (!job) return std::unexpected(job.error());
  return static_cast<std::uint32_t>(*job);
}

std::expected<std::vector<PrinterRecord>, std::string> printer_records(std::optional<std::string_view> printer) {
  const Connection http = connect();
  if (!http) return std::unexpected("Could not list printers.");
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(printer_attributes)), nullptr, printer_attributes);
  // cupsDoRequest frees the request whatever happens.
  const Ipp response(cupsDoRequest(http.get(), request, "/"));
  // A server without queues answers not-found.
  if (!response || (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND))
    return std::unexpected("Could not list printers.");

  const Dest default_dest(cupsGetNamedDest(http.get(), nullptr, nullptr));
  const std::string default_name = default_dest ? default_dest->name : "";

  std::vector<PrinterRecord> records;
  std::string device_uri, device_id;
  const auto finish = [&](PrinterRecord& record, int state, const std::vector<std::string>& reasons) {
    if (record.name.empty()) return;
    if (printer && record.name != *printer) return;
    record.condition = cups_printer_condition(state, reasons);
    record.is_default = record.name == default_name;
    auto uri = read_device_uri(device_uri);
    record.connection = uri.connection;
    record.device = merge_device(parse_device_id(device_id), uri.device);
    record.raw_endpoint = std::move(uri.raw);
    record.id = printer_id(record.device, record.name);
    records.push_back(std::move(record));
  };
  PrinterRecord record;
  int state = 0;
  std::vector<std::string> reasons;
  for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a != nullptr; a = ippNextAttribute(response.get())) {
    const char* name = ippGetName(a);
    if (name == nullptr) {
      // The separator between two printers' groups.
      finish(record, state, reasons);
      record = PrinterRecord();
      state = 0;
      reasons.clear();
      device_uri.clear();
      device_id.clear();
      continue;
    }
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER) continue;
    const std::string_view key(name);
    if (key == "printer-name") record.name = ippGetString(a, 0, nullptr);
    else if (key == "printer-state") state = ippGetInteger(a, 0);
    else if (key == "printer-state-reasons") reasons = texts_of(a);
    else if (key == "printer-is-accepting-jobs") record.accepting_jobs = ippGetBoolean(a, 0) != 0;
    else if (key == "queued-job-count") record.queued_jobs = static_cast<std::uint32_t>(std::max(0, ippGetInteger(a, 0)));
    else if (key == "printer-location") record.location = non_empty(ippGetString(a, 0, nullptr));
    else if (key == "printer-make-and-model") record.model = non_empty(ippGetString(a, 0, nullptr));
    else if (key == "device-uri") device_uri = non_empty(ippGetString(a, 0, nullptr)).value_or("");
    else if (key == "printer-device-id") device_id = non_empty(ippGetString(a, 0, nullptr)).value_or("");
  }
  finish(record, state, reasons);
  if (printer && records.empty()) return std::unexpected(could_not_find(*printer));
  return records;
}

std::expected<JobLookup, std::string> look_up_job(std::string_view printer, std::uint32_t job) {
  const Connection http = connect();
  if (!http) return std::unexpected(could_not_open(printer));
  const Dest dest = find_dest(http.get(), printer);
  if (!dest) return std::unexpected(could_not_open(printer));

  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/jobs/%u", job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  constexpr const char* wanted[] = {"job-state", "job-state-reasons", "job-printer-uri"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(wanted)), nullptr, wanted);
  const Ipp response(cupsDoRequest(http.get(), request, "/"));
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return JobLookup{JobAnswer::no_such_job, {}};
  if (!response || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return JobLookup{};

  ipp_attribute_t* state = ippFindAttribute(response.get(), "job-state", IPP_TAG_ENUM);
  ipp_attribute_t* printer_uri = ippFindAttribute(response.get(), "job-printer-uri", IPP_TAG_URI);
  const char* queue_uri = cupsGetOption("printer-uri-supported", dest->num_options, dest->options);
  // A job number of another queue is not this printer's job.
  if (state == nullptr || printer_uri == nullptr ||
      uri_resource(ippGetString(printer_uri, 0, nullptr)) != uri_resource(queue_uri))
    return JobLookup{};
  const auto printer_condition =
      cups_printer_condition(0, split_commas(cupsGetOption("printer-state-reasons", dest->num_options, dest->options)));
  return JobLookup{JobAnswer::known,
                   cups_job_condition(ippGetInteger(state, 0),
                                      texts_of(ippFindAttribute(response.get(), "job-state-reasons", IPP_TAG_KEYWORD)),
                                      printer_condition.reasons)};
}

}  // namespace quorvane::printing
