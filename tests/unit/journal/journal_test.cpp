#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "journal/journal.hpp"
#include "shop.hpp"

namespace quorvane::journal {
namespace {


// Whether a second connection of its own, as a restarted program would, finds `seq`.
bool on_disk(const std::filesystem::path& folder, std::uint64_t seq) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((folder / database_name).string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM records WHERE seq = ?", -1, &statement, nullptr);
  sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(seq));
  const bool found = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int64(statement, 0) == 1;
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return found;
}

// A burst of appends goes to disk in a few transactions, each append is answered only once its
// record is committed, and seq is given once per record in the order of the queue.
TEST(JournalGroupCommit, ABurstCostsAFewSyncsAndEachAnswerFollowsItsSync) {
  unit::Scratch folder;
  Journal journal(Store::open(folder.path(), 1ull << 30).value());
  constexpr int appends = 500;
  std::mutex mutex;
  std::vector<std::uint64_t> answered;
  std::atomic<int> not_yet_on_disk{0};
  std::atomic<int> done{0};
  for (int i = 0; i < appends; ++i) {
    journal.append({shop, "sales", nlohmann::json{{"n", i}}.dump()}, [&](AppendResult result) {
      ASSERT_TRUE(result) << result.error();
      if (!on_disk(folder.path(), *result)) ++not_yet_on_disk;
      std::lock_guard lock(mutex);
      answered.push_back(*result);
      ++done;
    });
  }
  ASSERT_TRUE(journal.wait_for_appends(std::chrono::seconds(60)));
  ASSERT_EQ(done.load(), appends);
  EXPECT_EQ(not_yet_on_disk.load(), 0);
  std::vector<std::uint64_t> expected(appends);
  for (int i = 0; i < appends; ++i) expected[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(i + 1);
  EXPECT_EQ(answered, expected);
  // The first record is written alone; the others queue while it syncs and go in groups.
  EXPECT_LE(journal.syncs(), 20u) << journal.syncs();
  const auto pending = journal.pending(shop, "sales", 0, 1000).value();
  ASSERT_EQ(pending.size(), static_cast<std::size_t>(appends));
  for (int i = 0; i < appends; ++i) EXPECT_EQ(pending[static_cast<std::size_t>(i)]["record"]["n"], i);
}

TEST(JournalGroupCommit, AppendsFromManyThreadsEachGetTheirOwnSeq) {
  unit::Scratch folder;
  Journal journal(Store::open(folder.path(), 1ull << 30).value());
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::set<std::uint64_t> seqs;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const auto seq = journal.append_and_wait({shop, "sales", std::to_string(t * 1000 + i)});
        ASSERT_TRUE(seq);
        std::lock_guard lock(mutex);
        EXPECT_TRUE(seqs.insert(*seq).second) << *seq;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(seqs.size(), 400u);
  EXPECT_EQ(*seqs.rbegin(), 400u);
  EXPECT_LT(journal.syncs(), 400u);
  EXPECT_EQ(journal.pending_total(), 400u);
}

TEST(JournalGroupCommit, ListenersHearThePendingCountAndStatsHaveTheirShape) {
  unit::Scratch folder;
  Journal journal(Store::open(folder.path(), 16ull << 20).value());
  std::vector<std::uint64_t> heard;
  std::mutex mutex;
  journal.on_pending_changed([&](std::uint64_t n) {
    std::lock_guard lock(mutex);
    heard.push_back(n);
  });
  ASSERT_TRUE(journal.append_and_wait({shop, "sales", "1"}));
  ASSERT_TRUE(journal.append_and_wait({shop, "sales", "22"}));
  ASSERT_TRUE(journal.ack(shop, "sales", 1));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, (std::vector<std::uint64_t>{0, 1, 2, 1}));
  }
  const auto stats = journal.stats(shop).value();
  EXPECT_EQ(stats["capacity"], 16ull << 20);
  EXPECT_EQ(stats["bytes"], 2);
  ASSERT_EQ(stats["streams"].size(), 1u);
  EXPECT_EQ(stats["streams"][0]["stream"], "sales");
  EXPECT_EQ(stats["streams"][0]["pending"], 1);
  EXPECT_EQ(stats["streams"][0]["bytes"], 2);
  EXPECT_TRUE(stats["streams"][0]["oldest_at"].is_string());
  EXPECT_EQ(journal.stats("https://other.test").value()["streams"], nlohmann::json::array());
  const auto summary = journal.summary();
  EXPECT_EQ(summary[shop]["sales"]["pending"], 1);
}

// Appends and acks from several threads at once: whatever order the counts are heard in, the last
// one heard is the journal's true count (a stale last count would stay on the tray).
TEST(JournalGroupCommit, TheLastCountHeardIsTheTrueOneWhenAcksAndWritesMeet) {
  unit::Scratch folder;
  Journal journal(Store::open(folder.path(), 1ull << 30).value());
  std::mutex mutex;
  std::uint64_t last_heard = 0;
  journal.on_pending_changed([&](std::uint64_t n) {
    // A listener that takes its time (as one that posts to a window does) lets counts queue up.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::lock_guard lock(mutex);
    last_heard = n;
  });
  for (int round = 0; round < 40; ++round) {
    std::vector<std::thread> threads;
    std::atomic<std::uint64_t> highest{0};
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
          const auto seq = journal.append_and_wait({shop, "sales", "1"});
          if (seq) highest = std::max<std::uint64_t>(highest, *seq);
        }
      });
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) (void)journal.ack(shop, "sales", highest.load());
    });
    for (auto& thread : threads) thread.join();
    std::lock_guard lock(mutex);
    ASSERT_EQ(last_heard, journal.pending_total()) << "round " << round;
  }
}

}  // namespace
}  // namespace quorvane::journal
