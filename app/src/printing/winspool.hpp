#pragma once
// Listing printers and sending a raw job through the Windows print spooler, written over a
// small interface so the order of calls and every clean-up path can be checked without one.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::printing {

// Same layout as PRINTER_INFO_4W; the Windows adapter asserts it.
struct PrinterInfo4 {
  char16_t* printer_name;
  char16_t* server_name;
  std::uint32_t attributes;
};

// Same layout as DOC_INFO_1W.
struct DocInfo1 {
  const char16_t* document_name;
  const char16_t* output_file;
  const char16_t* datatype;
};

// The winspool functions the commands use, with their Windows meaning and results.
class Winspool {
 public:
  using Handle = void*;
  virtual bool enum_printers(std::uint32_t flags, const char16_t* name, std::uint32_t level, std::uint8_t* buffer,
                             std::uint32_t buffer_size, std::uint32_t* needed, std::uint32_t* returned) = 0;
  virtual bool open_printer(const char16_t* name, Handle* printer, void* defaults) = 0;
  virtual std::uint32_t start_doc_printer(Handle printer, std::uint32_t level, const DocInfo1* info) = 0;
  virtual bool start_page_printer(Handle printer) = 0;
  virtual bool write_printer(Handle printer, const void* data, std::uint32_t size, std::uint32_t* written) = 0;
  virtual bool end_page_printer(Handle printer) = 0;
  virtual bool end_doc_printer(Handle printer) = 0;
  virtual bool close_printer(Handle printer) = 0;
  // SetJobW with JOB_CONTROL_DELETE: the job is removed rather than printed.
  virtual bool cancel_job(Handle printer, std::uint32_t job) = 0;

 protected:
  ~Winspool() = default;
};

inline constexpr std::uint32_t printer_enum_local_and_connections = 0x2 | 0x4;

// One size query and at most one fetch; names in the spooler's order.
std::expected<std::vector<std::string>, std::string> list_printers(Winspool& spooler);

// Whether the spooler lists a printer of exactly this name right now. Only such a name may reach
// OpenPrinter or the label helper: any other (a share such as \\some-host\p) would have the spooler
// connect to an outside server and offer it the user's credentials.
bool spooler_lists(Winspool& spooler, std::string_view printer);

// One RAW job named "quorvane receipt", as send_raw_document writes it; the printer name is used
// exactly as given, once the spooler lists it.
std::expected<void, std::string> print_raw(Winspool& spooler, std::string_view printer, std::string_view data);

// One RAW job, to a printer the spooler lists, named `title` holding `copies` times the bytes, each
// copy written over as many writes as the spooler takes. The job id that StartDocPrinter gave; any
// failed step after it deletes the job, so nothing half-written prints.
std::expected<std::uint32_t, std::string> send_raw_document(Winspool& spooler, std::string_view printer,
                                                            std::string_view bytes, std::string_view title, int copies);

}  // namespace quorvane::printing
