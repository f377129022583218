#include "update/client/install_id.hpp"

#include <algorithm>

#include <sodium.h>

#include "common/files.hpp"
#include "common/hex.hpp"

namespace quorvane::update {
namespace {

std::optional<InstallId> parse(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const auto bytes = bytes_of_hex(text);
  InstallId id{};
  if (!bytes || bytes->size() != id.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), id.begin());
  return id;
}

}  // namespace

std::expected<InstallId, std::string> load_or_create_install_id(const std::filesystem::path& folder) {
  const auto path = folder / install_id_file_name;
  if (const auto text = read_small_file(path, 1024)) {
    if (auto id = parse(*text)) return *id;
  }
  if (sodium_init() < 0) return std::unexpected("the secure random source cannot be used");
  InstallId id{};
  randombytes_buf(id.data(), id.size());
  // Written aside and renamed, so a till switched off mid-write never keeps half an id.
  if (auto written = write_file_atomically(path, hex_text(id) + "\n"); !written)
    return std::unexpected("the install id cannot be kept in " + folder.string());
  return id;
}

}  // namespace quorvane::update
