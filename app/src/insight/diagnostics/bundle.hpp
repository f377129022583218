#pragma once
// The diagnostics bundle: one ZIP that support asks a shop for, instead of "zip the logs". Every
// text in it is redacted: no query strings of addresses, no install id, no secrets, no page data
// (the journal's counts go in, never its records; crash reports go in, their memory dumps never).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::insight::diagnostics {

// What the program knows beyond its data folder's files.
struct BundleFacts {
  std::filesystem::path data_folder;
  std::string version;
  std::string os;
  nlohmann::json policies;  // the policies in force
  nlohmann::json printers;  // the printers with their status, or {"error": text}
  nlohmann::json journal;   // the journal's counts per origin and stream
};

// Writes the bundle to `file` (replacing it whole), dated `now`; the names of its entries.
std::expected<std::vector<std::string>, std::string> write_bundle(const std::filesystem::path& file,
                                                                  const BundleFacts& facts, std::int64_t now);

}  // namespace quorvane::insight::diagnostics
