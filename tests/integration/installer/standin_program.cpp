// Stands in for quorvane.exe in the setup program's tests: it appends one JSON line to the file
// named by QUORVANE_STANDIN_LOG with its version and its arguments as Windows splits them, and
// with "--linger SECONDS" first (negative: for ever) stays running that long before it ends. It
// carries the program's package kind record, so a package's copy reports the kind recorded in it.
// QUORVANE_TEST_FAULT="<version>:abort" or "<version>:hang" makes the stand-in of that version
// abort, or hang for ever, once it has recorded its start, as a broken release would. Built with
// STANDIN_NEEDS_LOADER it imports WebView2Loader.dll, so without that file it cannot start at all.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "config/bundle_record.hpp"

#ifdef STANDIN_NEEDS_LOADER
extern "C" __declspec(dllimport) HRESULT __stdcall CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR, void*,
                                                                                            void*);
#endif

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void record(const std::string& line) {
  wchar_t path[MAX_PATH];
  if (GetEnvironmentVariableW(L"QUORVANE_STANDIN_LOG", path, MAX_PATH) == 0) return;
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  wchar_t image[MAX_PATH];
  GetModuleFileNameW(nullptr, image, MAX_PATH);
  std::string args = "[";
  for (int i = 1; i < count; ++i) args += (i > 1 ? "," : "") + json_string(utf8(argv[i]));
  args += "]";
  const std::string common = "\"pid\":" + std::to_string(GetCurrentProcessId()) + ",\"version\":\"" STANDIN_VERSION
                             "\",\"image\":" + json_string(utf8(image)) +
                             ",\"bundle_type\":" + json_string(quorvane::config::recorded_bundle_type());
  record("{\"event\":\"start\"," + common + ",\"args\":" + args + "}");
  wchar_t fault[64];
  if (GetEnvironmentVariableW(L"QUORVANE_TEST_FAULT", fault, 64) != 0) {
    if (utf8(fault) == STANDIN_VERSION ":abort") std::abort();
    if (utf8(fault) == STANDIN_VERSION ":hang") Sleep(INFINITE);
  }
#ifdef STANDIN_NEEDS_LOADER
  // Never true; the call keeps the import, which the system resolves before the program runs.
  if (count < 0) CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, nullptr);
#endif
  if (count >= 3 && lstrcmpW(argv[1], L"--linger") == 0) {
    const int seconds = _wtoi(argv[2]);
    Sleep(seconds < 0 ? INFINITE : static_cast<DWORD>(seconds) * 1000);
    record("{\"event\":\"exit\"," + common + "}");
  }
  LocalFree(argv);
  return 0;
}
