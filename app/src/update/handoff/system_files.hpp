#pragma once
// The few file-system and environment calls the hand-off needs; one implementation per target.
// Paths are UTF-8 texts in the target's own form.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/handle.hpp"

namespace quorvane::update::handoff {

// The separator between path components on this target.
char path_separator();

// `folder` and `name` joined by one separator.
std::string join_path(std::string_view folder, std::string_view name);

// The current user's temporary folder.
std::expected<std::string, std::string> temp_folder();

// Creates a folder that only its owner can use (mode 0700; on Windows a protected ACL that grants
// the current user alone); false when the name already exists.
std::expected<bool, std::string> make_directory(const std::string& path);

// Creates a new file holding exactly `bytes`; fails if the name exists.
std::expected<void, std::string> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes);

// An open handle on a file. On Windows others may read the file through their own handles, but
// nobody can write, rename or delete it while the handle lives; Linux has no such lock, so there it
// only keeps the file open.
class HeldFile {
 public:
  HeldFile() = default;

  // Reads the whole file through the handle: true when it holds exactly `bytes`.
  bool holds_exactly(std::span<const std::uint8_t> bytes) const;

 private:
  friend std::expected<HeldFile, std::string> hold_file(const std::string& path);
  static void close(std::intptr_t native);
  explicit HeldFile(std::intptr_t native) : native_(native) {}
  Unique<std::intptr_t, close, -1> native_;  // the HANDLE or the descriptor
};

// Opens `path` as a HeldFile.
std::expected<HeldFile, std::string> hold_file(const std::string& path);

struct FolderEntry {
  std::string name;
  bool is_directory = false;
};

// The entries of a folder in the order the system lists them, without "." and "..".
std::expected<std::vector<FolderEntry>, std::string> list_folder(const std::string& path);

// Fills `out` from the system's cryptographically secure random source.
std::expected<void, std::string> system_random(std::span<std::uint8_t> out);

std::optional<std::string> environment_variable(const std::string& name);

}  // namespace quorvane::update::handoff
