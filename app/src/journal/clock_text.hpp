#pragma once
// Times as the journal writes them: RFC 3339 in UTC for records, and a compact form for file names.
#include <chrono>
#include <string>

namespace quorvane::journal {

// "2027-01-03T02:20:00.123Z"
std::string rfc3339_utc(std::chrono::system_clock::time_point time);
// "20270103T022000Z"
std::string compact_utc(std::chrono::system_clock::time_point time);

}  // namespace quorvane::journal
