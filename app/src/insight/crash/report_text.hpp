#pragma once
// A crash report's JSON text, written into a fixed buffer without allocating or locking, so the
// crash handlers can write it while the process is in an unknown state.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane::insight::crash {

// Text into a caller's buffer; what does not fit is dropped and the text is marked cut.
class FixedText {
 public:
  FixedText(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}
  void add(std::string_view text);
  void add(char c);
  // A JSON string: quoted, with quotes, backslashes and control characters escaped.
  void add_json_string(std::string_view text);
  // The same without the quotes, for a part of a string.
  void add_json_inner(std::string_view text);
  void add_hex(std::uintptr_t value);  // "0x1f"
  void add_decimal(std::int64_t value);
  std::string_view view() const { return {data_, size_}; }
  bool cut() const { return cut_; }

 private:
  char* data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  bool cut_ = false;
};

// "20270103T050541Z" (16 characters) and "2027-01-03T05:05:41Z" (20) for seconds since the epoch.
// Computed by hand: the C library's calendar functions are not safe in a signal handler.
void add_file_stamp(FixedText& out, std::int64_t seconds);
void add_rfc3339(FixedText& out, std::int64_t seconds);

// One return address of the stack and the module it falls in, when known.
struct Frame {
  std::uintptr_t address = 0;
  const char* module = nullptr;  // the module's file name, without its folder
  std::uintptr_t module_base = 0;
};

// What a handler knows about the crash. Texts may be null (left out); numbers are written only
// when their `has_` flag is set.
struct CrashFacts {
  const char* kind = "signal";
  std::int64_t at = 0;  // seconds since the epoch, UTC
  const char* version = nullptr;
  const char* os = nullptr;
  const char* build_id = nullptr;
  const char* signal_name = nullptr;
  int signal = 0;
  bool has_signal = false;
  std::uintptr_t address = 0;
  bool has_address = false;
  std::uint32_t exception_status = 0;  // a Windows exception code ("exception_code" in the report)
  bool has_exception_status = false;
  const char* dump = nullptr;  // the minidump's file name beside the report
  const Frame* frames = nullptr;
  std::size_t frame_count = 0;
};

// Writes the report's JSON object; the stack as "module+0xoffset" where the module is known,
// else as the absolute "0xaddress".
void write_report_json(FixedText& out, const CrashFacts& facts);

}  // namespace quorvane::insight::crash
