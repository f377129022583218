#include "update/handoff/system_files.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace quorvane::update::handoff {
namespace {

std::string error_text(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
  std::string text = n > 0 ? from_wide(std::wstring_view(buffer, n)) : "error " + std::to_string(error);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

std::unexpected<std::string> os_failure(std::string_view what, const std::string& path, DWORD error) {
  return std::unexpected(std::string(what) + " " + path + ": " + error_text(error) + ".");
}

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct FindCloser {
  void operator()(HANDLE h) const { FindClose(h); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

std::wstring native(const std::string& path) {
  std::wstring out = to_wide(path);
  for (auto& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// A protected DACL that grants the current user alone full control, inherited by everything created
// inside, so no other account can read the update or plant files beside the installer.
std::expected<std::unique_ptr<void, LocalFreer>, std::string> owner_only_descriptor() {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
    return std::unexpected("Cannot read the current user: " + error_text(GetLastError()) + ".");
  }
  const Handle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> user(size);
  wchar_t* raw_sid = nullptr;
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &raw_sid)) {
    return std::unexpected("Cannot read the current user: " + error_text(GetLastError()) + ".");
  }
  const std::unique_ptr<wchar_t, LocalFreer> sid(raw_sid);
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid.get()) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return std::unexpected("Cannot build the folder's access list: " + error_text(GetLastError()) + ".");
  }
  return std::unique_ptr<void, LocalFreer>(descriptor);
}

}  // namespace

HeldFile::HeldFile(HeldFile&& other) noexcept : native_(std::exchange(other.native_, -1)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (native_ != -1) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

bool HeldFile::holds_exactly(std::span<const std::uint8_t> bytes) const {
  if (native_ == -1) return false;
  const HANDLE file = reinterpret_cast<HANDLE>(native_);
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  std::vector<std::uint8_t> buffer(256 * 1024);
  std::size_t at = 0;
  while (true) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
    if (got == 0) return at == bytes.size();
    if (got > bytes.size() - at || !std::equal(buffer.begin(), buffer.begin() + got, bytes.begin() + at)) return false;
    at += got;
  }
}

std::expected<HeldFile, std::string> hold_file(const std::string& path) {
  // Sharing reading only: the shell can still open and start the file, nobody can change it.
  const HANDLE file = CreateFileW(native(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return os_failure("Cannot open the file", path, GetLastError());
  return HeldFile(reinterpret_cast<std::intptr_t>(file));
}

char path_separator() { return '\\'; }

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || (out.back() != '\\' && out.back() != '/')) out.push_back('\\');
  for (const char c : name) out.push_back(c == '/' ? '\\' : c);
  return out;
}

std::expected<std::string, std::string> temp_folder() {
  // GetTempPath2W gives SYSTEM processes a folder of their own; older systems lack it.
  using TempPathFunction = DWORD(WINAPI*)(DWORD, LPWSTR);
  auto get_temp_path = reinterpret_cast<TempPathFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
  if (get_temp_path == nullptr) get_temp_path = &GetTempPathW;
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = get_temp_path(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) {
    return std::unexpected("Cannot find the temporary folder: " + error_text(GetLastError()) + ".");
  }
  return from_wide(std::wstring_view(buffer, n));
}

std::expected<bool, std::string> make_directory(const std::string& path) {
  auto descriptor = owner_only_descriptor();
  if (!descriptor) return std::unexpected(descriptor.error());
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor->get(), FALSE};
  if (CreateDirectoryW(native(path).c_str(), &attributes)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return false;
  return os_failure("Cannot create the folder", path, error);
}

std::expected<void, std::string> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  Handle file(CreateFileW(native(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return os_failure("Cannot create the file", path, GetLastError());
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) {
      return os_failure("Cannot write the file", path, GetLastError());
    }
    done += written;
  }
  if (!CloseHandle(file.release())) return os_failure("Cannot write the file", path, GetLastError());
  return {};
}

std::expected<std::vector<FolderEntry>, std::string> list_folder(const std::string& path) {
  WIN32_FIND_DATAW data{};
  FindHandle find(FindFirstFileW(native(join_path(path, "*")).c_str(), &data));
  if (find.get() == INVALID_HANDLE_VALUE) {
    find.release();
    return os_failure("Cannot list the folder", path, GetLastError());
  }
  std::vector<FolderEntry> out;
  do {
    const std::string name = from_wide(data.cFileName);
    if (name != "." && name != "..") {
      out.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    }
  } while (FindNextFileW(find.get(), &data));
  if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
    return os_failure("Cannot list the folder", path, error);
  }
  return out;
}

std::expected<void, std::string> system_random(std::span<std::uint8_t> out) {
  const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(std::string("Cannot draw random bytes."));
  return {};
}

std::optional<std::string> environment_variable(const std::string& name) {
  const std::wstring wide_name = to_wide(name);
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(size);
  return from_wide(value);
}

}  // namespace quorvane::update::handoff
