#include "journal/salvage.hpp"

#include <chrono>
#include <cstring>
#include <fstream>

#include "journal/clock_text.hpp"

#include "journal/sqlite.hpp"
#include "journal/store.hpp"

namespace quorvane::journal {
namespace {

const char* const companions[] = {"", "-wal", "-shm"};

std::filesystem::path with_suffix(std::filesystem::path path, std::string_view suffix) {
  return path.concat(std::string(suffix));
}

// A database cut short still says in its header how many pages it had, and SQLite then reads none
// of it; the copy's header is made to say how many pages are there, so the pages before the cut
// can be read.
void fit_header_to_file(const std::filesystem::path& copy) {
  std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
  unsigned char header[100];
  if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return;
  if (std::memcmp(header, "SQLite format 3", 16) != 0) return;
  const std::uint32_t page_size = header[16] == 0 && header[17] == 1 ? 65536u : (header[16] << 8 | header[17]);
  if (page_size < 512) return;
  std::error_code error;
  const auto size = std::filesystem::file_size(copy, error);
  if (error) return;
  const auto pages = static_cast<std::uint32_t>(size / page_size);
  const std::uint32_t said = std::uint32_t(header[28]) << 24 | std::uint32_t(header[29]) << 16 |
                             std::uint32_t(header[30]) << 8 | header[31];
  if (said <= pages) return;
  const unsigned char fixed[4] = {static_cast<unsigned char>(pages >> 24), static_cast<unsigned char>(pages >> 16),
                                  static_cast<unsigned char>(pages >> 8), static_cast<unsigned char>(pages)};
  file.seekp(28);
  file.write(reinterpret_cast<const char*>(fixed), sizeof fixed);
}

}  // namespace

std::int64_t record_checksum(std::string_view record) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : record) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return static_cast<std::int64_t>(hash);
}

std::optional<std::string> find_damage(sqlite3* db) {
  auto check = sqlite::prepare(db, "PRAGMA quick_check");
  if (!check) return check.error();
  std::string problems;
  int step;
  while ((step = sqlite3_step(check->get())) == SQLITE_ROW) {
    const auto line = sqlite::column_text(check->get(), 0);
    if (line != "ok") problems += (problems.empty() ? "" : "; ") + line;
  }
  if (step != SQLITE_DONE) return sqlite::error_of(db);
  if (!problems.empty()) return problems;

  auto version = sqlite::prepare(db, "PRAGMA user_version");
  if (!version || sqlite3_step(version->get()) != SQLITE_ROW) return "its schema cannot be read";
  const auto schema = sqlite3_column_int64(version->get(), 0);
  if (schema == 0) {
    // A database cut short while it was being made holds nothing yet.
    auto tables = sqlite::prepare(db, "SELECT count(*) FROM sqlite_master");
    if (!tables || sqlite3_step(tables->get()) != SQLITE_ROW) return "its tables cannot be listed";
    if (sqlite3_column_int64(tables->get(), 0) == 0) return std::nullopt;
    return "it is not a journal";
  }
  if (schema != 1) return "it has the unknown schema " + std::to_string(schema);

  auto records = sqlite::prepare(db, "SELECT record, checksum FROM records");
  if (!records) return records.error();
  std::int64_t bad = 0;
  while ((step = sqlite3_step(records->get())) == SQLITE_ROW) {
    const auto* text = static_cast<const char*>(sqlite3_column_blob(records->get(), 0));
    const std::string_view record(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(records->get(), 0)));
    if (record_checksum(record) != sqlite3_column_int64(records->get(), 1)) ++bad;
  }
  if (step != SQLITE_DONE) return sqlite::error_of(db);
  if (bad > 0) return std::to_string(bad) + " records do not match their checksums";
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> set_aside(const std::filesystem::path& database) {
  const auto stamp = ".damaged-" + compact_utc(std::chrono::system_clock::now());
  auto kept = with_suffix(database, stamp);
  for (int n = 2; std::filesystem::exists(kept); ++n) kept = with_suffix(database, stamp + "-" + std::to_string(n));
  for (const char* companion : companions) {
    const auto from = with_suffix(database, companion);
    std::error_code error;
    if (!std::filesystem::exists(from, error)) continue;
    std::filesystem::rename(from, with_suffix(kept, companion), error);
    if (error) return std::unexpected("cannot rename " + sqlite::file_name(from) + ": " + error.message());
  }
  return kept;
}

Salvaged salvage(const std::filesystem::path& path) {
  Salvaged out;
  // SQLite may write to a database it reads (its write-ahead log is folded in when the last
  // reader closes), so it reads a copy and the file kept aside stays as it was found.
  const auto copy = with_suffix(path, ".reading");
  std::error_code error;
  for (const char* companion : companions) {
    std::filesystem::remove(with_suffix(copy, companion), error);
    if (std::filesystem::exists(with_suffix(path, companion), error))
      std::filesystem::copy_file(with_suffix(path, companion), with_suffix(copy, companion), error);
  }
  fit_header_to_file(copy);
  {
    Database db;
    if (sqlite3_open_v2(sqlite::file_name(copy).c_str(), db.put(), SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      out.lost_unknown = true;
    } else {
      if (auto streams = sqlite::prepare(db.get(), "SELECT origin, stream, last_seq FROM streams")) {
        int step;
        while ((step = sqlite3_step(streams->get())) == SQLITE_ROW)
          out.last_seq[{sqlite::column_text(streams->get(), 0), sqlite::column_text(streams->get(), 1)}] =
              sqlite3_column_int64(streams->get(), 2);
        if (step != SQLITE_DONE) out.lost_unknown = true;
        out.marks_read = step == SQLITE_DONE;
      } else {
        out.lost_unknown = true;
      }
      // Row by row in rowid order; past a row that cannot be read, the scan starts again after it.
      std::int64_t last = 0;
      int failures = 0;
      for (bool more = true; more && failures < 10000;) {
        auto rows = sqlite::prepare(db.get(),
                                    "SELECT id, origin, stream, seq, record, appended_at, checksum FROM records "
                                    "WHERE id > ? ORDER BY id");
        if (!rows) {
          out.lost_unknown = true;
          break;
        }
        sqlite::bind(rows->get(), 1, last);
        int step;
        while ((step = sqlite3_step(rows->get())) == SQLITE_ROW) {
          auto* s = rows->get();
          last = sqlite3_column_int64(s, 0);
          SavedRecord record{sqlite::column_text(s, 1), sqlite::column_text(s, 2), sqlite3_column_int64(s, 3),
                             sqlite::column_text(s, 4), sqlite::column_text(s, 5)};
          if (record_checksum(record.record) != sqlite3_column_int64(s, 6)) {
            out.lost_unknown = true;
            continue;
          }
          out.records.push_back(std::move(record));
        }
        if (step == SQLITE_DONE) {
          more = false;
        } else {
          out.lost_unknown = true;
          ++failures;
          ++last;
        }
      }
      if (failures >= 10000) out.lost_unknown = true;
    }
  }
  for (const char* companion : companions) std::filesystem::remove(with_suffix(copy, companion), error);
  return out;
}

}  // namespace quorvane::journal
