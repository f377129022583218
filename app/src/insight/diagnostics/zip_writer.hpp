#pragma once
// A ZIP archive made in memory: each entry deflated by zlib, then the central directory. Only the
// headers are ours; no ZIP64, so an archive stays under 4 GiB.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvane::insight::diagnostics {

class ZipWriter {
 public:
  // Adds `data` as `name` (UTF-8, "/" between folders), dated `unix_time`.
  std::expected<void, std::string> add(std::string_view name, std::string_view data, std::int64_t unix_time);
  // The whole archive; the writer is empty again afterwards.
  std::expected<std::string, std::string> finish();

 private:
  std::string archive_;
  std::string directory_;
  std::uint16_t count_ = 0;
};

}  // namespace quorvane::insight::diagnostics
