// Stands in for the packaged PDF viewer: records how it was called and what the label file held,
// next to its own executable, and ends with the exit code found in "exit-code" there (0 if none).
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::filesystem::path self_path(self);
  const std::filesystem::path folder = self_path.parent_path();

  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::ofstream call(folder / L"call.txt", std::ios::binary);
  call << count - 1 << '\n';
  for (int i = 1; i < count; ++i) call << utf8(arguments[i]) << '\n';
  // The label file comes last, after the printer and any print settings.
  if (count >= 6) {
    const wchar_t* file = arguments[count - 1];
    const bool exists = GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES;
    call << "label-exists " << exists << '\n';
    std::ifstream label(file, std::ios::binary);
    std::ofstream copy(folder / L"label-copy.pdf", std::ios::binary);
    copy << label.rdbuf();
  }
  call.close();

  // A semaphore of the test's, when it names one: released once if this process can reach it.
  if (const char* semaphore = std::getenv("QUORVANE_TEST_SEMAPHORE")) {
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(semaphore, nullptr, 10)));
    std::ofstream(folder / L"semaphore.txt") << (ReleaseSemaphore(handle, 1, nullptr) ? "released" : "unreachable");
  }

  int exit_code = 0;
  std::ifstream(folder / L"exit-code") >> exit_code;
  return exit_code;
}
