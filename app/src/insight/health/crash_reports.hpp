#pragma once
// Crash reports in the data folder's "crashes/" ("<UTC YYYYMMDDTHHMMSSZ>-<n>.json", a JSON object
// with at least "at", "kind", "version" and "os") as health log records, each sent once.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "insight/health/otlp_json.hpp"

namespace quorvane::health {

// Whether `name` has the form of a crash report's file name.
bool is_crash_report_name(std::string_view name);

// Nanoseconds since 1970 of an RFC 3339 date-time ("2027-01-03T05:00:00Z", "...T06:00:00.25+01:00").
std::optional<std::int64_t> rfc3339_nanoseconds(std::string_view text);

// The record of one report. Only short facts travel: never the stack, paths or anything else.
LogRecord crash_record(std::string_view name, const nlohmann::json& report, std::int64_t observed_ns);

struct CrashScan {
  std::vector<LogRecord> records;      // reports not sent before
  std::vector<std::string> taken;      // their names, to remember as sent
  std::vector<std::string> present;    // every report in the folder
};

// A report still being written (not yet JSON, changed within `settle`) waits for the next scan;
// one that stays unreadable goes as an unreadable report.
CrashScan scan_crash_reports(const std::filesystem::path& folder, const std::set<std::string, std::less<>>& sent,
                             std::int64_t now_ns, std::chrono::seconds settle = std::chrono::seconds(60));

}  // namespace quorvane::health
