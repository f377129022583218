/*
 * Checks how crash report files in a folder become health log records. The tests go from the parts
 * to the whole: the strict reading of file names and times, the record made from one parsed
 * report, then a scan over a scratch folder. A scan is handed the names already taken and returns
 * new records, the names it took and the names present; the second scan here passes the earlier
 * names back in.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "common/files.hpp"
#include "insight/health/crash_reports.hpp"
#include "scratch_folder.hpp"

namespace quorvane::health {
namespace {

using ::testing::ElementsAre;

std::string attribute(const LogRecord& record, std::string_view key) {
  for (const auto& a : record.attributes)
    if (a.key == key) {
      if (const auto* text = std::get_if<std::string>(&a.value)) return *text;
      if (const auto* number = std::get_if<std::int64_t>(&a.value)) return std::to_string(*number);
    }
  return "<none>";
}

TEST(CrashReports, FileNamesAndTimesAreReadStrictly) {
  for (const auto& [name, valid] : std::vector<std::pair<std::string, bool>>{
           {"20270103T050000Z-1.json", true},
           {"20270103T050000Z-12.json", true},
           {"20270103T050000Z-1.dmp", false},
           {"20270103T050000Z.json", false},
           {"20270103T0500Z-1.json", false},
           {"2027-01-03T050000Z-1.json", false},
           {"20270103T050000Z-x.json", false},
           {"state.json", false}})
    EXPECT_EQ(is_crash_report_name(name), valid) << name;

  const std::int64_t at = 1798952400LL * 1000000000LL;  // 2027-01-03T05:00:00Z
  // Offsets are taken off the local time: 06:00 at +01:00 and 04:30 at -00:30 are both 05:00 UTC.
  // The fraction .25 adds 250000000 ns, while a bare point with no digits makes the whole time
  // unreadable, as does a missing zone.
  for (const auto& [text, ns] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
           {"2027-01-03T05:00:00Z", at},
           {"2027-01-03T06:00:00+01:00", at},
           {"2027-01-03T04:30:00-00:30", at},
           {"2027-01-03T05:00:00.25Z", at + 250000000},
           {"2027-01-03T05:00:00.123456789Z", at + 123456789},
           {"2027-01-03 05:00:00Z", std::nullopt},
           {"2027-02-30T05:00:00Z", std::nullopt},
           {"2027-01-03T05:00:00", std::nullopt},
           {"2027-01-03T05:00:00.Z", std::nullopt},
           {"2027-01-03T25:00:00Z", std::nullopt}})
    EXPECT_EQ(rfc3339_nanoseconds(text), ns) << text;
}

// Short facts only: the stack, paths and anything else the report holds stay on the till.
TEST(CrashReports, ARecordCarriesTheReportsTimeAndShortFactsOnly) {
  const auto report = nlohmann::json::parse(R"({"at": "2027-01-03T05:00:00Z", "kind": "signal", "version": "0.3.0",
      "os": "linux", "signal": 11, "address": "0x0", "stack": ["0x401000"], "executable": "/home/till/quorvane"})");
  const auto record = crash_record("20270103T050000Z-1.json", report, 5);
  EXPECT_EQ(record.time_ns, 1798952400LL * 1000000000LL);
  EXPECT_EQ(record.observed_ns, 5);
  EXPECT_EQ(record.severity, severity::fatal);
  EXPECT_EQ(attribute(record, "crash.kind"), "signal");
  EXPECT_EQ(attribute(record, "crash.signal"), "11");
  EXPECT_EQ(attribute(record, "crash.file"), "20270103T050000Z-1.json");
  EXPECT_EQ(attribute(record, "crash.stack"), "<none>");
  EXPECT_EQ(attribute(record, "crash.executable"), "<none>");
  // Without a readable time, the moment it was found.
  EXPECT_EQ(crash_record("x", nlohmann::json{{"at", "yesterday"}}, 7).time_ns, 7);
}

TEST(CrashReports, AScanTakesEachNewReportOnceAndWaitsForOneBeingWritten) {
  const unit::Scratch scratch;
  // A failed ASSERT returns only from this lambda, not from the test.
  const auto write = [&](const std::string& name, const std::string& text) {
    ASSERT_TRUE(write_file_atomically(scratch.path() / name, text));
  };
  write("20270103T050000Z-1.json", R"({"kind": "signal"})");
  write("20270103T050100Z-2.json", R"({"kind": "abort"})");
  write("20270103T050200Z-3.json", R"({"kind": "wri)");  // half written, just now
  write("20270103T050000Z-1.dmp", "MDMP");

  // Report 1 is named as taken already, so only report 2 gives a record. Report 3 is present but
  // not taken, which leaves it for a later scan; the .dmp file is in neither list.
  auto scan = scan_crash_reports(scratch.path(), {"20270103T050000Z-1.json"}, 1);
  EXPECT_THAT(scan.taken, ElementsAre("20270103T050100Z-2.json"));
  ASSERT_EQ(scan.records.size(), 1u);
  EXPECT_EQ(attribute(scan.records[0], "crash.kind"), "abort");
  EXPECT_THAT(scan.present, ElementsAre("20270103T050000Z-1.json", "20270103T050100Z-2.json", "20270103T050200Z-3.json"));

  // One that stays unreadable goes as such, rather than being looked at forever.
  scan = scan_crash_reports(scratch.path(), {"20270103T050000Z-1.json", "20270103T050100Z-2.json"}, 1,
                            std::chrono::seconds(0));
  // With an allowance of zero seconds the half-written report 3 is no longer waited for, and the
  // other two are skipped as taken, so it is the only record.
  ASSERT_EQ(scan.records.size(), 1u);
  EXPECT_EQ(attribute(scan.records[0], "crash.kind"), "unreadable");
}

}  // namespace
}  // namespace quorvane::health
