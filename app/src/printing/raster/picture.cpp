#include "printing/raster/picture.hpp"

#include <zlib.h>

#include <algorithm>

namespace quorvane::printing::raster {
namespace {

bool is_png(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t magic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return b.size() >= sizeof magic && std::equal(std::begin(magic), std::end(magic), b.begin());
}
bool is_jpeg(std::span<const std::uint8_t> b) { return b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff; }

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const auto start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const auto crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::optional<std::string> unprintable_size(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return "the picture cannot be read: it has no pixels";
  if (width > 0 && height > 0 && width <= largest_picture_side && height <= largest_picture_side &&
      width * height <= largest_picture_pixels)
    return std::nullopt;
  return "the picture is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than can be printed";
}

std::expected<GreyImage, std::string> decode_picture(std::span<const std::uint8_t> bytes) {
  if (is_png(bytes)) {
    // IHDR comes first and gives the size, so an unprintable picture is refused alike on every
    // target, before a decoder sees it.
    if (bytes.size() >= 24 && std::equal(bytes.begin() + 12, bytes.begin() + 16, "IHDR")) {
      const auto big_endian = [&](std::size_t at) {
        return std::int64_t{bytes[at]} << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
      };
      if (auto why = unprintable_size(big_endian(16), big_endian(20))) return std::unexpected(*why);
    }
    return read_picture(bytes, PictureKind::png);
  }
  if (is_jpeg(bytes)) return read_picture(bytes, PictureKind::jpeg);
  return std::unexpected("the picture is neither a PNG nor a JPEG");
}

std::vector<std::uint8_t> png_of(const BitImage& image) {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> header;
  put_u32(header, static_cast<std::uint32_t>(image.width));
  put_u32(header, static_cast<std::uint32_t>(image.height));
  header.insert(header.end(), {1, 0, 0, 0, 0});  // 1 bit, greyscale, deflate, no filter choice, no interlace
  chunk(out, "IHDR", header);

  // PNG's grey 0 is black where our bit 1 burns: each row inverted, after its filter byte 0.
  const auto stride = static_cast<std::size_t>(image.stride());
  std::vector<std::uint8_t> raw;
  raw.reserve((stride + 1) * image.height);
  const int spare = static_cast<int>(stride * 8) - image.width;
  for (int y = 0; y < image.height; ++y) {
    raw.push_back(0);
    for (std::size_t i = 0; i < stride; ++i) {
      auto byte = static_cast<std::uint8_t>(~image.rows[y * stride + i]);
      if (i + 1 == stride && spare > 0) byte &= static_cast<std::uint8_t>(0xff << spare);
      raw.push_back(byte);
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
  packed.resize(packed_size);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

}  // namespace quorvane::printing::raster
