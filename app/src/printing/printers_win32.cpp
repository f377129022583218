// The Windows print spooler (winspool.drv) behind the listing and receipt commands.
#include <windows.h>
#include <winspool.h>

#include <cstddef>

#include "printing/printers.hpp"
#include "printing/winspool.hpp"

namespace quorvane::printing {

static_assert(sizeof(PrinterInfo4) == sizeof(PRINTER_INFO_4W));
static_assert(offsetof(PrinterInfo4, printer_name) == offsetof(PRINTER_INFO_4W, pPrinterName));
static_assert(offsetof(PrinterInfo4, server_name) == offsetof(PRINTER_INFO_4W, pServerName));
static_assert(offsetof(PrinterInfo4, attributes) == offsetof(PRINTER_INFO_4W, Attributes));

namespace {

wchar_t* wide(const char16_t* text) { return const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(text)); }

class SystemWinspool final : public Winspool {
 public:
  bool enum_printers(std::uint32_t flags, const char16_t* name, std::uint32_t level, std::uint8_t* buffer,
                     std::uint32_t buffer_size, std::uint32_t* needed, std::uint32_t* returned) override {
    DWORD needed_dword = *needed, returned_dword = *returned;
    const BOOL ok = EnumPrintersW(flags, wide(name), level, buffer, buffer_size, &needed_dword, &returned_dword);
    *needed = needed_dword;
    *returned = returned_dword;
    return ok != FALSE;
  }
  bool open_printer(const char16_t* name, Handle* printer, void* defaults) override {
    HANDLE handle = nullptr;
    const BOOL ok = OpenPrinterW(wide(name), &handle, static_cast<PRINTER_DEFAULTSW*>(defaults));
    *printer = handle;
    return ok != FALSE;
  }
  std::uint32_t start_doc_printer(Handle printer, std::uint32_t level, const DocInfo1* info) override {
    DOC_INFO_1W doc{wide(info->document_name), wide(info->output_file), wide(info->datatype)};
    return StartDocPrinterW(printer, level, reinterpret_cast<LPBYTE>(&doc));
  }
  bool start_page_printer(Handle printer) override { return StartPagePrinter(printer) != FALSE; }
  bool write_printer(Handle printer, const void* data, std::uint32_t size, std::uint32_t* written) override {
    DWORD written_dword = 0;
    const BOOL ok = WritePrinter(printer, const_cast<void*>(data), size, &written_dword);
    *written = written_dword;
    return ok != FALSE;
  }
  bool end_page_printer(Handle printer) override { return EndPagePrinter(printer) != FALSE; }
  bool end_doc_printer(Handle printer) override { return EndDocPrinter(printer) != FALSE; }
  bool close_printer(Handle printer) override { return ClosePrinter(printer) != FALSE; }
};

}  // namespace

std::expected<std::vector<std::string>, std::string> system_printers() {
  SystemWinspool spooler;
  return list_printers(spooler);
}

std::expected<void, std::string> send_raw_job(std::string_view printer, std::string_view data) {
  SystemWinspool spooler;
  return print_raw(spooler, printer, data);
}

}  // namespace quorvane::printing
