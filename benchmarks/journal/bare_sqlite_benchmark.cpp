// Bare SQLite with the journal's settings (WAL, synchronous=FULL), on the disk of the folder given:
// one INSERT's latency, 1,000 single INSERTs and one transaction of 1,000.
//   bare_sqlite_benchmark FOLDER
#include <cstdio>
#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "timing.hpp"

namespace {

sqlite3* open_fresh(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(std::filesystem::path(file).concat(suffix));
  sqlite3* db = nullptr;
  sqlite3_open(file.string().c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
               "CREATE TABLE records(id INTEGER PRIMARY KEY, stream TEXT, seq INTEGER, record BLOB, UNIQUE(stream, seq));",
               nullptr, nullptr, nullptr);
  return db;
}

std::string sale(int i) {
  return R"({"sale":)" + std::to_string(i) + R"(,"total":12.5,"lines":[{"sku":"A-1","qty":2,"price":6.25}],"paid":"card"})";
}

void insert(sqlite3_stmt* statement, int i) {
  const auto text = sale(i);
  sqlite3_reset(statement);
  sqlite3_bind_int(statement, 1, i);
  sqlite3_bind_blob(statement, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  sqlite3_step(statement);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_sqlite_benchmark FOLDER\n");
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  const auto file = std::filesystem::path(argv[1]) / "bare.sqlite3";
  const char* sql = "INSERT INTO records(stream, seq, record) VALUES('sales', ?, ?)";
  {
    sqlite3* db = open_fresh(file);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    std::vector<double> samples;
    for (int i = 0; i < 300; ++i) {
      const auto start = BenchClock::now();
      insert(statement, i);
      samples.push_back(ms_since(start));
    }
    print_latency("bare SQLite: one INSERT (autocommit)", samples);
    auto start = BenchClock::now();
    for (int i = 300; i < 1300; ++i) insert(statement, i);
    std::printf("%-44s total %8.1f ms  syncs 1000\n", "bare SQLite: 1,000 single INSERTs", ms_since(start));
    start = BenchClock::now();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (int i = 1300; i < 2300; ++i) insert(statement, i);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    std::printf("%-44s total %8.1f ms  syncs 1\n", "bare SQLite: one transaction of 1,000", ms_since(start));
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(std::filesystem::path(file).concat(suffix));
  return 0;
}
