#include "update/way_back/shelf.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include <sodium.h>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/sha256.hpp"
#include "update/client/minisign.hpp"
#include "update/client/updater.hpp"
#include "update/client/version.hpp"
#include "update/way_back/reverted.hpp"
#include "update/way_back/trial_record.hpp"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

namespace quorvane::update {
namespace {

constexpr const char* signature_file = "package.minisig";
constexpr const char* digest_file = "package.sha256";
constexpr std::uintmax_t largest_package = 1024ull * 1024 * 1024;

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:\0", 0, 4) == std::string_view::npos &&
         name != signature_file && name != digest_file;
}

std::string encode_base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

}  // namespace

std::expected<void, std::string> restrict_to_owner(const std::filesystem::path& path) {
#ifdef _WIN32
  // A protected list with the current user alone: nothing inherited from the folders above.
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::unexpected("no process token");
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool have_user = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!have_user) return std::unexpected("the current user is unknown");
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  PACL acl = nullptr;
  if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return std::unexpected("no access list");
  std::wstring name = path.wstring();
  const DWORD result = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, acl, nullptr);
  LocalFree(acl);
  if (result != ERROR_SUCCESS) return std::unexpected("the access list of " + path.string() + " cannot be set");
#else
  const bool folder = std::filesystem::is_directory(path);
  if (::chmod(path.c_str(), folder ? 0700 : 0600) != 0)
    return std::unexpected("the permissions of " + path.string() + " cannot be set");
#endif
  return {};
}

std::expected<ShelvedPackage, std::string> PackageShelf::keep_signed(std::string_view version,
                                                                    std::string_view file_name,
                                                                    std::span<const std::uint8_t> bytes,
                                                                    std::string_view minisig_base64,
                                                                    std::string_view running) const {
  return keep(version, file_name, bytes, std::string(minisig_base64), running);
}

std::expected<ShelvedPackage, std::string> PackageShelf::keep_hand_run(std::string_view version,
                                                                      const std::filesystem::path& setup) const {
  std::error_code error;
  const auto size = std::filesystem::file_size(setup, error);
  if (error || size > largest_package) return std::unexpected("the setup program " + setup.string() + " cannot be read");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::ifstream in(setup, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    return std::unexpected("the setup program " + setup.string() + " cannot be read");
  return keep(version, setup.filename().string(), bytes, std::nullopt, version);
}

std::expected<ShelvedPackage, std::string> PackageShelf::keep(std::string_view version, std::string_view file_name,
                                                              std::span<const std::uint8_t> bytes,
                                                              std::optional<std::string> minisig_base64,
                                                              std::string_view running) const {
  if (!parse_version(version)) return std::unexpected("\"" + std::string(version) + "\" is no version");
  if (!plain_name(file_name)) return std::unexpected("\"" + std::string(file_name) + "\" is no plain file name");
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return std::unexpected("the folder " + folder_.string() + " cannot be made");
  if (auto owned = restrict_to_owner(folder_); !owned) return std::unexpected(owned.error());
  const auto place = folder_ / std::string(version);
  std::filesystem::remove_all(place, error);
  std::filesystem::create_directories(place, error);
  if (error) return std::unexpected("the folder " + place.string() + " cannot be made");
  ShelvedPackage kept{std::string(version), place / std::string(file_name), std::move(minisig_base64), std::nullopt};
  {
    std::ofstream out(kept.package, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())) ||
        !out.flush()) {
      std::filesystem::remove_all(place, error);
      return std::unexpected("the package cannot be kept in " + place.string());
    }
  }
  // The signature or digest goes last: without it nothing counts as kept.
  std::expected<void, std::string> written;
  if (kept.minisig_base64) {
    auto text = decode_base64(*kept.minisig_base64);
    if (!text) {
      std::filesystem::remove_all(place, error);
      return std::unexpected("the package's signature is not Base64");
    }
    written = write_file_atomically(place / signature_file, std::string(text->begin(), text->end()));
  } else {
    kept.sha256_hex = sha256_hex(bytes);
    written = write_file_atomically(place / digest_file, *kept.sha256_hex + "\n");
  }
  if (!written) {
    std::filesystem::remove_all(place, error);
    return std::unexpected(written.error());
  }
  prune(running, version);
  return kept;
}

std::vector<std::string> PackageShelf::versions() const {
  std::vector<Version> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_directory(error)) continue;
    if (auto version = parse_version(it->path().filename().string()); version && version->text() == it->path().filename().string())
      found.push_back(std::move(*version));
  }
  std::sort(found.begin(), found.end(),
            [](const Version& a, const Version& b) { return compare_versions(a, b) == std::strong_ordering::greater; });
  std::vector<std::string> out;
  for (const auto& version : found) out.push_back(version.text());
  return out;
}

void PackageShelf::prune(std::string_view running, std::string_view kept) const {
  const auto all = versions();
  const auto staying = versions_to_keep(all, running, kept, RevertFile(data_folder_).load());
  std::error_code error;
  for (const auto& version : all)
    if (std::find(staying.begin(), staying.end(), version) == staying.end())
      std::filesystem::remove_all(folder_ / version, error);
}

std::vector<std::string> versions_to_keep(std::span<const std::string> on_shelf, std::string_view running,
                                          std::string_view kept, const RevertRecord& reverted) {
  std::vector<std::string> staying;
  bool other_stays = false;
  for (const auto& version : on_shelf) {
    if (reverted.refuses(version)) continue;
    const bool newest_other = kept == running && version != running && !other_stays;
    if (version != running && version != kept && !newest_other) continue;
    staying.push_back(version);
    other_stays = other_stays || version != running;
  }
  return staying;
}

std::optional<ShelvedPackage> PackageShelf::find(std::string_view version) const {
  const auto place = folder_ / std::string(version);
  std::error_code error;
  if (!parse_version(version) || !std::filesystem::is_directory(place, error)) return std::nullopt;
  ShelvedPackage kept{std::string(version), {}, std::nullopt, std::nullopt};
  for (std::filesystem::directory_iterator it(place, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name == signature_file) {
      if (auto text = read_small_file(it->path(), 64 * 1024))
        kept.minisig_base64 = encode_base64(*text);
    } else if (name == digest_file) {
      if (auto text = read_small_file(it->path(), 1024)) {
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
        kept.sha256_hex = *text;
      }
    } else if (it->is_regular_file(error) && !name.ends_with(".new")) {
      if (!kept.package.empty()) return std::nullopt;  // one package per version
      kept.package = it->path();
    }
  }
  if (kept.package.empty() || (!kept.minisig_base64 && !kept.sha256_hex)) return std::nullopt;
  return kept;
}

std::expected<void, std::string> verify_shelved(const ShelvedPackage& package, std::string_view pubkey_base64,
                                                bool require_signed_version) {
  std::error_code error;
  const auto size = std::filesystem::file_size(package.package, error);
  if (error || size > largest_package) return std::unexpected("the kept package " + package.package.string() + " cannot be read");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::ifstream in(package.package, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    return std::unexpected("the kept package " + package.package.string() + " cannot be read");
  if (package.minisig_base64) {
    auto key = read_public_key(pubkey_base64);
    if (!key) return std::unexpected(key.error());
    auto signature = read_signature(*package.minisig_base64);
    if (!signature) return std::unexpected(signature.error());
    if (auto ok = verify(bytes, *key, *signature); !ok) return ok;
    return check_signed_version(*signature, package.version,
                                require_signed_version ? UnversionedPackages::refused : UnversionedPackages::accepted);
  }
  if (!package.sha256_hex) return std::unexpected("the kept package has neither signature nor digest");
  if (sha256_hex(bytes) != *package.sha256_hex)
    return std::unexpected("the kept package's SHA-256 is not the one recorded when it was installed");
  return {};
}

}  // namespace quorvane::update
