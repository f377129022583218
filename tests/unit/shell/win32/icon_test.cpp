#include "shell/win32/icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace quorvane::shell::win32 {
namespace {

// Reads an icon's colour image back as BGRA, top row first.
std::vector<unsigned char> read_back(HICON icon, int width, int height) {
  ICONINFO info{};
  EXPECT_TRUE(GetIconInfo(icon, &info));
  UniqueBitmap color(info.hbmColor), mask(info.hbmMask);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(screen, color.get(), 0, height, pixels.data(), &format, DIB_RGB_COLORS), height);
  ReleaseDC(nullptr, screen);
  return pixels;
}

TEST(Icon, KeepsColoursAlphaAndOrientation) {
  // 2x2: red opaque, green half, blue clear, white opaque.
  const std::array<unsigned char, 16> rgba{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 255, 255, 255, 255};
  auto icon = icon_from_rgba(config::Icon{rgba, 2, 2});
  ASSERT_TRUE(icon) << icon.error();
  const auto bgra = read_back(icon->get(), 2, 2);
  const std::array<unsigned char, 16> expected{0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 0, 255, 255, 255, 255};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bgra.begin()));
}

TEST(Icon, TheBuiltInIconConverts) {
  auto icon = icon_from_rgba(config::default_window_icon());
  ASSERT_TRUE(icon) << icon.error();
}

TEST(Icon, RefusesPixelsThatDoNotMatchTheSize) {
  const std::array<unsigned char, 12> rgba{};
  EXPECT_FALSE(icon_from_rgba(config::Icon{rgba, 2, 2}));
  EXPECT_FALSE(icon_from_rgba(config::Icon{rgba, 0, 0}));
}

}  // namespace
}  // namespace quorvane::shell::win32
