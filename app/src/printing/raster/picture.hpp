#pragma once
// Pictures a page sends (PNG or JPEG) as grey levels, and the 1-bit image back as a PNG so the
// page can show what the printer will print.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "printing/raster/image.hpp"

namespace quorvane::printing::raster {

// Larger pictures are refused before a byte of them is decoded.
inline constexpr int largest_picture_side = 30000;
inline constexpr std::int64_t largest_picture_pixels = 40'000'000;

// PNG or JPEG only, recognised by their signatures; anything else, or a damaged picture, is an error.
std::expected<GreyImage, std::string> decode_picture(std::span<const std::uint8_t> bytes);

// The decoders of the target (libpng and libjpeg-turbo; the Windows Imaging Component), which ask
// `fits` about the size before they decode a pixel.
enum class PictureKind : std::uint8_t { png, jpeg };
std::expected<GreyImage, std::string> read_picture(std::span<const std::uint8_t> bytes, PictureKind kind);
// Nothing when a picture of this size may be decoded; else why not.
std::optional<std::string> unprintable_size(std::int64_t width, std::int64_t height);

// A 1-bit greyscale PNG in which burnt dots are black.
std::vector<std::uint8_t> png_of(const BitImage& image);

}  // namespace quorvane::printing::raster
