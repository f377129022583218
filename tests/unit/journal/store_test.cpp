#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>

#include <sqlite3.h>

#include "journal/limits.hpp"
#include "journal/store.hpp"
#include "shop.hpp"

namespace quorvane::journal {
namespace {

using nlohmann::json;

constexpr std::uint64_t big = 256ull * 1024 * 1024;
const std::string other_shop = "https://other.quorvane.app";

Store open_store(const std::filesystem::path& folder, std::uint64_t capacity = big) {
  auto store = Store::open(folder, capacity);
  EXPECT_TRUE(store) << (store ? "" : store.error());
  return std::move(*store);
}

std::uint64_t append_one(Store& store, const std::string& origin, const std::string& stream, const json& record) {
  const AppendRequest request{origin, stream, record.dump()};
  auto result = store.append({&request, 1});
  EXPECT_TRUE(result.front()) << (result.front() ? "" : result.front().error());
  return result.front().value_or(0);
}

std::vector<std::int64_t> seqs(const json& pending) {
  std::vector<std::int64_t> out;
  for (const auto& entry : pending) out.push_back(entry["seq"].get<std::int64_t>());
  return out;
}

// Seq counts per origin and stream, and a seq once given is never given again: not after an ack
// removed every record, and not after the database was closed and opened again.
TEST(JournalStore, SeqIsPerStreamAndNeverGivenTwice) {
  unit::Scratch folder;
  {
    auto store = open_store(folder.path());
    EXPECT_EQ(append_one(store, shop, "sales", 1), 1u);
    EXPECT_EQ(append_one(store, shop, "sales", 2), 2u);
    EXPECT_EQ(append_one(store, shop, "refunds", 3), 1u);
    EXPECT_EQ(append_one(store, other_shop, "sales", 4), 1u);
    EXPECT_EQ(store.ack(shop, "sales", 2).value(), 2u);
    EXPECT_EQ(append_one(store, shop, "sales", 5), 3u);
    EXPECT_EQ(store.ack(shop, "sales", 3).value(), 1u);
  }
  auto store = open_store(folder.path());
  EXPECT_EQ(append_one(store, shop, "sales", 6), 4u);
  EXPECT_EQ(seqs(store.pending(shop, "sales", 0, 100).value()), std::vector<std::int64_t>{4});
  EXPECT_EQ(seqs(store.pending(other_shop, "sales", 0, 100).value()), std::vector<std::int64_t>{1});
}

TEST(JournalStore, PendingGivesRecordsIntactInOrderAfterASeqUpToALimit) {
  unit::Scratch folder;
  auto store = open_store(folder.path());
  const std::vector<json> records = {
      json{{"total", 12.5}, {"lines", {{{"sku", "A-1"}, {"qty", 2}}}}, {"paid", true}},
      json("caf\u00e9 \u2603 \U0001F9FE"),
      json(nullptr),
      json(0.1),
      json{{"big", 18446744073709551615ull}, {"neg", -9007199254740993}},
      json::array(),
  };
  for (const auto& record : records) append_one(store, shop, "sales", record);
  for (int i = 0; i < 4; ++i) append_one(store, shop, "sales", i);

  const auto all = store.pending(shop, "sales", 0, 1000).value();
  ASSERT_EQ(all.size(), 10u);
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(all[i]["seq"], i + 1);
    EXPECT_EQ(all[i]["record"], records[i]) << i;
    EXPECT_TRUE(std::regex_match(all[i]["appended_at"].get<std::string>(), rfc3339)) << all[i]["appended_at"];
  }
  EXPECT_EQ(seqs(store.pending(shop, "sales", 3, 4).value()), (std::vector<std::int64_t>{4, 5, 6, 7}));
  EXPECT_EQ(seqs(store.pending(shop, "sales", 9, 100).value()), std::vector<std::int64_t>{10});
  EXPECT_TRUE(store.pending(shop, "sales", 10, 100).value().empty());
  EXPECT_TRUE(store.pending(shop, "other", 0, 100).value().empty());
  EXPECT_TRUE(store.pending(other_shop, "sales", 0, 100).value().empty());
}

TEST(JournalStore, AckRemovesThroughTheSeqAndStatsFollow) {
  unit::Scratch folder;
  auto store = open_store(folder.path());
  for (int i = 0; i < 5; ++i) append_one(store, shop, "sales", std::string(10, 'x'));  // 12 bytes each
  append_one(store, shop, "refunds", 1);
  EXPECT_EQ(store.ack(shop, "sales", 3).value(), 3u);
  EXPECT_EQ(store.ack(shop, "sales", 3).value(), 0u);
  EXPECT_EQ(store.ack(shop, "nothing", 99).value(), 0u);
  EXPECT_EQ(store.ack(other_shop, "sales", 99).value(), 0u);

  const auto stats = store.stats(shop).value();
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0].stream, "refunds");
  EXPECT_EQ(stats[0].pending, 1u);
  EXPECT_EQ(stats[1].stream, "sales");
  EXPECT_EQ(stats[1].pending, 2u);
  EXPECT_EQ(stats[1].bytes, 24u);
  EXPECT_FALSE(stats[1].oldest_at.empty());
  EXPECT_EQ(store.bytes(shop), 25u);
  EXPECT_EQ(store.pending_total(), 3u);
  EXPECT_EQ(store.ack(shop, "sales", 1000).value(), 2u);
  EXPECT_EQ(seqs(store.pending(shop, "sales", 0, 100).value()), std::vector<std::int64_t>{});
}

// The capacity is per origin; a full origin refuses with the count it holds, keeps nothing of the
// refused record, and takes records again once the page has sent some.
TEST(JournalStore, CapacityIsPerOriginAndAFullJournalSaysHowManyWait) {
  unit::Scratch folder;
  auto store = open_store(folder.path(), 100);
  const std::string forty(38, 'a');  // 40 bytes as JSON text
  const std::vector<AppendRequest> group = {
      {shop, "sales", json(forty).dump()}, {shop, "sales", json(forty).dump()}, {shop, "sales", json(forty).dump()},
      {other_shop, "sales", json(forty).dump()}};
  const auto results = store.append(group);
  EXPECT_EQ(results[0].value(), 1u);
  EXPECT_EQ(results[1].value(), 2u);
  EXPECT_EQ(results[2].error(), "The journal is full: 2 records are waiting to be sent.");
  EXPECT_EQ(results[3].value(), 1u);
  EXPECT_EQ(store.pending(shop, "sales", 0, 100)->size(), 2u);
  EXPECT_EQ(store.bytes(shop), 80u);

  EXPECT_EQ(store.ack(shop, "sales", 1).value(), 1u);
  EXPECT_EQ(append_one(store, shop, "sales", forty), 3u);  // the refused record used no seq
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path only_kept_file(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("journal.sqlite3.damaged-") &&
        !entry.path().filename().string().ends_with("-wal") && !entry.path().filename().string().ends_with("-shm"))
      kept.push_back(entry.path());
  EXPECT_EQ(kept.size(), 1u);
  return kept.empty() ? std::filesystem::path() : kept.front();
}

struct DamageCase {
  const char* name;
  std::function<void(std::string&)> damage;
  bool some_recovered;
};

// A damaged database is renamed aside, byte for byte as it was found, and the new one holds every
// record that could still be read, intact, with seq going on above everything given before.
TEST(JournalStore, ADamagedDatabaseIsKeptAsideAndWhatCanBeReadIsKept) {
  const DamageCase cases[] = {
      {"truncated to half", [](std::string& bytes) { bytes.resize(bytes.size() / 2); }, true},
      {"random bytes in the middle",
       [](std::string& bytes) {
         std::mt19937 random(7);
         for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4096; ++i) bytes[i] = static_cast<char>(random());
       },
       true},
      {"random bytes over the header",
       [](std::string& bytes) {
         std::mt19937 random(11);
         for (std::size_t i = 0; i < 100; ++i) bytes[i] = static_cast<char>(random());
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unit::Scratch folder;
    std::vector<json> written;
    {
      auto store = open_store(folder.path());
      for (int i = 1; i <= 400; ++i) {
        written.push_back(json{{"sale", i}, {"note", std::string(200, static_cast<char>('a' + i % 26))}});
        append_one(store, shop, "sales", written.back());
      }
      store.ack(shop, "sales", 10);  // seq 1..10 are gone; the high-water mark is 400
    }
    const auto database = folder.path() / database_name;
    auto bytes = file_bytes(database);
    ASSERT_GT(bytes.size(), 8192u);
    c.damage(bytes);
    write_bytes(database, bytes);

    auto store = open_store(folder.path());
    ASSERT_TRUE(store.damage());
    const auto& damage = *store.damage();
    EXPECT_EQ(file_bytes(only_kept_file(folder.path())), bytes);
    EXPECT_EQ(damage.kept_as, only_kept_file(folder.path()));
    EXPECT_TRUE(damage.lost_unknown);
    const auto recovered = store.pending(shop, "sales", 0, 1000).value();
    EXPECT_EQ(recovered.size(), damage.recovered);
    EXPECT_EQ(c.some_recovered, damage.recovered > 0) << damage.recovered;
    EXPECT_LT(damage.recovered, 390u);
    std::int64_t previous = 10;
    for (const auto& entry : recovered) {
      const auto seq = entry["seq"].get<std::int64_t>();
      EXPECT_GT(seq, previous);
      previous = seq;
      EXPECT_EQ(entry["record"], written[static_cast<std::size_t>(seq - 1)]) << seq;
    }
    EXPECT_GT(append_one(store, shop, "sales", "after"), 400u);
  }
}

TEST(JournalStore, AWholeDatabaseIsNotDamagedAndADatabaseOfSomethingElseIs) {
  unit::Scratch folder;
  { auto store = open_store(folder.path()); append_one(store, shop, "sales", 1); }
  { auto store = open_store(folder.path()); EXPECT_FALSE(store.damage()); }

  unit::Scratch foreign;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((foreign.path() / database_name).string().c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  auto store = open_store(foreign.path());
  ASSERT_TRUE(store.damage());
  EXPECT_EQ(store.damage()->recovered, 0u);
  EXPECT_EQ(append_one(store, shop, "sales", 1), 1u);
}

// A record whose bytes changed on the disk is found by its checksum, though SQLite sees a whole file.
TEST(JournalStore, ARecordChangedOnTheDiskIsFoundByItsChecksum) {
  unit::Scratch folder;
  { auto store = open_store(folder.path()); append_one(store, shop, "sales", "SALE-0001-ORIGINAL"); append_one(store, shop, "sales", 2); }
  auto bytes = file_bytes(folder.path() / database_name);
  const auto at = bytes.find("SALE-0001-ORIGINAL");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 4, "FAKE");
  write_bytes(folder.path() / database_name, bytes);
  auto store = open_store(folder.path());
  ASSERT_TRUE(store.damage());
  EXPECT_EQ(store.damage()->recovered, 1u);
  EXPECT_TRUE(store.damage()->lost_unknown);
  EXPECT_EQ(seqs(store.pending(shop, "sales", 0, 10).value()), std::vector<std::int64_t>{2});
  EXPECT_EQ(append_one(store, shop, "sales", 3), 3u);
}

}  // namespace
}  // namespace quorvane::journal
