#include "update/handoff/zip_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "common/text.hpp"

namespace quorvane::update::handoff {
namespace {

constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t end_record_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::size_t local_header_size = 30;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;

constexpr std::uint16_t flag_encrypted = 1u << 0;
constexpr std::uint16_t flag_data_descriptor = 1u << 3;
constexpr std::uint16_t flag_strong_encryption = 1u << 6;
constexpr std::uint16_t flag_utf8 = 1u << 11;
constexpr std::uint16_t flag_masked_headers = 1u << 13;

constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflated = 8;
constexpr std::uint8_t system_unix = 3;

// Deflate cannot expand input by more than this factor; a larger claim is a lie.
constexpr std::uint64_t max_deflate_ratio = 1032;

std::unexpected<std::string> fault(std::string_view detail) {
  return std::unexpected("The ZIP archive is invalid: " + std::string(detail) + ".");
}

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Reads a record's little-endian fields in their order from `at` on, passing over those skipped;
// the caller has made sure the record lies inside the archive.
class Fields {
 public:
  Fields(std::span<const std::uint8_t> archive, std::size_t at) : archive_(archive), at_(at) {}

  template <class... Field>
  Fields& read(Field&... fields) {
    (next(fields), ...);
    return *this;
  }
  Fields& skip(std::size_t bytes) {
    at_ += bytes;
    return *this;
  }

 private:
  void next(std::uint16_t& field) {
    field = u16(archive_, at_);
    at_ += 2;
  }
  void next(std::uint32_t& field) {
    field = u32(archive_, at_);
    at_ += 4;
  }

  std::span<const std::uint8_t> archive_;
  std::size_t at_;
};

bool is_valid_utf8(std::string_view text) { return utf16_to_utf8(utf8_to_utf16(text)) == text; }

// The last end record whose comment reaches exactly to the end of the archive.
std::expected<std::size_t, std::string> find_end_record(std::span<const std::uint8_t> archive) {
  if (archive.size() < end_record_size) return fault("no end of central directory record");
  const std::size_t last = archive.size() - end_record_size;
  const std::size_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  for (std::size_t at = last + 1; at-- > first;) {
    if (u32(archive, at) == end_record_signature && at + end_record_size + u16(archive, at + 20) == archive.size()) {
      return at;
    }
  }
  return fault("no end of central directory record");
}

struct CentralDirectory {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t count = 0;
};

std::expected<CentralDirectory, std::string> read_end_record(std::span<const std::uint8_t> archive) {
  auto end = find_end_record(archive);
  if (!end) return std::unexpected(end.error());
  const std::size_t at = *end;
  if (at >= zip64_locator_size && u32(archive, at - zip64_locator_size) == zip64_locator_signature) {
    return fault("ZIP64 archives are not supported");
  }
  std::uint16_t disk = 0, directory_disk = 0, entries_on_disk = 0, entries = 0;
  std::uint32_t size = 0, offset = 0;
  Fields(archive, at + 4).read(disk, directory_disk, entries_on_disk, entries, size, offset);
  if (entries == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
    return fault("ZIP64 archives are not supported");
  }
  if (disk != 0 || directory_disk != 0 || entries_on_disk != entries) {
    return fault("multi-volume archives are not supported");
  }
  // The directory must end exactly where the end record starts: no bytes hidden between them.
  if (static_cast<std::uint64_t>(offset) + size != at) return fault("the central directory is not where the end record says");
  return CentralDirectory{offset, at, entries};
}

std::expected<void, std::string> check_local_header(std::span<const std::uint8_t> archive, std::size_t offset,
                                                    std::size_t directory_start, std::uint16_t flags,
                                                    ZipEntry& entry) {
  if (offset + local_header_size > directory_start || u32(archive, offset) != local_header_signature) {
    return fault("no local header for " + entry.name);
  }
  std::uint16_t local_flags = 0, local_method = 0, name_length = 0, extra_length = 0;
  std::uint32_t local_crc = 0, local_compressed = 0, local_uncompressed = 0;
  // Flags and method, then the modification time (not checked), CRC, sizes and name lengths.
  Fields(archive, offset + 6)
      .read(local_flags, local_method)
      .skip(4)
      .read(local_crc, local_compressed, local_uncompressed, name_length, extra_length);
  if (local_flags != flags || local_method != entry.method) return fault("the local header of " + entry.name + " disagrees with the directory");
  const std::size_t name_start = offset + local_header_size;
  if (name_start + name_length + extra_length > directory_start) return fault("the local header of " + entry.name + " is truncated");
  const std::string_view local_name(reinterpret_cast<const char*>(archive.data() + name_start), name_length);
  if (local_name != entry.name) return fault("the local header of " + entry.name + " names another file");
  const bool sizes_match = local_crc == entry.crc32 && local_compressed == entry.compressed_size &&
                           local_uncompressed == entry.uncompressed_size;
  // With a data descriptor the local header may leave CRC and sizes zero.
  const bool sizes_deferred = (flags & flag_data_descriptor) != 0 && local_crc == 0 && local_compressed == 0 &&
                              local_uncompressed == 0;
  if (!sizes_match && !sizes_deferred) return fault("the local header of " + entry.name + " disagrees with the directory");
  entry.data_offset = name_start + name_length + extra_length;
  if (entry.data_offset + entry.compressed_size > directory_start) return fault("the data of " + entry.name + " is truncated");
  return {};
}

}  // namespace

std::uint32_t ZipEntry::unix_file_type() const {
  return made_by_system == system_unix ? (external_attributes >> 16) & 0xF000 : 0;
}

std::expected<std::vector<ZipEntry>, std::string> read_zip_directory(std::span<const std::uint8_t> archive) {
  auto directory = read_end_record(archive);
  if (!directory) return std::unexpected(directory.error());

  std::vector<ZipEntry> entries;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // each entry's local header and data
  std::size_t at = directory->start;
  for (std::size_t i = 0; i < directory->count; ++i) {
    if (at + central_header_size > directory->end || u32(archive, at) != central_header_signature) {
      return fault("the central directory is truncated");
    }
    ZipEntry entry;
    std::uint16_t made_by = 0, flags = 0, name_length = 0, extra_length = 0, comment_length = 0, start_disk = 0;
    std::uint32_t compressed = 0, uncompressed = 0, local_offset = 0;
    // Passed over: the version needed, the modification time and the internal attributes.
    Fields(archive, at + 4)
        .read(made_by)
        .skip(2)
        .read(flags, entry.method)
        .skip(4)
        .read(entry.crc32, compressed, uncompressed, name_length, extra_length, comment_length, start_disk)
        .skip(2)
        .read(entry.external_attributes, local_offset);
    entry.made_by_system = static_cast<std::uint8_t>(made_by >> 8);
    const std::size_t next = at + central_header_size + name_length + extra_length + comment_length;
    if (next > directory->end) return fault("the central directory is truncated");
    entry.name.assign(reinterpret_cast<const char*>(archive.data() + at + central_header_size), name_length);
    at = next;

    if (compressed == 0xFFFFFFFF || uncompressed == 0xFFFFFFFF || local_offset == 0xFFFFFFFF) {
      return fault("ZIP64 entries are not supported");
    }
    entry.compressed_size = compressed;
    entry.uncompressed_size = uncompressed;
    if (entry.name.empty() || entry.name.find('\0') != std::string::npos) return fault("an entry has no usable name");
    const bool ascii = std::all_of(entry.name.begin(), entry.name.end(), [](char c) { return (c & 0x80) == 0; });
    // Names in a legacy code page cannot be read reliably; only ASCII or flagged UTF-8 are taken.
    if (!ascii && ((flags & flag_utf8) == 0 || !is_valid_utf8(entry.name))) {
      return fault("the name of an entry is not UTF-8");
    }
    if ((flags & (flag_encrypted | flag_strong_encryption | flag_masked_headers)) != 0) {
      return fault(entry.name + " is encrypted");
    }
    if (start_disk != 0) return fault("multi-volume archives are not supported");
    if (entry.method != method_stored && entry.method != method_deflated) {
      return fault(entry.name + " uses an unsupported compression method");
    }
    if (entry.method == method_stored && entry.compressed_size != entry.uncompressed_size) {
      return fault("the sizes of " + entry.name + " disagree");
    }
    if (entry.method == method_deflated && entry.uncompressed_size > entry.compressed_size * max_deflate_ratio + 64) {
      return fault("the size of " + entry.name + " is impossible");
    }
    if (auto local = check_local_header(archive, local_offset, directory->start, flags, entry); !local) {
      return std::unexpected(local.error());
    }
    spans.emplace_back(local_offset, entry.data_offset + entry.compressed_size);
    entries.push_back(std::move(entry));
  }
  if (at != directory->end) return fault("the central directory holds more than its entries");

  // Entries sharing data would let a small archive expand without bound.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return fault("entries overlap");
  }
  return entries;
}

std::expected<std::vector<std::uint8_t>, std::string> read_zip_entry(std::span<const std::uint8_t> archive,
                                                                     const ZipEntry& entry) {
  if (entry.data_offset + entry.compressed_size > archive.size()) return fault("the data of " + entry.name + " is truncated");
  const auto input = archive.subspan(entry.data_offset, entry.compressed_size);
  std::vector<std::uint8_t> out;
  if (entry.method == method_stored) {
    out.assign(input.begin(), input.end());
  } else {
    // One byte of room beyond the declared size tells a stream that ends there from a longer one.
    out.resize(entry.uncompressed_size + 1);
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return fault("the inflater cannot start");
    // Sizes fit 32 bits here (ZIP64 is refused), as do zlib's counters.
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&stream, Z_FINISH);
    const bool complete = rc == Z_STREAM_END && stream.total_out == entry.uncompressed_size && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete) return fault("the data of " + entry.name + " does not inflate to its size");
    out.resize(entry.uncompressed_size);
  }
  if (out.size() != entry.uncompressed_size) return fault("the size of " + entry.name + " is wrong");
  if (crc32_z(0, out.data(), out.size()) != entry.crc32) return fault("the CRC-32 of " + entry.name + " does not match");
  return out;
}

}  // namespace quorvane::update::handoff
