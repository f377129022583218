#include "journal/limits.hpp"

namespace quorvane::journal {

bool is_stream_name(std::string_view name) {
  if (name.empty() || name.size() > max_stream_name) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

std::string bad_stream_name_text() {
  return "The stream name must be 1 to 64 characters of a-z, 0-9, _ and -.";
}

std::string record_too_large_text(std::size_t bytes) {
  return "The record is too large for the journal (" + std::to_string(bytes) +
         " bytes as JSON text; at most 1048576).";
}

std::string bad_limit_text() { return "The limit must be a whole number from 1 to 1000."; }

std::string journal_full_text(std::uint64_t waiting) {
  return "The journal is full: " + std::to_string(waiting) + " records are waiting to be sent.";
}

bool is_write_failure(std::string_view text) { return text.starts_with("The journal could not write the record to disk: "); }

std::string write_failed_text(std::string_view reason) {
  return "The journal could not write the record to disk: " + std::string(reason);
}

}  // namespace quorvane::journal
