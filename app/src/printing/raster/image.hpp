#pragma once
// The two images a raster receipt passes through: grey levels as rendered, and the dots the
// printer's head will burn.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane::printing::raster {

// One byte per pixel, 0 black to 255 white, rows top to bottom.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// One bit per dot, 1 burns; each row packed into whole bytes, the leftmost dot in the highest
// bit, the bits past the width zero. This is the row layout of every ESC/POS raster command.
struct BitImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rows;

  BitImage() = default;
  BitImage(int width_dots, int height_dots)
      : width(width_dots), height(height_dots), rows(static_cast<std::size_t>(stride()) * height_dots, 0) {}
  int stride() const { return (width + 7) / 8; }
  bool dot(int x, int y) const { return rows[static_cast<std::size_t>(y) * stride() + x / 8] & (0x80 >> (x % 8)); }
  void set(int x, int y) { rows[static_cast<std::size_t>(y) * stride() + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8)); }
};

}  // namespace quorvane::printing::raster
