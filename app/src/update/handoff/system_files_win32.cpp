/*
 * Implements the hand-off's file, random and environment calls on Windows. `make_directory`
 * creates a folder with its own access list, `write_new_file` fills a file in it and closes it,
 * and `hold_file` reopens that file with a sharing mode that shuts out writers, so that
 * `holds_exactly` can compare it with the bytes in memory. Paths travel as UTF-8 and become wide
 * strings through `native` just before a system call.
 */
#include "update/handoff/system_files.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <vector>

#include "common/text.hpp"
#include "common/win32/handles.hpp"
#include "common/win32/system.hpp"

namespace quorvane::update::handoff {
namespace {

using win32::UniqueFile;
using win32::UniqueHandle;
using win32::UniqueLocal;

void close_find(HANDLE find) { FindClose(find); }
// FindFirstFileW fails with INVALID_HANDLE_VALUE.
using FindHandle = Unique<HANDLE, close_find, -1>;

// Callers add their own full stop, so the trailing line break and stop are cut: "Access is
// denied.\r\n" becomes "Access is denied". Without a system text, code 5 reads "error 5".
std::string error_text(DWORD error) {
  std::string text = win32::system_message(error);
  if (text.empty()) return "error " + std::to_string(error);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

std::unexpected<std::string> os_failure(std::string_view what, const std::string& path, DWORD error) {
  return std::unexpected(std::string(what) + " " + path + ": " + error_text(error) + ".");
}

std::wstring native(const std::string& path) {
  std::wstring out = to_wide(path);
  for (auto& c : out) {
    if (c == L'/') c = L'\\';
  }
  return out;
}

// A protected DACL that grants the current user full control and the system account reading,
// inherited by everything created inside, so no other account can read the update or plant files
// beside the installer. The Windows Installer service runs as the system account and must read an
// MSI package from here.
std::expected<UniqueLocal, std::string> owner_only_descriptor() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
    return std::unexpected("Cannot read the current user: " + error_text(GetLastError()) + ".");
  }
  DWORD size = 0;
  // This call is expected to fail: with no buffer it only reports the size needed.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> user(size);
  wchar_t* raw_sid = nullptr;
  // `user` holds both the `TOKEN_USER` and the SID it points to, so the buffer must live until the
  // conversion is done.
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &raw_sid)) {
    return std::unexpected("Cannot read the current user: " + error_text(GetLastError()) + ".");
  }
  // Takes ownership of the string the system allocated; `raw_sid` stays valid below as long as
  // `sid` lives.
  const UniqueLocal sid(raw_sid);
  // `P` blocks entries inherited from the parent folder, and `OICI` passes each entry on to files
  // and subfolders. `FRFX` gives the system account reading and traversing, but not writing.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(raw_sid) + L")(A;OICI;FRFX;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return std::unexpected("Cannot build the folder's access list: " + error_text(GetLastError()) + ".");
  }
  return UniqueLocal(descriptor);
}

}  // namespace

void HeldFile::close(std::intptr_t native) { CloseHandle(reinterpret_cast<HANDLE>(native)); }

bool HeldFile::holds_exactly(std::span<const std::uint8_t> bytes) const {
  if (!native_) return false;
  const HANDLE file = reinterpret_cast<HANDLE>(native_.get());
  LARGE_INTEGER start{};
  // `ReadFile` moves the handle's file pointer, so each check starts by rewinding it; otherwise a
  // second call would begin at the end.
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  std::vector<std::uint8_t> buffer(256 * 1024);
  std::size_t at = 0;
  while (true) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
    if (got == 0) return at == bytes.size();
    // The length test comes first so that the comparison stays inside `bytes`: with 10 expected
    // bytes, a 12-byte file fails before anything is compared.
    if (got > bytes.size() - at || !std::equal(buffer.begin(), buffer.begin() + got, bytes.begin() + at)) return false;
    at += got;
  }
}

// The open fails while another handle has write access, since that access is not shared here. With
// `FILE_FLAG_OPEN_REPARSE_POINT` a link is opened itself, not its target.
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
  // Slashes in `name` become backslashes: "C:\T" and "a/b" give "C:\T\a\b". Those inside `folder`
  // stay until `native` converts them.
  for (const char c : name) out.push_back(c == '/' ? '\\' : c);
  return out;
}

std::expected<std::string, std::string> temp_folder() {
  const auto folder = win32::temp_folder();
  if (!folder) return std::unexpected("Cannot find the temporary folder: " + error_text(folder.error()) + ".");
  return from_wide(*folder);
}

std::expected<bool, std::string> make_directory(const std::string& path) {
  auto descriptor = owner_only_descriptor();
  if (!descriptor) return std::unexpected(descriptor.error());
  // `attributes` only points to the descriptor, so `descriptor` must outlive the
  // `CreateDirectoryW` call.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor->get(), FALSE};
  if (CreateDirectoryW(native(path).c_str(), &attributes)) return true;
  // Read at once, before another system call can replace it.
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) return false;
  return os_failure("Cannot create the folder", path, error);
}

std::expected<void, std::string> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  // Sharing mode 0 keeps others from opening the file while it is being written, and `CREATE_NEW`
  // fails if the name exists.
  UniqueFile file(CreateFileW(native(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
  if (!file) return os_failure("Cannot create the file", path, GetLastError());
  std::size_t done = 0;
  while (done < bytes.size()) {
    // `WriteFile` takes a 32-bit count, so the data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes pieces of 1, 1 and 0.5 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) {
      return os_failure("Cannot write the file", path, GetLastError());
    }
    done += written;
  }
  // Closed by hand so that a failing close is reported; `release` keeps the owner from closing the
  // handle again. The write handle must be gone before `hold_file` can open the file.
  if (!CloseHandle(file.release())) return os_failure("Cannot write the file", path, GetLastError());
  return {};
}

std::expected<std::vector<FolderEntry>, std::string> list_folder(const std::string& path) {
  WIN32_FIND_DATAW data{};
  const FindHandle find(FindFirstFileW(native(join_path(path, "*")).c_str(), &data));
  if (!find) return os_failure("Cannot list the folder", path, GetLastError());
  std::vector<FolderEntry> out;
  // `FindFirstFileW` has already delivered the first entry, so the body runs before the first
  // `FindNextFileW`.
  do {
    const std::string name = from_wide(data.cFileName);
    if (name != "." && name != "..") {
      out.push_back({name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    }
  } while (FindNextFileW(find.get(), &data));
  // `FindNextFileW` returns zero both at the end and on failure; only the last error tells a
  // complete listing from a broken one.
  if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
    return os_failure("Cannot list the folder", path, error);
  }
  return out;
}

std::expected<void, std::string> system_random(std::span<std::uint8_t> out) {
  // The null algorithm handle is valid only together with this flag. The call fills the whole
  // buffer or fails, so no loop is needed.
  const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) return std::unexpected(std::string("Cannot draw random bytes."));
  return {};
}

std::optional<std::string> environment_variable(const std::string& name) { return win32::environment_variable(name); }

}  // namespace quorvane::update::handoff
