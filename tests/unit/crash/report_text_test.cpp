/*
 * Checks the text layer under the crash reports, where FixedText appends into a buffer owned by
 * the caller and marks itself cut when something does not fit. Time stamps, numbers and JSON
 * strings are tested on their edge values, and one full report is written and parsed back to show
 * that the pieces form valid JSON.
 */
#include "insight/crash/report_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvane::insight::crash {
namespace {

// Writes both stamp forms of one moment, so each case checks them together. The result is a copy,
// since the view points into the local buffer.
std::string stamps(std::int64_t seconds) {
  char buffer[64];
  FixedText text(buffer, sizeof buffer);
  add_file_stamp(text, seconds);
  text.add(' ');
  add_rfc3339(text, seconds);
  return std::string(text.view());
}

// The case of -1 needs the day rounded down: day -1 with 86399 seconds left is 23:59:59, while
// rounding toward zero would stay on 1 January 1970.
TEST(CrashReportText, TimeStampsAcrossCalendarEdges) {
  const struct {
    std::int64_t seconds;
    const char* expected;
  } cases[] = {
      {0, "19700101T000000Z 1970-01-01T00:00:00Z"},
      {951782400, "20000229T000000Z 2000-02-29T00:00:00Z"},        // a leap day of a 400-year century
      {1709251199, "20240229T235959Z 2024-02-29T23:59:59Z"},       // the last second of a leap day
      {1798952741, "20270103T050541Z 2027-01-03T05:05:41Z"},
      {4107542400, "21000301T000000Z 2100-03-01T00:00:00Z"},       // 2100 has no 29 February
      {-1, "19691231T235959Z 1969-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(stamps(c.seconds), c.expected) << c.seconds;
}

TEST(CrashReportText, ReportIsJsonWithModuleOffsetsAndEscapedTexts) {
  // A frame is shown as its address less the module's base: 0x401234 - 0x400000 gives
  // quorvane+0x1234. Without a module the bare address is kept. The third name holds a quote and a
  // backslash, which must survive escaping.
  const Frame frames[] = {{0x401234, "quorvane", 0x400000}, {0x7f0011223344, nullptr, 0}, {0x5010, "odd\"name\\", 0x5000}};
  CrashFacts facts;
  facts.kind = "signal";
  facts.at = 1798952741;
  facts.version = "1.2.3";
  facts.os = "Linux 6.1 x86_64\n";
  facts.build_id = "ab01";
  facts.signal = 11;
  facts.has_signal = true;
  facts.signal_name = "SIGSEGV";
  // Zero is a real address here, so has_address and not the value decides whether it is reported.
  facts.address = 0;
  facts.has_address = true;
  facts.frames = frames;
  facts.frame_count = 3;
  char buffer[4096];
  FixedText text(buffer, sizeof buffer);
  write_report_json(text, facts);
  ASSERT_FALSE(text.cut());
  const auto report = nlohmann::json::parse(text.view());
  EXPECT_EQ(report["at"], "2027-01-03T05:05:41Z");
  EXPECT_EQ(report["kind"], "signal");
  EXPECT_EQ(report["version"], "1.2.3");
  EXPECT_EQ(report["os"], "Linux 6.1 x86_64\n");
  EXPECT_EQ(report["build_id"], "ab01");
  EXPECT_EQ(report["signal"], 11);
  EXPECT_EQ(report["address"], "0x0");
  EXPECT_EQ(report["stack"], (nlohmann::json{"quorvane+0x1234", "0x7f0011223344", "odd\"name\\+0x10"}));
  EXPECT_FALSE(report.contains("exit_code"));
  EXPECT_FALSE(report.contains("dump"));
}

TEST(CrashReportText, ABufferTooSmallIsMarkedCutAndNeverOverrun) {
  char buffer[12] = {};
  // FixedText is told of 10 bytes out of 12; the last two are markers that would show a write past
  // the limit.
  buffer[10] = 'x';
  buffer[11] = 'y';
  FixedText text(buffer, 10);
  text.add_json_string("a long text that does not fit");
  EXPECT_TRUE(text.cut());
  EXPECT_EQ(text.view().size(), 10u);
  EXPECT_EQ(buffer[10], 'x');
  EXPECT_EQ(buffer[11], 'y');
}

TEST(CrashReportText, Numbers) {
  char buffer[128];
  FixedText text(buffer, sizeof buffer);
  // The smallest value has no positive counterpart in 64 signed bits, so negating it before
  // printing the digits would overflow.
  text.add_decimal(INT64_MIN);
  text.add(' ');
  text.add_decimal(0);
  text.add(' ');
  text.add_hex(UINTPTR_MAX);
  EXPECT_EQ(text.view(), "-9223372036854775808 0 0xffffffffffffffff");
}

}  // namespace
}  // namespace quorvane::insight::crash
