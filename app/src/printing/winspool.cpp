#include "printing/winspool.hpp"

#include <algorithm>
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

std::expected<void, std::string> print_raw(Winspool& spooler, std::string_view printer, std::string_view data) {
  if (!spooler_lists(spooler, printer)) return std::unexpected(could_not_open(printer));
  const std::u16string name = utf8_to_utf16(printer);
  Winspool::Handle handle = nullptr;
  if (!spooler.open_printer(name.c_str(), &handle, nullptr))
    return std::unexpected(could_not_open(printer));
  OpenPrinter open(spooler, handle);

  const DocInfo1 document{u"quorvane receipt", nullptr, u"RAW"};
  if (spooler.start_doc_printer(open.get(), 1, &document) == 0)
    return std::unexpected("Printer rejected the job (StartDocPrinter).");
  spooler.start_page_printer(open.get());
  std::uint32_t written = 0;
  // A write the spooler calls successful is a success, however many bytes it took.
  const bool sent = spooler.write_printer(open.get(), data.data(), static_cast<std::uint32_t>(data.size()), &written);
  spooler.end_page_printer(open.get());
  spooler.end_doc_printer(open.get());
  if (!sent) return std::unexpected("Could not send data to the printer.");
  return {};
}

std::expected<std::uint32_t, std::string> send_raw_document(Winspool& spooler, std::string_view printer,
                                                            std::string_view bytes, std::string_view title, int copies) {
  if (!spooler_lists(spooler, printer)) return std::unexpected(could_not_open(printer));
  const std::u16string name = utf8_to_utf16(printer);
  Winspool::Handle handle = nullptr;
  if (!spooler.open_printer(name.c_str(), &handle, nullptr)) return std::unexpected(could_not_open(printer));
  OpenPrinter open(spooler, handle);

  const std::u16string document_name = utf8_to_utf16(title);
  const DocInfo1 document{document_name.c_str(), nullptr, u"RAW"};
  const std::uint32_t job = spooler.start_doc_printer(open.get(), 1, &document);
  if (job == 0) return std::unexpected("Printer rejected the job (StartDocPrinter).");
  spooler.start_page_printer(open.get());
  bool sent = true;
  for (int copy = 0; copy < copies && sent; ++copy) {
    std::uint32_t written = 0;
    sent = spooler.write_printer(open.get(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
  }
  if (!sent) spooler.cancel_job(open.get(), job);
  spooler.end_page_printer(open.get());
  spooler.end_doc_printer(open.get());
  if (!sent) return std::unexpected("Could not send data to the printer.");
  return job;
}

}  // namespace quorvane::printing
