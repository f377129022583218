/*
 * Drives the crash report folder with small planted files whose names carry the time and number
 * that the order depends on. The tests cover how names are parsed and sorted, how old reports are
 * pruned by count and by bytes, and how the program's last crash is announced once. The last test
 * turns the engine's dumps into reports and reads them back through the same listing. Several
 * tests call a function again on the same folder, because what earlier calls left there decides
 * the later result.
 */
#include "insight/crash/report_folder.hpp"
#include "insight/crash/engine_dumps.hpp"

#include <fstream>

#include "common/files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scratch_folder.hpp"

namespace quorvane::insight::crash {
namespace {

namespace fs = std::filesystem;

void plant(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Keeps the order list_reports gives, so the matchers check the sorting as well as the contents.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& path : list_reports(folder)) found.push_back(path.filename().string());
  return found;
}

TEST(CrashReportFolder, NamesAreReadStrictlyAndOrderedByTimeThenNumber) {
  EXPECT_EQ(parse_report_name("20270103T050541Z-12.json"), (ReportName{"20270103T050541Z", 12}));
  for (const char* bad : {"20270103T050541Z-1.dmp", "20270103T050541Z.json", "20270103-050541Z-1.json",
                          "2027010xT050541Z-1.json", "20270103T050541Z-.json", "20270103T050541Z-1a.json", "seen"})
    EXPECT_FALSE(parse_report_name(bad)) << bad;
  unit::Scratch scratch;
  // Planted newest first, so creation order cannot pass for the right one. Sorted as plain text,
  // "-10" would come before "-9"; the number has to be compared as a number.
  for (const char* name : {"20270103T050541Z-10.json", "20270103T050541Z-9.json", "20260101T000000Z-0.json"})
    plant(scratch.path() / name, "{}");
  // A .json file whose name is not a report name must stay out of the list.
  plant(scratch.path() / "notes.json", "{}");
  EXPECT_THAT(names(scratch.path()),
              testing::ElementsAre("20260101T000000Z-0.json", "20270103T050541Z-9.json", "20270103T050541Z-10.json"));
}

TEST(CrashReportFolder, TheTwentyFirstReportRemovesTheOldestWithItsDump) {
  unit::Scratch scratch;
  for (int i = 0; i < 20; ++i) {
    // Gives 20 rising stems over two days: i = 0 is 20270101T000000Z-0 and i = 13 is
    // 20270102T000003Z-0.
    const auto stem = "2027010" + std::to_string(1 + i / 10) + "T00000" + std::to_string(i % 10) + "Z-0";
    plant(scratch.path() / (stem + ".json"), "{}");
    plant(scratch.path() / (stem + ".dmp"), "MDMP");
  }
  // The time is 2027-01-03T05:05:41Z, later than all the planted stems, so the new report is the
  // 21st and newest, and i = 0 is the one to go.
  const auto written = write_report(scratch.path(), {{"kind", "web-process"}}, 1798952741);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->filename(), "20270103T050541Z-0.json");
  const auto kept = names(scratch.path());
  EXPECT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front(), "20270101T000001Z-0.json");
  EXPECT_FALSE(fs::exists(scratch.path() / "20270101T000000Z-0.dmp"));
  EXPECT_TRUE(fs::exists(scratch.path() / "20270101T000001Z-0.dmp"));

  // A second report in the same second takes the next number.
  const auto again = write_report(scratch.path(), {{"kind", "web-process"}}, 1798952741);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->filename(), "20270103T050541Z-1.json");
}

TEST(CrashReportFolder, BytesAreKeptWithinTheLimitCountingDumps) {
  unit::Scratch scratch;
  plant(scratch.path() / "20270101T000000Z-0.json", "{}");
  plant(scratch.path() / "20270101T000000Z-0.dmp", std::string(600, 'd'));
  plant(scratch.path() / "20270101T000001Z-0.json", std::string(300, ' '));
  plant(scratch.path() / "20270101T000002Z-0.json", std::string(300, ' '));
  // The reports alone hold 602 bytes and would fit in 700; with the 600-byte dump the total is
  // 1202. Dropping the oldest report together with its dump leaves 600, so pruning stops there.
  prune_reports(scratch.path(), 20, 700);
  EXPECT_THAT(names(scratch.path()), testing::ElementsAre("20270101T000001Z-0.json", "20270101T000002Z-0.json"));
  // A limit of zero removes even the newest report.
  prune_reports(scratch.path(), 20, 0);
  EXPECT_TRUE(names(scratch.path()).empty());
}

TEST(CrashReportFolder, AnUnseenCrashOfTheProgramIsTakenOnce) {
  unit::Scratch scratch;
  EXPECT_FALSE(take_unseen_crash(scratch.path()));
  plant(scratch.path() / "20270101T000000Z-0.json", R"({"at":"2027-01-01T00:00:00Z","kind":"signal"})");
  plant(scratch.path() / "20270101T000001Z-0.json", R"({"at":"2027-01-01T00:00:01Z","kind":"abort"})");
  // The engine's page process crashing is recorded, but it is not the program's own end.
  plant(scratch.path() / "20270101T000002Z-0.json", R"({"at":"2027-01-01T00:00:02Z","kind":"web-process"})");
  plant(scratch.path() / "20270101T000003Z-0.json", "not json");
  // The unparsable newest report and the web-process one are passed over, leaving the abort as the
  // latest crash of the program. The older signal crash is not offered later: this one call uses
  // up everything present, as the empty second call shows.
  const auto first = take_unseen_crash(scratch.path());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at, "2027-01-01T00:00:01Z");
  EXPECT_EQ(first->kind, "abort");
  EXPECT_FALSE(take_unseen_crash(scratch.path()));

  // Only what came after the last look counts.
  plant(scratch.path() / "20270101T000004Z-0.json", R"({"at":"2027-01-01T00:00:04Z","kind":"web-process"})");
  EXPECT_FALSE(take_unseen_crash(scratch.path()));
  plant(scratch.path() / "20270101T000005Z-0.json", R"({"at":"2027-01-01T00:00:05Z","kind":"terminate"})");
  const auto next = take_unseen_crash(scratch.path());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->kind, "terminate");
}

TEST(CrashEngineDumps, EachDumpOfTheEngineIsRecordedOnce) {
  unit::Scratch scratch;
  const auto dumps = engine_dump_folder(scratch.path() / "data");
  const auto reports = scratch.path() / "crashes";
  // A missing dump folder counts as nothing to record, not as an error.
  EXPECT_EQ(record_engine_dumps(dumps, reports, "1.2.0", "Windows", 1798952741), 0u);  // no folder yet
  fs::create_directories(dumps);
  // Planted in reverse, and both are recorded with the same second, so the final a, b order can
  // only come from the numbers in the report names: a.dmp has to be recorded before b.dmp.
  plant(dumps / "b.dmp", "MDMP2");
  plant(dumps / "a.dmp", "MDMP");
  // Only dumps count, so this file must not raise the result above 2.
  plant(dumps / "settings.dat", "");
  EXPECT_EQ(record_engine_dumps(dumps, reports, "1.2.0", "Windows", 1798952741), 2u);
  // The later time makes no difference: dumps already recorded are not recorded again, though they
  // are still in the folder.
  EXPECT_EQ(record_engine_dumps(dumps, reports, "1.2.0", "Windows", 1798952742), 0u);
  plant(dumps / "c.dmp", "MDMP3");
  EXPECT_EQ(record_engine_dumps(dumps, reports, "1.2.0", "Windows", 1798952743), 1u);
  std::vector<std::string> named;
  for (const auto& path : list_reports(reports)) {
    const auto report = nlohmann::json::parse(*read_small_file(path));
    EXPECT_EQ(report["kind"], "web-process");
    named.push_back(report["engine_dump"]);
  }
  EXPECT_THAT(named, testing::ElementsAre("a.dmp", "b.dmp", "c.dmp"));
  // They are the engine's, not the program's own end.
  EXPECT_FALSE(take_unseen_crash(reports));
}

}  // namespace
}  // namespace quorvane::insight::crash
