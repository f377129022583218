#include "printing/raster/halftone.hpp"

#include <algorithm>
#include <vector>

namespace quorvane::printing::raster {

std::optional<Dither> dither_named(std::string_view name) {
  if (name == "none") return Dither::none;
  if (name == "floyd_steinberg") return Dither::floyd_steinberg;
  if (name == "atkinson") return Dither::atkinson;
  return std::nullopt;
}

GreyImage grey_of_rgba(int width, int height, std::span<const std::uint8_t> rgba) {
  GreyImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
  for (std::size_t i = 0; i < out.pixels.size() && i * 4 + 3 < rgba.size(); ++i) {
    const std::uint32_t r = rgba[i * 4], g = rgba[i * 4 + 1], b = rgba[i * 4 + 2], a = rgba[i * 4 + 3];
    const std::uint32_t luma = (299 * r + 587 * g + 114 * b + 500) / 1000;
    out.pixels[i] = static_cast<std::uint8_t>((luma * a + 255 * (255 - a) + 127) / 255);
  }
  return out;
}

namespace {

struct Spread {
  int dx, dy, weight;
};
// Floyd-Steinberg hands on all of the error in sixteenths; Atkinson only six eighths of it, which
// keeps highlights and shadows clean on a head that cannot print half dots.
constexpr Spread floyd_steinberg[] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
constexpr Spread atkinson[] = {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}};

}  // namespace

BitImage halftone(const GreyImage& image, const Halftone& how, std::span<const std::uint8_t> photo) {
  BitImage out(image.width, image.height);
  const bool masked = photo.size() == image.pixels.size();
  const auto is_photo = [&](std::size_t i) { return masked ? photo[i] != 0 : how.dither != Dither::none; };
  std::span<const Spread> spread;
  int divisor = 1;
  if (how.dither == Dither::floyd_steinberg) spread = floyd_steinberg, divisor = 16;
  if (how.dither == Dither::atkinson) spread = atkinson, divisor = 8;

  // Errors travel at most two rows down; three rows of them are enough.
  const std::size_t w = static_cast<std::size_t>(image.width);
  std::vector<int> error(3 * (w + 4), 0);
  const auto err = [&](int x, int row) -> int& { return error[static_cast<std::size_t>(row % 3) * (w + 4) + x + 2]; };
  for (int y = 0; y < image.height; ++y) {
    for (int x = -2; x < image.width + 2; ++x) err(x, y + 2) = 0;
    for (int x = 0; x < image.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (!is_photo(i) || spread.empty()) {
        if (image.pixels[i] < how.threshold) out.set(x, y);
        continue;
      }
      const int value = std::clamp(image.pixels[i] + err(x, y), -255, 510);
      const bool burn = value < how.threshold;
      if (burn) out.set(x, y);
      const int left = value - (burn ? 0 : 255);
      for (const auto& s : spread) {
        if (x + s.dx < 0 || x + s.dx >= image.width) continue;
        err(x + s.dx, y + s.dy) += left * s.weight / divisor;
      }
    }
  }
  return out;
}

void trim_blank_end(BitImage& image) {
  const auto stride = static_cast<std::size_t>(image.stride());
  while (image.height > 0) {
    const auto row = image.rows.begin() + static_cast<std::ptrdiff_t>(stride * (image.height - 1));
    if (std::any_of(row, row + static_cast<std::ptrdiff_t>(stride), [](std::uint8_t b) { return b != 0; })) break;
    --image.height;
  }
  image.rows.resize(stride * image.height);
}

}  // namespace quorvane::printing::raster
