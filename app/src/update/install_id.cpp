#include "update/install_id.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <sodium.h>

namespace quorvane::update {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

std::optional<InstallId> parse(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (text.size() != 32) return std::nullopt;
  InstallId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    int value = 0;
    for (const char c : text.substr(i * 2, 2)) {
      const char* at = std::char_traits<char>::find(hex_digits, 16, c);
      if (at == nullptr) return std::nullopt;
      value = value * 16 + static_cast<int>(at - hex_digits);
    }
    id[i] = static_cast<std::uint8_t>(value);
  }
  return id;
}

}  // namespace

std::expected<InstallId, std::string> load_or_create_install_id(const std::filesystem::path& folder) {
  const auto path = folder / install_id_file_name;
  if (std::ifstream in(path, std::ios::binary); in) {
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto id = parse(text)) return *id;
  }
  if (sodium_init() < 0) return std::unexpected("the secure random source cannot be used");
  InstallId id{};
  randombytes_buf(id.data(), id.size());
  std::string text;
  for (const auto byte : id) {
    text += hex_digits[byte >> 4];
    text += hex_digits[byte & 15];
  }
  text += '\n';

  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // Written aside and renamed, so a till switched off mid-write never keeps half an id.
  const auto aside = folder / (std::string(install_id_file_name) + ".new");
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) return std::unexpected("the install id cannot be kept in " + folder.string());
  }
  std::filesystem::rename(aside, path, error);
  if (error) return std::unexpected("the install id cannot be kept in " + folder.string() + ": " + error.message());
  return id;
}

}  // namespace quorvane::update
