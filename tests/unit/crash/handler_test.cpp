// The handlers in a real crashing process: the probe installs them and crashes as asked.
#include "insight/crash/handler.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/process.hpp"
#include "insight/crash/report_folder.hpp"
#include "scratch_folder.hpp"

namespace quorvane::insight::crash {
namespace {

namespace fs = std::filesystem;

std::string whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Crashed {
  int exit_code = 0;
  nlohmann::json report;
  fs::path report_path;
};

// Runs the probe to its end and gathers what it left in the folder. The folder must hold no
// earlier report, as exactly one is expected afterwards. If the probe does not start or the count
// is wrong, the report stays null, which the caller's is_object check catches.
Crashed crash(const fs::path& folder, const std::string& how) {
  auto child = start_program(CRASH_PROBE, {folder.string(), how}, false);
  EXPECT_TRUE(child) << (child ? "" : child.error());
  if (!child) return {};
  // Waiting comes before listing, since the child writes the report while it is crashing.
  Crashed crashed{child->wait(), nullptr, {}};
  const auto reports = list_reports(folder);
  EXPECT_EQ(reports.size(), 1u) << how;
  if (reports.size() != 1) return crashed;
  crashed.report_path = reports.front();
  // With exceptions turned off, malformed text gives a discarded value, which is not an object
  // either, so the test fails at its assertion and does not throw.
  crashed.report = nlohmann::json::parse(whole_file(reports.front()), nullptr, false);
  return crashed;
}

// Reads past the end give 0, so a caller that must tell a missing field from a zero one checks the
// bounds itself. The copy through memcpy allows any alignment.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// A minidump's header and stream directory, read as a reader of the format would: the stream
// types found, each stream lying inside the file.
std::vector<std::uint32_t> minidump_streams(const std::string& dump, std::uint32_t* exception_code) {
  std::vector<std::uint32_t> types;
  // The header takes 32 bytes. Only the low 16 bits of the second field are the format's version;
  // the high half is left to the writer, so it is masked off.
  if (dump.size() < 32 || dump.compare(0, 4, "MDMP") != 0 || (u32_at(dump, 4) & 0xffff) != 0xa793) return types;
  const auto count = u32_at(dump, 8);
  const auto directory = u32_at(dump, 12);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Directory entries are 12 bytes each: type, size, file offset. With the directory at 32,
    // entry 2 starts at 56. The 64-bit factor keeps a large count from wrapping the sum.
    const std::size_t entry = directory + 12ull * i;
    const auto type = u32_at(dump, entry), size = u32_at(dump, entry + 4), rva = u32_at(dump, entry + 8);
    // One entry out of bounds empties the whole result, so the caller finds none of the streams it
    // needs. The sum is widened because in 32 bits an offset of 0xfffffff0 plus a size of 0x20
    // would wrap to 0x10 and pass.
    if (entry + 12 > dump.size() || static_cast<std::uint64_t>(rva) + size > dump.size()) return {};
    if (type == 0) continue;  // unused entries
    types.push_back(type);
    if (type == 6) *exception_code = u32_at(dump, rva + 8);  // ThreadId, alignment, then the record
    // Thread and module lists both begin with their 32-bit number of elements.
    if (type == 3 || type == 4) EXPECT_GT(u32_at(dump, rva), 0u) << "stream " << type << " lists nothing";
  }
  return types;
}

std::string module_of_probe() {
#ifdef _WIN32
  return "crash_probe.exe+0x";
#else
  return "crash_probe+0x";
#endif
}

TEST(CrashHandler, EachCrashLeavesOneReadableReport) {
  struct Case {
    const char* how;
    const char* kind;
    int signal;  // 0: none in the report
  };
#ifdef _WIN32
  const Case cases[] = {{"null-write", "exception", 0}, {"abort", "abort", 0}, {"throw", "terminate", 0}};
#else
  // An abort and an uncaught exception both end in signal 6, so only the kind tells them apart.
  const Case cases[] = {{"null-write", "signal", 11}, {"abort", "abort", 6}, {"throw", "terminate", 6}};
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // A new folder for each case keeps the single-report check in crash from counting the case
    // before.
    unit::Scratch scratch;
    const auto crashed = crash(scratch.path(), c.how);
    // The lookups by key below need an object, so a null or discarded report must stop the test
    // here.
    ASSERT_TRUE(crashed.report.is_object());
    EXPECT_NE(crashed.exit_code, 0);
    const auto& report = crashed.report;
    EXPECT_EQ(report["kind"], c.kind);
    EXPECT_EQ(report["version"], "9.8.7");
    EXPECT_EQ(report["os"], os_description());
    EXPECT_TRUE(std::regex_match(report["at"].get<std::string>(), std::regex("20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z")))
        << report["at"];
    ASSERT_TRUE(report["stack"].is_array());
    ASSERT_FALSE(report["stack"].empty());
    // The probe's own frames are given as offsets into it, so its symbols can name them.
    const bool offsets = std::ranges::any_of(report["stack"], [](const nlohmann::json& frame) {
      return frame.get<std::string>().starts_with(module_of_probe());
    });
    EXPECT_TRUE(offsets) << report["stack"].dump();
    if (c.signal != 0) {
      EXPECT_EQ(report["signal"], c.signal);
      // That makes 139 for the null write and 134 for the other two.
      EXPECT_EQ(crashed.exit_code, 128 + c.signal);  // the process still ends by its signal
      EXPECT_TRUE(std::regex_match(report["build_id"].get<std::string>(), std::regex("[0-9a-f]{40}")));
    }
    if (std::string_view(c.how) == "null-write") EXPECT_EQ(report["address"], "0x0");
#ifdef _WIN32
    ASSERT_TRUE(report.contains("dump"));
    const auto dump_path = scratch.path() / report["dump"].get<std::string>();
    // The report and its dump share one stem, which is how they are paired.
    EXPECT_EQ(fs::path(dump_path).replace_extension(".json"), crashed.report_path);
    std::uint32_t exception_code = 0;
    const auto streams = minidump_streams(whole_file(dump_path), &exception_code);
    for (const std::uint32_t needed : {3u, 4u, 6u})  // threads, modules, the exception
      EXPECT_THAT(streams, testing::Contains(needed));
    if (std::string_view(c.how) == "null-write") {
      // The same code is checked as a number inside the dump and as lowercase hex text in the
      // report.
      EXPECT_EQ(exception_code, 0xC0000005u);
      EXPECT_EQ(report["exception_code"], "0xc0000005");
    }
#endif
  }
}

}  // namespace
}  // namespace quorvane::insight::crash
