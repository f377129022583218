#pragma once
// Builds ZIP archives for tests, including ones no honest tool would write.
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::update::handoff::testing {

struct TestEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  std::uint32_t unix_mode = 0;  // non-zero: made on Unix with these mode bits
  std::uint16_t flags = 0;
};

std::vector<std::uint8_t> build_zip(const std::vector<TestEntry>& entries, std::size_t leading_bytes = 0);

std::vector<std::uint8_t> bytes_of(const std::string& text);

// Where `needle` first occurs in `haystack`, or the size when it does not.
std::size_t find_bytes(const std::vector<std::uint8_t>& haystack, const std::string& needle);

}  // namespace quorvane::update::handoff::testing
