// Printing through CUPS: the queues of the configured server (CUPS_SERVER or client.conf),
// receipts as raw jobs and labels as PDF jobs, which CUPS renders itself.
#include <cups/cups.h>

#include <memory>

#include "printing/printers.hpp"

namespace quorvane::printing {

namespace {

struct CloseConnection {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, CloseConnection>;

struct FreeDest {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
using Dest = std::unique_ptr<cups_dest_t, FreeDest>;

struct FreeDestInfo {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
using DestInfo = std::unique_ptr<cups_dinfo_t, FreeDestInfo>;

// A connection of our own for each command, so nothing is shared between calls or threads and
// everything is closed before the command answers.
Connection connect() {
  return Connection(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr));
}

std::string cannot_open(std::string_view printer) { return "Could not open printer \"" + std::string(printer) + "\"."; }

// One job holding one document, the counterpart of a spooler job; a job that cannot be completed
// is cancelled rather than left waiting for its document.
std::expected<void, std::string> send_job(std::string_view printer, const char* title, const char* format,
                                          std::string_view bytes) {
  const Connection http = connect();
  if (!http) return std::unexpected(cannot_open(printer));
  const std::string name(printer);
  const Dest dest(cupsGetNamedDest(http.get(), name.c_str(), nullptr));
  if (!dest || dest->instance != nullptr) return std::unexpected(cannot_open(printer));
  const DestInfo info(cupsCopyDestInfo(http.get(), dest.get()));
  if (!info) return std::unexpected(cannot_open(printer));

  int job_id = 0;
  if (cupsCreateDestJob(http.get(), dest.get(), info.get(), &job_id, title, 0, nullptr) > IPP_STATUS_OK_EVENTS_COMPLETE ||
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
  return {};
}

}  // namespace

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
  return send_job(printer, "quorvane receipt", CUPS_FORMAT_RAW, data);
}

std::expected<void, std::string> print_label_document(const ResourceDirectory&, std::string_view printer,
                                                      std::span<const std::uint8_t> document) {
  return send_job(printer, "quorvane label", CUPS_FORMAT_PDF,
                  std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
}

}  // namespace quorvane::printing
