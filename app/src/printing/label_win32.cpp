// Label printing on Windows: the PDF goes to a temporary file that the packaged PDF viewer
// (resources\SumatraPDF.exe) prints silently.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "common/text.hpp"
#include "common/win32/handles.hpp"
#include "common/win32/system.hpp"
#include "printing/label_win32.hpp"
#include "printing/printers.hpp"
#include "printing/text_rules.hpp"

namespace quorvane::printing {

namespace {

using win32::UniqueFile;
using win32::UniqueHandle;

std::string os_error(DWORD code) { return describe_os_error(win32::system_message(code), code); }

std::uint64_t filetime_now() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;
}

std::expected<void, std::string> write_file(const std::wstring& path, std::span<const std::uint8_t> bytes) {
  UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::unexpected(os_error(GetLastError()));
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr)) return std::unexpected(os_error(GetLastError()));
    if (written == 0) return std::unexpected("failed to write whole buffer");
    bytes = bytes.subspan(written);
  }
  if (!CloseHandle(file.release())) return std::unexpected(os_error(GetLastError()));
  return {};
}

// The helper gets our standard handles, as a console child would, and nothing else.
UniqueHandle inheritable_std_handle(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return {};
  return UniqueHandle(copy);
}

// Runs the helper to its end and gives its exit code. It inherits exactly these standard handles:
// any other handle of ours that happens to be inheritable (another thread may be starting a
// process of its own) stays ours.
std::expected<DWORD, std::string> run_helper(const std::wstring& program, std::wstring command_line) {
  const UniqueHandle input = inheritable_std_handle(STD_INPUT_HANDLE);
  const UniqueHandle output = inheritable_std_handle(STD_OUTPUT_HANDLE);
  const UniqueHandle error = inheritable_std_handle(STD_ERROR_HANDLE);
  std::vector<HANDLE> inherited;
  for (const UniqueHandle* handle : {&input, &output, &error})
    if (*handle) inherited.push_back(handle->get());

  SIZE_T attributes_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
  std::vector<std::byte> attributes_storage(attributes_size);
  const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size))
    return std::unexpected(os_error(GetLastError()));
  const Unique<LPPROC_THREAD_ATTRIBUTE_LIST, DeleteProcThreadAttributeList> attributes_owner(attributes);
  if (!inherited.empty() &&
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 inherited.size() * sizeof(HANDLE), nullptr, nullptr))
    return std::unexpected(os_error(GetLastError()));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = error.get();
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                      &started))
    return std::unexpected(os_error(GetLastError()));
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return std::unexpected(os_error(GetLastError()));
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.get(), &exit_code)) return std::unexpected(os_error(GetLastError()));
  return exit_code;
}

// Stages the document, has the helper print it and removes it again. `print_settings`, when
// given, goes to the helper as its "-print-settings" value.
std::expected<void, std::string> print_through_helper(const ResourceDirectory& resources, std::string_view printer,
                                                      std::span<const std::uint8_t> document,
                                                      const std::optional<std::string>& print_settings) {
  const auto directory = resources();
  if (!directory) return std::unexpected("Cannot locate app resources: " + directory.error());
  const std::wstring helper = (*directory / L"resources" / L"SumatraPDF.exe").native();
  if (GetFileAttributesW(helper.c_str()) == INVALID_FILE_ATTRIBUTES)
    return std::unexpected("Label print helper is missing from this install.");
  // Only a printer the spooler lists reaches the helper, which would hand any other name (a share
  // on another machine) to the spooler as it is.
  if (!system_spooler_lists(printer)) return std::unexpected(could_not_open(printer));

  const auto temp = win32::temp_folder();
  if (!temp) return std::unexpected("Could not stage the label: " + os_error(temp.error()));
  const std::wstring label = *temp + to_wide(label_file_name(GetCurrentProcessId(), filetime_now()));
  if (auto written = write_file(label, document); !written)
    return std::unexpected("Could not stage the label: " + written.error());

  std::vector<std::string> arguments{"-print-to", std::string(printer)};
  if (print_settings) arguments.insert(arguments.end(), {"-print-settings", *print_settings});
  arguments.insert(arguments.end(), {"-silent", "-exit-when-done", from_wide(label)});
  const auto exit_code = run_helper(helper, to_wide(windows_command_line(from_wide(helper), arguments)));

  // Give the viewer's spooler hand-off a moment before its file goes away.
  Sleep(400);
  DeleteFileW(label.c_str());

  if (!exit_code) return std::unexpected("Could not start the label helper: " + exit_code.error());
  if (*exit_code != 0) return std::unexpected("The label helper could not print (check the printer).");
  return {};
}

}  // namespace

std::expected<void, std::string> print_label_document(const ResourceDirectory& resources, std::string_view printer,
                                                      std::span<const std::uint8_t> document) {
  return print_through_helper(resources, printer, document, std::nullopt);
}

std::expected<void, std::string> print_pdf_through_helper(const ResourceDirectory& resources, std::string_view printer,
                                                          std::span<const std::uint8_t> document, int copies, Fit fit) {
  return print_through_helper(resources, printer, document, label_print_settings(copies, fit));
}

}  // namespace quorvane::printing
