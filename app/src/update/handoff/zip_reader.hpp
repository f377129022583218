#pragma once
// A small, strict reader of single-volume ZIP archives held in memory: stored and deflated
// entries only; ZIP64, encryption and multi-volume archives are refused.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quorvane::update::handoff {

struct ZipEntry {
  std::string name;  // as stored: UTF-8, "/" between folders, a folder ends in "/"
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t data_offset = 0;  // where the entry's data starts in the archive
  std::uint8_t made_by_system = 0;
  std::uint32_t external_attributes = 0;

  bool is_directory() const { return !name.empty() && name.back() == '/'; }
  // Unix file type bits (S_IFMT) when the archive was made on a Unix system, else 0.
  std::uint32_t unix_file_type() const;
};

// Reads and cross-checks the whole directory: end record, central directory, every local
// header, and that no two entries' data overlap. Names are not judged here.
std::expected<std::vector<ZipEntry>, std::string> read_zip_directory(std::span<const std::uint8_t> archive);

// The entry's contents, inflated when deflated, with its size and CRC-32 checked.
std::expected<std::vector<std::uint8_t>, std::string> read_zip_entry(std::span<const std::uint8_t> archive,
                                                                     const ZipEntry& entry);

}  // namespace quorvane::update::handoff
