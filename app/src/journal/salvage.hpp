#pragma once
// A damaged journal database: what is wrong with it, moving it aside, and reading back what can
// still be read from the copy kept aside.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace quorvane::journal {

// The checksum kept beside each record (FNV-1a, 64 bits), which finds a record whose bytes changed
// on the disk where SQLite's own checks do not look.
std::int64_t record_checksum(std::string_view record);

// Nothing when the open database is whole: its structure, its schema and every record's checksum.
std::optional<std::string> find_damage(sqlite3* db);

// Renames the database and its companion files to "<name>.damaged-<UTC time>"; the new name.
std::expected<std::filesystem::path, std::string> set_aside(const std::filesystem::path& database);

struct SavedRecord {
  std::string origin;
  std::string stream;
  std::int64_t seq = 0;
  std::string record;
  std::string appended_at;
};

struct Salvaged {
  std::vector<SavedRecord> records;
  std::map<std::pair<std::string, std::string>, std::int64_t> last_seq;  // per origin and stream
  bool lost_unknown = false;
  bool marks_read = false;  // every high-water mark was read
};

// Every record of the database at `path` whose row and checksum can be read; the original file is
// not touched (a copy is read).
Salvaged salvage(const std::filesystem::path& path);

}  // namespace quorvane::journal
