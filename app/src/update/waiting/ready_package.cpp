#include "update/waiting/ready_package.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "update/client/rollout.hpp"
#include "common/files.hpp"

namespace quorvane::update {
namespace {

constexpr const char* package_file = "package";
constexpr const char* about_file = "package.json";

std::optional<std::string> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

nlohmann::json description(const ReadyPackage& package) {
  nlohmann::json about{{"version", package.version}, {"notes", package.notes ? nlohmann::json(*package.notes) : nullptr},
                       {"url", package.url}, {"signature", package.signature}, {"size", package.bytes.size()},
                       {"install_within_minutes", package.install_within.count()}};
  if (package.ready_at)
    about["ready_at"] = std::chrono::duration_cast<std::chrono::seconds>(package.ready_at->time_since_epoch()).count();
  return about;
}

bool write_all(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  return out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size)) && out.flush();
}

}  // namespace

std::expected<void, std::string> ReadyPackageStore::keep(const ReadyPackage& package) const {
  discard();
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return std::unexpected("the folder " + folder_.string() + " cannot be made: " + error.message());
  // The description goes last: without it nothing counts as kept, so a half-written package never does.
  const std::string text = description(package).dump();
  if (!write_all(folder_ / package_file, package.bytes.data(), package.bytes.size()) ||
      !write_all(folder_ / about_file, text.data(), text.size())) {
    discard();
    return std::unexpected("the package cannot be kept in " + folder_.string());
  }
  return {};
}

std::optional<ReadyPackage> ReadyPackageStore::load() const {
  const auto about_text = read_all(folder_ / about_file);
  if (!about_text) return std::nullopt;
  const auto about = nlohmann::json::parse(*about_text, nullptr, false);
  if (!about.is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = about.find(key);
    if (it == about.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text("version"), url = text("url"), signature = text("signature");
  const auto size = about.find("size");
  if (!version || !url || !signature || size == about.end() || !size->is_number_unsigned()) return std::nullopt;
  auto bytes = read_all(folder_ / package_file);
  if (!bytes || bytes->size() != size->get<std::uint64_t>()) return std::nullopt;
  ReadyPackage kept{std::move(*version), text("notes"), std::move(*url), std::move(*signature),
                   std::vector<std::uint8_t>(bytes->begin(), bytes->end())};
  if (const auto ready_at = about.find("ready_at"); ready_at != about.end() && ready_at->is_number_integer())
    kept.ready_at = std::chrono::system_clock::time_point(std::chrono::seconds(ready_at->get<std::int64_t>()));
  if (const auto within = about.find("install_within_minutes");
      within != about.end() && within->is_number_unsigned() && within->get<std::uint64_t>() <= static_cast<std::uint64_t>(max_defer_hours * 60))
    kept.install_within = std::chrono::minutes(within->get<std::uint64_t>());
  return kept;
}

std::expected<void, std::string> ReadyPackageStore::note_ready_at(std::chrono::system_clock::time_point ready_at) const {
  const auto about_text = read_all(folder_ / about_file);
  auto about = about_text ? nlohmann::json::parse(*about_text, nullptr, false) : nlohmann::json();
  if (!about.is_object()) return std::unexpected("no package is kept in " + folder_.string());
  about["ready_at"] = std::chrono::duration_cast<std::chrono::seconds>(ready_at.time_since_epoch()).count();
  // Replaced whole or not at all: a torn description would lose the package.
  return write_file_atomically(folder_ / about_file, about.dump());
}

void ReadyPackageStore::discard() const {
  std::error_code error;
  std::filesystem::remove(folder_ / about_file, error);
  std::filesystem::remove(folder_ / package_file, error);
}

}  // namespace quorvane::update
