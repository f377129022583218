#include "printing/winspool.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/text.hpp"
#include "printing/printers.hpp"

namespace quorvane::printing {

namespace {

// Closes the printer on every path past a successful open.
class OpenPrinter {
 public:
  OpenPrinter(Winspool& spooler, Winspool::Handle handle) : spooler_(spooler), handle_(handle) {}
  OpenPrinter(const OpenPrinter&) = delete;
  OpenPrinter& operator=(const OpenPrinter&) = delete;
  ~OpenPrinter() { spooler_.close_printer(handle_); }
  Winspool::Handle get() const { return handle_; }

 private:
  Winspool& spooler_;
  Winspool::Handle handle_;
};

}  // namespace

std::expected<std::vector<std::string>, std::string> list_printers(Winspool& spooler) {
  std::uint32_t needed = 0;
  std::uint32_t returned = 0;
  // Only the size matters here: this call fails by design with an empty buffer.
  spooler.enum_printers(printer_enum_local_and_connections, nullptr, 4, nullptr, 0, &needed, &returned);
  if (needed == 0) return std::vector<std::string>{};

  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(needed);
  if (!spooler.enum_printers(printer_enum_local_and_connections, nullptr, 4, buffer.get(), needed, &needed, &returned))
    return std::unexpected("Could not list printers.");

  std::vector<std::string> names;
  names.reserve(returned);
  for (std::uint32_t i = 0; i < returned; ++i) {
    PrinterInfo4 record;
    std::memcpy(&record, buffer.get() + std::size_t{i} * sizeof record, sizeof record);
    names.push_back(utf16z_to_utf8(record.printer_name));
  }
  return names;
}

bool spooler_lists(Winspool& spooler, std::string_view printer) {
  const auto names = list_printers(spooler);
  return names && std::ranges::find(*names, printer) != names->end();
}

namespace {

// All of `bytes`, over as many writes as the spooler needs: WritePrinter may take fewer bytes than
// offered and still succeed. A write that takes nothing would never end the loop, so it fails.
bool write_all(Winspool& spooler, Winspool::Handle printer, std::string_view bytes) {
  std::size_t at = 0;
  do {
    const auto offered = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size() - at, UINT32_MAX));
    std::uint32_t written = 0;
    if (!spooler.write_printer(printer, bytes.data() + at, offered, &written)) return false;
    if (written > offered || (written == 0 && offered > 0)) return false;
    at += written;
  } while (at < bytes.size());
  return true;
}

// One RAW document of `copies` times the bytes. Every spooler step is checked; once the document is
// started, a failed step deletes the job before the document is ended, so nothing half-written
// prints and the page hears of the failure.
std::expected<std::uint32_t, std::string> write_document(Winspool& spooler, std::string_view printer,
                                                         std::string_view bytes, const std::u16string& title,
                                                         int copies) {
  if (!spooler_lists(spooler, printer)) return std::unexpected(could_not_open(printer));
  const std::u16string name = utf8_to_utf16(printer);
  Winspool::Handle handle = nullptr;
  if (!spooler.open_printer(name.c_str(), &handle, nullptr)) return std::unexpected(could_not_open(printer));
  OpenPrinter open(spooler, handle);

  const DocInfo1 document{title.c_str(), nullptr, u"RAW"};
  const std::uint32_t job = spooler.start_doc_printer(open.get(), 1, &document);
  if (job == 0) return std::unexpected("Printer rejected the job (StartDocPrinter).");
  const auto abandon = [&](bool page_open, const char* why) -> std::unexpected<std::string> {
    spooler.cancel_job(open.get(), job);
    if (page_open) spooler.end_page_printer(open.get());
    spooler.end_doc_printer(open.get());
    return std::unexpected<std::string>(why);
  };
  if (!spooler.start_page_printer(open.get())) return abandon(false, "Printer rejected the job (StartPagePrinter).");
  for (int copy = 0; copy < copies; ++copy) {
    if (!write_all(spooler, open.get(), bytes)) return abandon(true, "Could not send data to the printer.");
  }
  if (!spooler.end_page_printer(open.get())) return abandon(false, "Printer rejected the job (EndPagePrinter).");
  if (!spooler.end_doc_printer(open.get())) {
    spooler.cancel_job(open.get(), job);
    return std::unexpected("Printer rejected the job (EndDocPrinter).");
  }
  return job;
}

}  // namespace

std::expected<void, std::string> print_raw(Winspool& spooler, std::string_view printer, std::string_view data) {
  const auto job = write_document(spooler, printer, data, u"quorvane receipt", 1);
  if (!job) return std::unexpected(job.error());
  return {};
}

std::expected<std::uint32_t, std::string> send_raw_document(Winspool& spooler, std::string_view printer,
                                                            std::string_view bytes, std::string_view title, int copies) {
  return write_document(spooler, printer, bytes, utf8_to_utf16(title), copies);
}

}  // namespace quorvane::printing
