// Reads and sets the security of a folder for the setup program's tests, through the same calls
// Windows programs use:
//   folder_security show PATH        prints "user <SID>", "owner <SID>" and "dacl <SDDL>"
//   folder_security set PATH SDDL    gives PATH the owner and access list of the SDDL text
// Exits 0 on success, otherwise prints the failing call and its error.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>

namespace {

int fail(const char* what, DWORD error) {
  std::fprintf(stderr, "%s failed: %lu\n", what, static_cast<unsigned long>(error));
  return 1;
}

std::string narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = narrow(text);
  LocalFree(text);
  return out;
}

int show(const wchar_t* path) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail("OpenProcessToken", GetLastError());
  alignas(TOKEN_USER) unsigned char user[512];
  DWORD size = 0;
  const BOOL have_user = GetTokenInformation(token, TokenUser, user, sizeof user, &size);
  CloseHandle(token);
  if (!have_user) return fail("GetTokenInformation", GetLastError());
  std::printf("user %s\n", sid_text(reinterpret_cast<TOKEN_USER*>(user)->User.Sid).c_str());

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, nullptr, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) return fail("GetNamedSecurityInfoW", read);
  std::printf("owner %s\n", owner ? sid_text(owner).c_str() : "none");
  LPWSTR dacl = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                            &dacl, nullptr))
    return fail("ConvertSecurityDescriptorToStringSecurityDescriptorW", GetLastError());
  std::printf("dacl %s\n", narrow(dacl).c_str());
  LocalFree(dacl);
  LocalFree(descriptor);
  return 0;
}

int set(const wchar_t* path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
    return fail("ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError());
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  SECURITY_INFORMATION what = 0;
  if (owner) what |= OWNER_SECURITY_INFORMATION;
  if (present) what |= DACL_SECURITY_INFORMATION;
  const DWORD written = SetNamedSecurityInfoW(const_cast<wchar_t*>(path), SE_FILE_OBJECT, what, owner, nullptr,
                                              present ? dacl : nullptr, nullptr);
  LocalFree(descriptor);
  return written == ERROR_SUCCESS ? 0 : fail("SetNamedSecurityInfoW", written);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"show") return show(argv[2]);
  if (argc == 4 && std::wstring(argv[1]) == L"set") return set(argv[2], argv[3]);
  std::fprintf(stderr, "usage: folder_security show PATH | set PATH SDDL\n");
  return 2;
}
