#include "update/handoff/updater_folder.hpp"

#include <array>

#include "update/handoff/system_files.hpp"

namespace quorvane::update::handoff {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Every name has 62^6 possibilities; this many collisions in a row means the folder cannot be
// created for another reason that the system reports as "exists".
constexpr int max_attempts = 1000;

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '+';
}

}  // namespace

std::expected<void, std::string> check_name_part(std::string_view what, std::string_view text) {
  bool valid = !text.empty() && text.find("..") == std::string_view::npos && text.front() != '.';
  for (const char c : text) valid = valid && is_name_character(c);
  if (!valid) return std::unexpected("The " + std::string(what) + " cannot be part of a file name: " + std::string(text) + ".");
  return {};
}

std::expected<std::string, std::string> random_suffix(const RandomSource& random) {
  std::string out;
  std::array<std::uint8_t, 16> bytes{};
  while (out.size() < 6) {
    if (auto drawn = random(bytes); !drawn) return std::unexpected(drawn.error());
    for (const std::uint8_t b : bytes) {
      // 248 is the largest multiple of 62 that fits a byte: higher values would favour some characters.
      if (b < 248 && out.size() < 6) out.push_back(alphabet[b % alphabet.size()]);
    }
  }
  return out;
}

std::string updater_folder_name(std::string_view package_name, std::string_view version, std::string_view suffix) {
  return std::string(package_name) + "-" + std::string(version) + "-updater-" + std::string(suffix);
}

std::string installer_file_name(std::string_view package_name, std::string_view version, PackageKind kind) {
  std::string_view extension = ".exe";
  if (kind == PackageKind::msi) extension = ".msi";
  if (kind == PackageKind::debian) extension = ".deb";
  return std::string(package_name) + "-" + std::string(version) + "-installer" + std::string(extension);
}

std::expected<std::string, std::string> create_updater_folder(const std::string& parent,
                                                              std::string_view package_name,
                                                              std::string_view version,
                                                              const RandomSource& random) {
  for (int attempt = 0; attempt < max_attempts; ++attempt) {
    auto suffix = random_suffix(random);
    if (!suffix) return std::unexpected(suffix.error());
    const std::string path = join_path(parent, updater_folder_name(package_name, version, *suffix));
    auto created = make_directory(path);
    if (!created) return std::unexpected(created.error());
    if (*created) return path;
  }
  return std::unexpected("Cannot create the update folder in " + parent + ": every name drawn exists.");
}

}  // namespace quorvane::update::handoff
