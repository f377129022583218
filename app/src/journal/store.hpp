#pragma once
// The journal's store: one SQLite database (WAL, synchronous=FULL) in a folder of its own, holding
// per origin and stream the records a page has not yet sent, each under a seq that is never given
// twice. Not thread-safe: the Journal owns it and serialises every call.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/handle.hpp"

struct sqlite3;

namespace quorvane::journal {

void close_database(sqlite3* db);
using Database = Unique<sqlite3*, close_database>;

struct AppendRequest {
  std::string origin;  // whose record, e.g. "https://shop.example"
  std::string stream;
  std::string record;  // the record as JSON text
};
using AppendResult = std::expected<std::uint64_t, std::string>;  // the seq, or the error text

// What start-up found when the database was damaged: it was kept aside under `kept_as`.
struct Damage {
  std::filesystem::path kept_as;
  std::uint64_t recovered = 0;
  bool lost_unknown = false;  // some of it could not be read, so records may be missing
};

struct StreamStats {
  std::string stream;
  std::uint64_t pending = 0;
  std::string oldest_at;
  std::uint64_t bytes = 0;
};

inline constexpr const char* database_name = "journal.sqlite3";
inline constexpr const char* floors_name = "seq-floors.json";
// How far ahead of the seq being given the floor is moved: one durable file write per this many
// appends of a stream.
inline constexpr std::int64_t floor_step = 1024;

class Store {
 public:
  // Opens (or creates) the database in `folder`. A database that cannot be read whole is renamed
  // aside with the time in its name and a new one starts with what could be read from it.
  static std::expected<Store, std::string> open(const std::filesystem::path& folder, std::uint64_t capacity_bytes);

  // Keeps every request that fits in one transaction and one sync; the results are in the order of
  // the requests. A request past its origin's capacity fails alone; a failed write fails them all
  // and keeps nothing of them.
  std::vector<AppendResult> append(std::span<const AppendRequest> requests);
  // [{seq, record, appended_at}] after `after_seq`, in order, at most `limit`.
  std::expected<nlohmann::json, std::string> pending(const std::string& origin, const std::string& stream,
                                                     std::uint64_t after_seq, std::uint64_t limit);
  // Removes the records through `through_seq`; how many were removed.
  std::expected<std::uint64_t, std::string> ack(const std::string& origin, const std::string& stream,
                                                std::uint64_t through_seq);
  std::expected<std::vector<StreamStats>, std::string> stats(const std::string& origin);

  const std::optional<Damage>& damage() const { return damage_; }
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t bytes(const std::string& origin) const;
  std::uint64_t pending_count(const std::string& origin) const;
  std::uint64_t pending_total() const;
  std::vector<std::string> origins() const;  // those with records pending
  // How many write transactions were committed (each one sync of the write-ahead log).
  std::uint64_t syncs() const { return syncs_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Store() = default;
  std::expected<void, std::string> load_totals();

  struct Totals {
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
  };
  Database db_;
  std::filesystem::path path_;
  std::uint64_t capacity_ = 0;
  std::uint64_t syncs_ = 0;
  std::map<std::string, Totals> totals_;  // per origin
  // Per origin and stream, a seq above every seq given, kept in a file beside the database, so a
  // database lost with its high-water marks still never gives a seq twice.
  std::map<std::pair<std::string, std::string>, std::int64_t> floors_;
  std::optional<Damage> damage_;
};

}  // namespace quorvane::journal
