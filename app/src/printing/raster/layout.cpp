#include "printing/raster/layout.hpp"

#include <algorithm>
#include <cstdint>

namespace quorvane::printing::raster {

GreyImage fit_to_width(const GreyImage& picture, int width) {
  if (picture.width <= width) {
    GreyImage out{width, picture.height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * picture.height, 255)};
    const int left = (width - picture.width) / 2;
    for (int y = 0; y < picture.height; ++y)
      std::copy_n(picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * picture.width, picture.width,
                  out.pixels.begin() + static_cast<std::ptrdiff_t>(y) * width + left);
    return out;
  }
  const std::int64_t w = picture.width, h = picture.height;
  const int height = static_cast<int>(std::max<std::int64_t>(1, (h * width + w / 2) / w));
  GreyImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
  for (int y = 0; y < height; ++y) {
    const std::int64_t y0 = y * h / height, y1 = std::max(y0 + 1, (y + 1) * h / height);
    for (int x = 0; x < width; ++x) {
      const std::int64_t x0 = x * w / width, x1 = std::max(x0 + 1, (x + 1) * w / width);
      std::uint64_t sum = 0;
      for (std::int64_t sy = y0; sy < y1; ++sy)
        for (std::int64_t sx = x0; sx < x1; ++sx) sum += picture.pixels[static_cast<std::size_t>(sy * w + sx)];
      const auto count = static_cast<std::uint64_t>((y1 - y0) * (x1 - x0));
      out.pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>((sum + count / 2) / count);
    }
  }
  return out;
}

}  // namespace quorvane::printing::raster
