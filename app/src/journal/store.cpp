#include "journal/store.hpp"

#include <chrono>

#include "common/files.hpp"
#include "common/log.hpp"
#include "journal/clock_text.hpp"
#include "journal/folder.hpp"
#include "journal/limits.hpp"
#include "journal/salvage.hpp"
#include "journal/sqlite.hpp"

namespace quorvane::journal {

void close_database(sqlite3* db) { sqlite3_close_v2(db); }

namespace {

constexpr std::string_view area = "journal";

// Every record is kept under (origin, stream, seq); `streams` holds the highest seq each stream
// ever gave, so removing records never lets a seq be given again.
constexpr const char* schema = R"(
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS streams(
  origin TEXT NOT NULL, stream TEXT NOT NULL, last_seq INTEGER NOT NULL,
  PRIMARY KEY(origin, stream));
CREATE TABLE IF NOT EXISTS records(
  id INTEGER PRIMARY KEY, origin TEXT NOT NULL, stream TEXT NOT NULL, seq INTEGER NOT NULL,
  record BLOB NOT NULL, bytes INTEGER NOT NULL, appended_at TEXT NOT NULL, checksum INTEGER NOT NULL,
  UNIQUE(origin, stream, seq));
PRAGMA user_version = 1;
COMMIT;
)";

std::expected<Database, std::string> open_database(const std::filesystem::path& path) {
  Database db;
  const int opened = sqlite3_open_v2(sqlite::file_name(path).c_str(), db.put(),
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (opened != SQLITE_OK) return std::unexpected("cannot open " + sqlite::file_name(path) + ": " + sqlite::error_of(db.get()));
  sqlite3_extended_result_codes(db.get(), 1);
  // Another thread of the program may hold the database only for a moment.
  sqlite3_busy_timeout(db.get(), 5000);
  return db;
}

std::expected<void, std::string> set_modes(sqlite3* db) {
  auto mode = sqlite::prepare(db, "PRAGMA journal_mode=WAL");
  if (!mode) return std::unexpected(mode.error());
  if (sqlite3_step(mode->get()) != SQLITE_ROW || sqlite::column_text(mode->get(), 0) != "wal")
    return std::unexpected("the database cannot use a write-ahead log: " + sqlite::error_of(db));
  mode->reset();
  // Sent records are removed for good: their bytes are overwritten, not left in free pages.
  return sqlite::exec(db, "PRAGMA synchronous=FULL; PRAGMA secure_delete=ON;");
}

std::expected<void, std::string> configure(sqlite3* db) {
  if (auto set = set_modes(db); !set) return set;
  return sqlite::exec(db, schema);
}

// A new database holding what was read from the damaged one, high-water marks included.
std::expected<void, std::string> restore(sqlite3* db, const Salvaged& salvaged) {
  if (auto begun = sqlite::exec(db, "BEGIN IMMEDIATE"); !begun) return begun;
  auto fail = [db](std::string error) {
    (void)sqlite::exec(db, "ROLLBACK");
    return std::unexpected(std::move(error));
  };
  std::map<std::pair<std::string, std::string>, std::int64_t> last = salvaged.last_seq;
  auto insert = sqlite::prepare(db,
                                "INSERT OR IGNORE INTO records(origin, stream, seq, record, bytes, appended_at, checksum) "
                                "VALUES(?, ?, ?, ?, ?, ?, ?)");
  if (!insert) return fail(insert.error());
  for (const auto& r : salvaged.records) {
    auto* s = insert->get();
    sqlite3_reset(s);
    sqlite::bind(s, 1, r.origin);
    sqlite::bind(s, 2, r.stream);
    sqlite::bind(s, 3, r.seq);
    sqlite3_bind_blob(s, 4, r.record.data(), static_cast<int>(r.record.size()), SQLITE_TRANSIENT);
    sqlite::bind(s, 5, static_cast<std::int64_t>(r.record.size()));
    sqlite::bind(s, 6, r.appended_at);
    sqlite::bind(s, 7, record_checksum(r.record));
    if (sqlite3_step(s) != SQLITE_DONE) return fail(sqlite::error_of(db));
    auto& high = last[{r.origin, r.stream}];
    high = std::max(high, r.seq);
  }
  auto stream = sqlite::prepare(db, "INSERT OR REPLACE INTO streams(origin, stream, last_seq) VALUES(?, ?, ?)");
  if (!stream) return fail(stream.error());
  for (const auto& [key, seq] : last) {
    auto* s = stream->get();
    sqlite3_reset(s);
    sqlite::bind(s, 1, key.first);
    sqlite::bind(s, 2, key.second);
    sqlite::bind(s, 3, seq);
    if (sqlite3_step(s) != SQLITE_DONE) return fail(sqlite::error_of(db));
  }
  if (auto committed = sqlite::exec(db, "COMMIT"); !committed) return fail(committed.error());
  return {};
}

using Floors = std::map<std::pair<std::string, std::string>, std::int64_t>;

Floors read_floors(const std::filesystem::path& file) {
  Floors out;
  const auto text = read_small_file(file, 64 << 20);
  if (!text) return out;
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_array()) {
    log::warning(area, "the seq floors cannot be read; a damaged journal may give seqs again");
    return out;
  }
  for (const auto& entry : parsed)
    if (entry.is_array() && entry.size() == 3 && entry[0].is_string() && entry[1].is_string() && entry[2].is_number_integer())
      out[{entry[0].get<std::string>(), entry[1].get<std::string>()}] = entry[2].get<std::int64_t>();
  return out;
}

std::string floors_text(const Floors& floors) {
  auto out = nlohmann::json::array();
  for (const auto& [key, floor] : floors) out.push_back({key.first, key.second, floor});
  return out.dump();
}

}  // namespace

std::expected<Store, std::string> Store::open(const std::filesystem::path& folder, std::uint64_t capacity_bytes) {
  if (auto made = make_private_folder(folder); !made) return std::unexpected(made.error());
  Store store;
  store.path_ = folder / database_name;
  store.capacity_ = capacity_bytes;

  store.floors_ = read_floors(folder / floors_name);
  std::error_code error;
  if (std::filesystem::exists(store.path_, error)) {
    std::optional<std::string> problem;
    if (auto db = open_database(store.path_); !db) {
      problem = db.error();
    } else if (auto set = set_modes(db->get()); !set) {
      problem = set.error();
    } else if (problem = find_damage(db->get()); !problem) {
      // Only a database cut short while it was made lacks its schema; a whole one is not written
      // to at start-up, so a full disk still lets the journal be read.
      if (auto version = sqlite::prepare(db->get(), "PRAGMA user_version");
          version && sqlite3_step(version->get()) == SQLITE_ROW && sqlite3_column_int64(version->get(), 0) == 0) {
        version->reset();
        if (auto made = sqlite::exec(db->get(), schema); !made) return std::unexpected(made.error());
      }
      store.db_ = std::move(*db);
    }
    if (problem) {
      auto kept = set_aside(store.path_);
      if (!kept) return std::unexpected("the journal is damaged (" + *problem + ") and " + kept.error());
      auto salvaged = salvage(*kept);
      // What was lost may have held higher seqs than what was read: start above the floors.
      if (!salvaged.marks_read)
        for (const auto& [key, floor] : store.floors_) {
          auto& last = salvaged.last_seq[key];
          last = std::max(last, floor - 1);
        }
      log::error(area, "the journal database was damaged (" + *problem + "); it is kept as " + sqlite::file_name(*kept) +
                           " and a new one holds the " + std::to_string(salvaged.records.size()) +
                           " records that could be read" + (salvaged.lost_unknown ? ", others may be lost" : ""));
      auto db = open_database(store.path_);
      if (!db) return std::unexpected(db.error());
      if (auto set = configure(db->get()); !set) return std::unexpected(set.error());
      if (auto restored = restore(db->get(), salvaged); !restored) return std::unexpected(restored.error());
      store.db_ = std::move(*db);
      store.damage_ = Damage{*kept, salvaged.records.size(), salvaged.lost_unknown};
    }
  } else {
    auto db = open_database(store.path_);
    if (!db) return std::unexpected(db.error());
    if (auto set = configure(db->get()); !set) return std::unexpected(set.error());
    store.db_ = std::move(*db);
  }
  // The names of the database and its write-ahead log must survive a power cut like the records
  // in them (SQLite syncs the folder when it makes the log later).
  for (const char* suffix : {"", "-wal", "-shm"})
    if (auto file = std::filesystem::path(store.path_).concat(suffix); std::filesystem::exists(file, error))
      (void)make_private_file(file);
  if (auto synced = sync_folder(folder); !synced) return std::unexpected(synced.error());
  if (auto loaded = store.load_totals(); !loaded) return std::unexpected(loaded.error());
  return store;
}

std::expected<void, std::string> Store::load_totals() {
  auto totals = sqlite::prepare(db_.get(), "SELECT origin, count(*), sum(bytes) FROM records GROUP BY origin");
  if (!totals) return std::unexpected(totals.error());
  totals_.clear();
  int step;
  while ((step = sqlite3_step(totals->get())) == SQLITE_ROW)
    totals_[sqlite::column_text(totals->get(), 0)] = {
        static_cast<std::uint64_t>(sqlite3_column_int64(totals->get(), 1)),
        static_cast<std::uint64_t>(sqlite3_column_int64(totals->get(), 2))};
  if (step != SQLITE_DONE) return std::unexpected(sqlite::error_of(db_.get()));
  return {};
}

std::vector<AppendResult> Store::append(std::span<const AppendRequest> requests) {
  std::vector<AppendResult> results(requests.size(), std::unexpected(std::string()));
  auto* db = db_.get();
  auto fail_all = [&](const std::string& reason) {
    (void)sqlite::exec(db, "ROLLBACK");
    for (auto& result : results) result = std::unexpected(write_failed_text(reason));
    return results;
  };
  if (auto begun = sqlite::exec(db, "BEGIN IMMEDIATE"); !begun) return fail_all(begun.error());
  auto last = sqlite::prepare(db, "SELECT last_seq FROM streams WHERE origin = ? AND stream = ?");
  auto mark = sqlite::prepare(db, "INSERT OR REPLACE INTO streams(origin, stream, last_seq) VALUES(?, ?, ?)");
  auto insert = sqlite::prepare(db,
                                "INSERT INTO records(origin, stream, seq, record, bytes, appended_at, checksum) "
                                "VALUES(?, ?, ?, ?, ?, ?, ?)");
  if (!last || !mark || !insert) return fail_all(sqlite::error_of(db));

  std::map<std::string, Totals> added;
  Floors raised_floors;
  const std::string appended_at = rfc3339_utc(std::chrono::system_clock::now());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    const auto before = totals_.contains(request.origin) ? totals_.at(request.origin) : Totals{};
    auto& more = added[request.origin];
    if (before.bytes + more.bytes + request.record.size() > capacity_) {
      results[i] = std::unexpected(journal_full_text(before.records + more.records));
      continue;
    }
    auto* s = last->get();
    sqlite3_reset(s);
    sqlite::bind(s, 1, request.origin);
    sqlite::bind(s, 2, request.stream);
    std::int64_t seq = 1;
    const int step = sqlite3_step(s);
    if (step == SQLITE_ROW) seq = sqlite3_column_int64(s, 0) + 1;
    sqlite3_reset(s);
    if (step != SQLITE_ROW && step != SQLITE_DONE) return fail_all(sqlite::error_of(db));
    s = mark->get();
    sqlite3_reset(s);
    sqlite::bind(s, 1, request.origin);
    sqlite::bind(s, 2, request.stream);
    sqlite::bind(s, 3, seq);
    if (sqlite3_step(s) != SQLITE_DONE) return fail_all(sqlite::error_of(db));
    s = insert->get();
    sqlite3_reset(s);
    sqlite::bind(s, 1, request.origin);
    sqlite::bind(s, 2, request.stream);
    sqlite::bind(s, 3, seq);
    sqlite3_bind_blob(s, 4, request.record.data(), static_cast<int>(request.record.size()), SQLITE_STATIC);
    sqlite::bind(s, 5, static_cast<std::int64_t>(request.record.size()));
    sqlite::bind(s, 6, appended_at);
    sqlite::bind(s, 7, record_checksum(request.record));
    if (sqlite3_step(s) != SQLITE_DONE) return fail_all(sqlite::error_of(db));
    const std::pair key{request.origin, request.stream};
    if (const auto floor = floors_.find(key); floor == floors_.end() || seq >= floor->second)
      if (!raised_floors.contains(key) || seq >= raised_floors[key]) raised_floors[key] = seq + floor_step;
    results[i] = static_cast<std::uint64_t>(seq);
    more.records += 1;
    more.bytes += request.record.size();
  }
  if (!raised_floors.empty()) {
    auto floors = floors_;
    for (const auto& [key, floor] : raised_floors) floors[key] = floor;
    if (auto written = write_durably(path_.parent_path() / floors_name, floors_text(floors)); !written)
      return fail_all(written.error());
    floors_ = std::move(floors);
  }
  if (const int committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); committed != SQLITE_OK)
    return fail_all(sqlite::error_of(db));
  ++syncs_;
  for (const auto& [origin, more] : added) {
    auto& total = totals_[origin];
    total.records += more.records;
    total.bytes += more.bytes;
  }
  return results;
}

std::expected<nlohmann::json, std::string> Store::pending(const std::string& origin, const std::string& stream,
                                                          std::uint64_t after_seq, std::uint64_t limit) {
  auto rows = sqlite::prepare(db_.get(),
                              "SELECT seq, record, appended_at FROM records WHERE origin = ? AND stream = ? AND seq > ? "
                              "ORDER BY seq LIMIT ?");
  if (!rows) return std::unexpected("The journal cannot be read: " + rows.error());
  auto* s = rows->get();
  sqlite::bind(s, 1, origin);
  sqlite::bind(s, 2, stream);
  sqlite::bind(s, 3, static_cast<std::int64_t>(std::min<std::uint64_t>(after_seq, INT64_MAX)));
  sqlite::bind(s, 4, static_cast<std::int64_t>(limit));
  auto out = nlohmann::json::array();
  int step;
  while ((step = sqlite3_step(s)) == SQLITE_ROW) {
    const auto* text = static_cast<const char*>(sqlite3_column_blob(s, 1));
    const std::string_view record(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 1)));
    auto value = nlohmann::json::parse(record, nullptr, false);
    if (value.is_discarded()) return std::unexpected("The journal cannot be read: a record is not JSON.");
    out.push_back({{"seq", sqlite3_column_int64(s, 0)}, {"record", std::move(value)},
                   {"appended_at", sqlite::column_text(s, 2)}});
  }
  if (step != SQLITE_DONE) return std::unexpected("The journal cannot be read: " + sqlite::error_of(db_.get()));
  return out;
}

std::expected<std::uint64_t, std::string> Store::ack(const std::string& origin, const std::string& stream,
                                                     std::uint64_t through_seq) {
  auto* db = db_.get();
  auto fail = [db](std::string reason) {
    (void)sqlite::exec(db, "ROLLBACK");
    return std::unexpected("The journal could not remove the sent records: " + reason);
  };
  if (auto begun = sqlite::exec(db, "BEGIN IMMEDIATE"); !begun) return fail(begun.error());
  auto sum = sqlite::prepare(db, "SELECT count(*), coalesce(sum(bytes), 0) FROM records WHERE origin = ? AND stream = ? AND seq <= ?");
  auto remove = sqlite::prepare(db, "DELETE FROM records WHERE origin = ? AND stream = ? AND seq <= ?");
  if (!sum || !remove) return fail(sqlite::error_of(db));
  const auto through = static_cast<std::int64_t>(std::min<std::uint64_t>(through_seq, INT64_MAX));
  for (auto* s : {sum->get(), remove->get()}) {
    sqlite::bind(s, 1, origin);
    sqlite::bind(s, 2, stream);
    sqlite::bind(s, 3, through);
  }
  if (sqlite3_step(sum->get()) != SQLITE_ROW) return fail(sqlite::error_of(db));
  const Totals gone{static_cast<std::uint64_t>(sqlite3_column_int64(sum->get(), 0)),
                    static_cast<std::uint64_t>(sqlite3_column_int64(sum->get(), 1))};
  sqlite3_reset(sum->get());
  if (sqlite3_step(remove->get()) != SQLITE_DONE) return fail(sqlite::error_of(db));
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlite::error_of(db));
  if (gone.records > 0) {
    ++syncs_;
    auto& total = totals_[origin];
    total.records -= std::min(total.records, gone.records);
    total.bytes -= std::min(total.bytes, gone.bytes);
  }
  return gone.records;
}

std::expected<std::vector<StreamStats>, std::string> Store::stats(const std::string& origin) {
  auto rows = sqlite::prepare(db_.get(),
                              "SELECT stream, count(*), min(appended_at), sum(bytes) FROM records WHERE origin = ? "
                              "GROUP BY stream ORDER BY stream");
  if (!rows) return std::unexpected("The journal cannot be read: " + rows.error());
  sqlite::bind(rows->get(), 1, origin);
  std::vector<StreamStats> out;
  int step;
  while ((step = sqlite3_step(rows->get())) == SQLITE_ROW) {
    auto* s = rows->get();
    out.push_back({sqlite::column_text(s, 0), static_cast<std::uint64_t>(sqlite3_column_int64(s, 1)),
                   sqlite::column_text(s, 2), static_cast<std::uint64_t>(sqlite3_column_int64(s, 3))});
  }
  if (step != SQLITE_DONE) return std::unexpected("The journal cannot be read: " + sqlite::error_of(db_.get()));
  return out;
}

std::uint64_t Store::bytes(const std::string& origin) const {
  const auto it = totals_.find(origin);
  return it == totals_.end() ? 0 : it->second.bytes;
}

std::uint64_t Store::pending_count(const std::string& origin) const {
  const auto it = totals_.find(origin);
  return it == totals_.end() ? 0 : it->second.records;
}

std::vector<std::string> Store::origins() const {
  std::vector<std::string> out;
  for (const auto& [origin, totals] : totals_)
    if (totals.records > 0) out.push_back(origin);
  return out;
}

std::uint64_t Store::pending_total() const {
  std::uint64_t total = 0;
  for (const auto& [origin, totals] : totals_) total += totals.records;
  return total;
}

}  // namespace quorvane::journal
