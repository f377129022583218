/*
 * Builds an icon from RGBA pixels: checks the size, copies the pixels into a 32-bit bitmap, adds a
 * blank mask and lets the system combine them. The system copies both bitmaps, so the wrappers can
 * free theirs on return.
 */
#include "shell/win32/icon.hpp"

#include <vector>

namespace quorvane::shell::win32 {

std::expected<UniqueIcon, std::string> icon_from_rgba(const config::Icon& icon) {
  const auto width = icon.width, height = icon.height;
  // A 32 by 32 icon needs exactly 4096 bytes; the upper limit keeps the casts and products below
  // in range.
  if (width == 0 || height == 0 || width > 1024 || height > 1024 || icon.rgba.size() != std::size_t{width} * height * 4)
    return std::unexpected("the icon's size does not match its pixels");

  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(width);
  header.bV5Height = -static_cast<LONG>(height);  // top-down, as the pixels come
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;

  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  UniqueBitmap color(CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0));
  ReleaseDC(nullptr, screen);
  if (!color || !bits) return std::unexpected("CreateDIBSection failed");
  auto* out = static_cast<unsigned char*>(bits);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    const unsigned char* rgba = icon.rgba.data() + i * 4;
    // The masks put blue in the lowest byte, so red and blue change places: 10, 20, 30, 255 is
    // stored as 30, 20, 10, 255.
    out[i * 4 + 0] = rgba[2];
    out[i * 4 + 1] = rgba[1];
    out[i * 4 + 2] = rgba[0];
    out[i * 4 + 3] = rgba[3];
  }
  GdiFlush();

  // The alpha channel decides transparency; the mask only has to exist.
  std::vector<unsigned char> zeros((width + 15) / 16 * 2 * height, 0);
  // Mask rows are padded to 16 bits: a width of 17 takes (17 + 15) / 16 * 2 = 4 bytes.
  UniqueBitmap mask(CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 1, zeros.data()));
  if (!mask) return std::unexpected("CreateBitmap failed");

  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color.get();
  info.hbmMask = mask.get();
  UniqueIcon result(CreateIconIndirect(&info));
  if (!result) return std::unexpected("CreateIconIndirect failed");
  return result;
}

}  // namespace quorvane::shell::win32
