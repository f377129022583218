#pragma once
// The journal's limits and the texts a page receives when a call goes past one.
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::journal {

inline constexpr std::size_t max_stream_name = 64;
inline constexpr std::size_t max_record_bytes = 1024 * 1024;  // the record as JSON text
inline constexpr std::uint64_t default_pending_limit = 100;
inline constexpr std::uint64_t max_pending_limit = 1000;
inline constexpr std::uint64_t default_capacity_mib = 256;
inline constexpr std::uint64_t min_capacity_mib = 16;
inline constexpr std::uint64_t max_capacity_mib = 4096;

// 1 to 64 characters of a-z, 0-9, "_" and "-".
bool is_stream_name(std::string_view name);

std::string bad_stream_name_text();
std::string record_too_large_text(std::size_t bytes);
std::string bad_limit_text();
std::string journal_full_text(std::uint64_t waiting);
std::string write_failed_text(std::string_view reason);
bool is_write_failure(std::string_view text);

}  // namespace quorvane::journal
