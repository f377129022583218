/*
 * Builds a ZIP archive in two strings that grow together: add appends an entry's local header and
 * deflated data to one and its central directory record to the other. finish joins them and closes
 * with the end record. Both headers of an entry must carry the same CRC, sizes, time and name.
 * Sizes and offsets are kept within 32 bits and the entry count within 16, as the plain format has
 * no room for more.
 */
#include "insight/diagnostics/zip_writer.hpp"

#include <limits>
#include <vector>

#include <zlib.h>

namespace quorvane::insight::diagnostics {
namespace {

constexpr std::uint16_t utf8_names = 1u << 11;
constexpr std::uint16_t version_needed = 20;    // deflate
// The high byte names Unix as the maker, which tells a reader to take the upper half of the
// external attributes as a file mode; the low byte is format version 2.0.
constexpr std::uint16_t made_by_unix = 3u << 8 | 20;
// Octal mode of a regular file, rw-r--r--, so unpacked files get ordinary permissions.
constexpr std::uint32_t regular_file_mode = 0100644u << 16;

// Low byte first whatever the machine's own order, as ZIP requires; put32 builds on it, so
// 0x04034b50 comes out as the bytes 50 4b 03 04, "PK" and two more.
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xffff));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

// MS-DOS time and date (two-second steps, years from 1980) of a UTC time, as ZIP headers keep it.
std::pair<std::uint16_t, std::uint16_t> dos_time(std::int64_t unix_time) {
  std::int64_t days = unix_time / 86400;
  const std::int64_t rest = unix_time % 86400;
  // Counts days from 0000-03-01, so the leap day falls at the end of a year. For 2027-01-03 the
  // 20821 days since 1970 become 740289: era 5, day 9804 of it, year 26 of the era, day 308 of
  // that year. That gives mp 10, so day 3 of month 1, and January and February add one to the
  // year: 2027.
  days += 719468;
  const std::int64_t era = days / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const auto year = static_cast<unsigned>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  if (unix_time < 315532800 || year > 2107) return {0, 0x21};  // outside what the format holds: 1980-01-01
  const auto seconds = static_cast<unsigned>(rest);
  // Hours take the top five bits, minutes six, half seconds five: 05:00:00 is 0x2800. The date
  // packs likewise, and 2027-01-03 is 0x5e23.
  const auto time = static_cast<std::uint16_t>((seconds / 3600) << 11 | (seconds / 60 % 60) << 5 | (seconds % 60) / 2);
  const auto date = static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
  return {time, date};
}

std::expected<std::string, std::string> deflate_raw(std::string_view data) {
  z_stream stream{};
  // Raw deflate (negative window bits): ZIP has its own headers and CRC.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected("zlib cannot start deflating");
  // The buffer has zlib's upper bound for this input, so a single deflate call with Z_FINISH can
  // complete the stream; the string is then cut to the bytes written.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Runs before the result is looked at, so zlib's memory is freed on failure too.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::unexpected("zlib could not deflate an entry");
  return out;
}

}  // namespace

std::expected<void, std::string> ZipWriter::add(std::string_view name, std::string_view data, std::int64_t unix_time) {
  constexpr auto most = std::numeric_limits<std::uint32_t>::max();
  // These checks and the deflating come before the first write, so a refused entry leaves the
  // archive as it was.
  if (name.empty() || name.size() > 0xffff) return std::unexpected("a ZIP entry needs a name of 1 to 65535 bytes");
  // Half the 32-bit range for each leaves room for one more entry and keeps its offset within 32
  // bits.
  if (data.size() >= most / 2 || archive_.size() >= most / 2) return std::unexpected("the archive would need ZIP64");
  if (count_ == 0xffff) return std::unexpected("too many entries for one archive");
  auto deflated = deflate_raw(data);
  if (!deflated) return std::unexpected(deflated.error());
  const auto crc = static_cast<std::uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  const auto [time, date] = dos_time(unix_time);
  // Taken before the local header is appended: the directory must point at that header's first
  // byte.
  const auto offset = static_cast<std::uint32_t>(archive_.size());
  const auto name_size = static_cast<std::uint16_t>(name.size());

  put32(archive_, 0x04034b50);
  put16(archive_, version_needed);
  put16(archive_, utf8_names);
  put16(archive_, Z_DEFLATED);
  put16(archive_, time);
  put16(archive_, date);
  put32(archive_, crc);
  put32(archive_, static_cast<std::uint32_t>(deflated->size()));
  put32(archive_, static_cast<std::uint32_t>(data.size()));
  put16(archive_, name_size);
  put16(archive_, 0);
  archive_.append(name);
  archive_.append(*deflated);

  put32(directory_, 0x02014b50);
  put16(directory_, made_by_unix);
  put16(directory_, version_needed);
  put16(directory_, utf8_names);
  put16(directory_, Z_DEFLATED);
  put16(directory_, time);
  put16(directory_, date);
  put32(directory_, crc);
  put32(directory_, static_cast<std::uint32_t>(deflated->size()));
  put32(directory_, static_cast<std::uint32_t>(data.size()));
  put16(directory_, name_size);
  put16(directory_, 0);  // extra field
  put16(directory_, 0);  // comment
  put16(directory_, 0);  // disk
  put16(directory_, 0);  // internal attributes
  put32(directory_, regular_file_mode);
  put32(directory_, offset);
  directory_.append(name);
  ++count_;
  return {};
}

std::expected<std::string, std::string> ZipWriter::finish() {
  // On this failure nothing has been moved yet, and the writer still holds its entries.
  if (archive_.size() + directory_.size() >= std::numeric_limits<std::uint32_t>::max())
    return std::unexpected("the archive would need ZIP64");
  std::string out = std::move(archive_);
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out.append(directory_);
  put32(out, 0x06054b50);
  // This disk's number and the disk where the directory starts, both zero; then the entry count
  // for this disk and for the whole archive, equal in a single file.
  put16(out, 0);
  put16(out, 0);
  put16(out, count_);
  put16(out, count_);
  put32(out, static_cast<std::uint32_t>(directory_.size()));
  put32(out, directory_offset);
  put16(out, 0);
  // A moved-from string has no promised content, so it is cleared explicitly before the writer is
  // used again.
  archive_.clear();
  directory_.clear();
  count_ = 0;
  return out;
}

}  // namespace quorvane::insight::diagnostics
