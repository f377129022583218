/*
 * Turns a fatal error in the process into a JSON report and, where possible, a minidump.
 * install_crash_handler fills the static buffers, starts a waiting thread and only then registers
 * the hooks. The hooks lead to report(), which fills `request`, signals `wake` and blocks on
 * `done` while the waiting thread writes the files; after that the hook terminates the process.
 * `request` and the buffers have no lock: `reporting` admits a single crash, and the two events
 * order the accesses to them.
 */
#include "insight/crash/handler.hpp"

#include <windows.h>
#include <dbghelp.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "insight/crash/report_text.hpp"

namespace quorvane::insight::crash {
namespace {

constexpr std::size_t most_frames = 62;
constexpr DWORD dump_wait_ms = 60'000;
constexpr DWORD made_up_code = 0xE0000CC0;  // the exception record of a crash that raised none

// Filled at installation and only read afterwards, so a crash needs no allocation to learn the
// folder, version or system.
wchar_t folder_wide[MAX_PATH];
char version_chars[64];
char os_chars[192];
HANDLE wake = nullptr;
HANDLE done = nullptr;

// What the crashing thread hands to the thread that writes the report.
struct Request {
  const char* kind = "exception";
  EXCEPTION_POINTERS* pointers = nullptr;
  DWORD thread_id = 0;
  // Holds raw return addresses only. They are resolved to modules later, on the reporting thread,
  // to keep the work on the crashing stack small.
  void* frames[most_frames] = {};
  USHORT frame_count = 0;
};
Request request;
EXCEPTION_RECORD made_up_record;
CONTEXT made_up_context;
EXCEPTION_POINTERS made_up_pointers;

std::atomic<bool> reporting{false};
std::atomic<bool> in_terminate{false};

char report_chars[16 * 1024];
// One slot more than `most_frames`, because the address of a real exception is put in front of the
// captured stack.
Frame frames_out[most_frames + 1];
char module_names[most_frames + 1][64];

// Cuts text that is too long and always terminates it: 70 characters into a 64-byte buffer keep
// 63. `capacity` must be at least 1, or the subtraction wraps around.
void copy_chars(char* to, std::size_t capacity, std::string_view from) {
  const std::size_t n = std::min(from.size(), capacity - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

std::int64_t now_seconds() {
  FILETIME file{};
  GetSystemTimeAsFileTime(&file);
  // FILETIME counts 100-nanosecond ticks since 1601. Dividing by 10,000,000 gives seconds, and
  // 11,644,473,600 seconds lie between 1601 and 1970, so 116,444,736,000,000,000 ticks become 0.
  const auto ticks = (static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10'000'000 - 11'644'473'600ull);
}

// Fills slot `i` of `frames_out`. When no module can be found the early returns leave `module`
// null, and the report then shows the absolute address. The name is copied into `module_names[i]`
// because the frame keeps a pointer to it until the JSON is written, long after `path` is gone.
void describe_frame(std::size_t i, std::uintptr_t address) {
  Frame& frame = frames_out[i];
  frame.address = address;
  HMODULE module = nullptr;
  // The flags look the module up by an address inside it and take no reference, so there is no
  // handle to release.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(address), &module)) {
    return;
  }
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  if (n == 0) return;
  const char* name = path;
  for (DWORD c = 0; c < n; ++c)
    if (path[c] == '\\' || path[c] == '/') name = path + c + 1;
  copy_chars(module_names[i], sizeof module_names[i], name);
  frame.module = module_names[i];
  frame.module_base = reinterpret_cast<std::uintptr_t>(module);
}

// "<folder>\<stamp>-<n><extension>"; false when it does not fit.
bool report_path(wchar_t* out, std::size_t capacity, std::int64_t at, int n, const char* extension) {
  char stem[48];
  FixedText text(stem, sizeof stem - 1);
  add_file_stamp(text, at);
  text.add('-');
  text.add_decimal(n);
  text.add(extension);
  const std::size_t folder_length = std::wcslen(folder_wide);
  // Counts the backslash and the terminator: a folder of 20 characters and the stem
  // "20270103T050541Z-0.json" (23) need 20 + 1 + 23 + 1 = 45.
  if (folder_length + 1 + text.view().size() + 1 > capacity) return false;
  std::memcpy(out, folder_wide, folder_length * sizeof(wchar_t));
  out[folder_length] = L'\\';
  std::size_t at_char = folder_length + 1;
  // Widening one character at a time is enough because the stamp, the number and the extensions
  // are plain ASCII.
  for (const char c : text.view()) out[at_char++] = static_cast<wchar_t>(c);
  out[at_char] = L'\0';
  return true;
}

// Runs on the reporting thread. The JSON file is created first to claim a number, the dump then
// takes the same number, and the JSON text comes last because it records whether the dump
// succeeded.
void write_report_files() {
  const std::int64_t at = now_seconds();
  CreateDirectoryW(folder_wide, nullptr);
  wchar_t json_path[MAX_PATH + 64];
  HANDLE json = INVALID_HANDLE_VALUE;
  int n = 0;
  for (; n < 100; ++n) {
    if (!report_path(json_path, MAX_PATH + 64, at, n, ".json")) return;
    // CREATE_NEW makes the test for a free name and its creation one step. A taken name moves on
    // to the next number; any other error ends the search, since another number would not help.
    json = CreateFileW(json_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (json != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (json == INVALID_HANDLE_VALUE) return;

  char dump_name[48];
  FixedText dump_text(dump_name, sizeof dump_name - 1);
  add_file_stamp(dump_text, at);
  dump_text.add('-');
  dump_text.add_decimal(n);
  dump_text.add(".dmp");
  dump_name[dump_text.view().size()] = '\0';
  wchar_t dump_path[MAX_PATH + 64];
  bool dumped = false;
  if (report_path(dump_path, MAX_PATH + 64, at, n, ".dmp")) {
    // CREATE_ALWAYS replaces a leftover dump of this name, as the number already belongs to this
    // report.
    HANDLE dump = CreateFileW(dump_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (dump != INVALID_HANDLE_VALUE) {
      // FALSE says that the pointers are valid in this process, which is the one being dumped.
      MINIDUMP_EXCEPTION_INFORMATION exception{request.thread_id, request.pointers, FALSE};
      dumped = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), dump,
                                 static_cast<MINIDUMP_TYPE>(MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules),
                                 request.pointers ? &exception : nullptr, nullptr, nullptr) != FALSE;
      CloseHandle(dump);
    }
  }

  CrashFacts facts;
  facts.kind = request.kind;
  facts.at = at;
  facts.version = version_chars;
  facts.os = os_chars;
  facts.dump = dumped ? dump_name : nullptr;
  std::size_t count = 0;
  // A made-up record serves the dump only. For an abort or a pure call the report therefore has no
  // exception code or address, and its stack starts with the captured frames.
  if (request.pointers && request.pointers->ExceptionRecord &&
      request.pointers->ExceptionRecord->ExceptionCode != made_up_code) {
    const EXCEPTION_RECORD& record = *request.pointers->ExceptionRecord;
    facts.exception_status = record.ExceptionCode;
    facts.has_exception_status = true;
    // An access violation names the address it touched; any other exception where it happened.
    facts.address = record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2
                        ? static_cast<std::uintptr_t>(record.ExceptionInformation[1])
                        : reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
    facts.has_address = true;
    // The faulting instruction becomes the first frame; the captured stack, which begins inside
    // the handler, follows it.
    describe_frame(count++, reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
  }
  for (USHORT i = 0; i < request.frame_count && count < most_frames + 1; ++i)
    describe_frame(count++, reinterpret_cast<std::uintptr_t>(request.frames[i]));
  facts.frames = frames_out;
  facts.frame_count = count;
  FixedText text(report_chars, sizeof report_chars);
  write_report_json(text, facts);
  DWORD written = 0;
  WriteFile(json, text.view().data(), static_cast<DWORD>(text.view().size()), &written, nullptr);
  FlushFileBuffers(json);
  CloseHandle(json);
}

// The reporting thread, started at installation: the crashing thread's own stack may be gone.
DWORD WINAPI reporting_thread(void*) {
  // Serves one crash and then ends, which is enough because report() lets only the first one
  // through.
  WaitForSingleObject(wake, INFINITE);
  write_report_files();
  SetEvent(done);
  return 0;
}

// Hands the crash to the reporting thread and waits for it; a second crash meanwhile ends at once.
void report(const char* kind, EXCEPTION_POINTERS* pointers) {
  // exchange() returns the old value, so exactly one caller sees false. A fault raised while the
  // report is being written, even on the reporting thread, also ends here instead of waiting for
  // itself.
  if (reporting.exchange(true)) TerminateProcess(GetCurrentProcess(), 3);
  if (pointers == nullptr) {
    // Without an exception there is no context to dump, so the current registers are captured and
    // wrapped in a record. These objects are static because the other thread reads them.
    RtlCaptureContext(&made_up_context);
    made_up_record = {};
    made_up_record.ExceptionCode = made_up_code;
    made_up_record.ExceptionAddress = reinterpret_cast<void*>(made_up_context.Rip);
    made_up_pointers = {&made_up_record, &made_up_context};
    pointers = &made_up_pointers;
  }
  request.kind = kind;
  request.pointers = pointers;
  request.thread_id = GetCurrentThreadId();
  request.frame_count = RtlCaptureStackBackTrace(0, most_frames, request.frames, nullptr);
  // Everything in `request` must be set before this call, since it releases the thread that reads
  // it.
  SetEvent(wake);
  // Blocking keeps this stack, and the exception data `pointers` may refer to on it, alive while
  // the dump is made. After 60 seconds the caller goes on and ends the process, so a stuck writer
  // cannot hang it forever.
  WaitForSingleObject(done, dump_wait_ms);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
  report("exception", pointers);
  // The exception code becomes the exit code, so a parent process sees the cause too; 3 stands in
  // when there is no record.
  TerminateProcess(GetCurrentProcess(), pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionCode : 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

void on_abort(int) {
  // Reached both by a direct abort() and by way of on_terminate_win32, which sets the flag just
  // before; the flag alone tells the two apart.
  report(in_terminate ? "terminate" : "abort", nullptr);
  TerminateProcess(GetCurrentProcess(), 3);
}

[[noreturn]] void on_terminate_win32() {
  in_terminate = true;
  std::abort();
}

void on_invalid_parameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, std::uintptr_t) {
  report("invalid-parameter", nullptr);
  // Returning would let the C runtime carry on after the refused call, so the process ends here.
  TerminateProcess(GetCurrentProcess(), 0xC0000417);
}

void on_pure_call() {
  report("pure-call", nullptr);
  TerminateProcess(GetCurrentProcess(), 3);
}

}  // namespace

// GCC's vtables call this for a pure function, not the C runtime's _purecall.
void report_pure_call() { on_pure_call(); }

// Asks ntdll directly because the documented version calls can answer according to the program's
// manifest. Major 10, minor 0 and build 22631 give "Windows 10.0.22631 x86_64"; a failed lookup or
// call gives the text without numbers.
std::string os_description() {
  using Get = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  const auto get = reinterpret_cast<Get>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  if (get == nullptr || get(&info) != 0) return "Windows x86_64";
  return "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
         std::to_string(info.dwBuildNumber) + " x86_64";
}

std::expected<void, std::string> install_crash_handler(const std::filesystem::path& folder, std::string_view version) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::wstring wide = folder.wstring();
  // `folder_wide` holds MAX_PATH characters including the terminator, so a path of exactly
  // MAX_PATH is refused as well.
  if (wide.size() >= MAX_PATH) return std::unexpected("the report folder's path is too long");
  std::wmemcpy(folder_wide, wide.c_str(), wide.size() + 1);
  copy_chars(version_chars, sizeof version_chars, version);
  copy_chars(os_chars, sizeof os_chars, os_description());
  // dbghelp is loaded now, not by a crashing process.
  LoadLibraryW(L"dbghelp.dll");
  // `wake` resets itself after releasing its one waiter; `done` stays set once signalled.
  wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake || !done) return std::unexpected("CreateEvent failed");
  HANDLE thread = CreateThread(nullptr, 256 * 1024, reporting_thread, nullptr, 0, nullptr);
  if (!thread) return std::unexpected("the crash reporting thread cannot be started");
  // Closing the handle does not stop the thread; nothing needs to join it.
  CloseHandle(thread);
  // The hooks come last: from here on a crash can use the buffers, events and thread at once. The
  // error returns above leave the previous handlers in place.
  SetUnhandledExceptionFilter(on_unhandled_exception);
  // The C runtime's abort() raises SIGABRT first; the handler ends the process before any message.
  std::signal(SIGABRT, on_abort);
  _set_invalid_parameter_handler(on_invalid_parameter);
  _set_purecall_handler(on_pure_call);
  std::set_terminate(on_terminate_win32);
  return {};
}

}  // namespace quorvane::insight::crash

// The C++ runtime's own one prints a line and calls std::terminate; this one reports a pure call.
extern "C" void __cxa_pure_virtual() {
  quorvane::insight::crash::report_pure_call();
  TerminateProcess(GetCurrentProcess(), 3);
}
