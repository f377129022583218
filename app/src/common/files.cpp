#include "common/files.hpp"

#include <fstream>
#include <system_error>

namespace quorvane {

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > limit) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  const auto aside = std::filesystem::path(path).concat(".new");
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush())
      return std::unexpected("the file " + path.string() + " cannot be written");
  }
  std::filesystem::rename(aside, path, error);
  if (error) {
    std::filesystem::remove(aside, error);
    return std::unexpected("the file " + path.string() + " cannot be replaced");
  }
  return {};
}

std::expected<void, std::string> copy_file_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Not copy_file's overwrite_existing: MinGW's standard library refuses it for an existing file.
  std::error_code error;
  if (!std::filesystem::is_regular_file(from, error)) return std::unexpected(from.string() + " is not there to copy");
  const auto aside = std::filesystem::path(to).concat(".old");
  std::filesystem::remove(aside, error);
  if (std::filesystem::exists(to, error) && !std::filesystem::remove(to, error)) {
    std::filesystem::rename(to, aside, error);
    if (error) return std::unexpected(to.string() + " cannot be replaced: " + error.message());
  }
  if (!std::filesystem::copy_file(from, to, error))
    return std::unexpected(from.string() + " cannot be copied to " + to.string() + ": " + error.message());
  return {};
}

}  // namespace quorvane
