#include <png.h>
#include <turbojpeg.h>

#include <memory>

#include "printing/raster/picture.hpp"

namespace quorvane::printing::raster {
namespace {

std::expected<GreyImage, std::string> read_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  const auto fail = [&](const char* what) {
    std::string why = std::string(what) + (image.message[0] ? std::string(": ") + image.message : std::string());
    png_image_free(&image);
    return std::unexpected("the picture cannot be read: " + why);
  };
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return fail("a damaged PNG");
  if (auto why = unprintable_size(image.width, image.height)) {
    png_image_free(&image);
    return std::unexpected(*why);
  }
  // Grey with alpha, composed over white paper by libpng itself.
  image.format = PNG_FORMAT_GRAY;
  GreyImage out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  const png_color white{255, 255, 255};
  if (!png_image_finish_read(&image, &white, out.pixels.data(), 0, nullptr)) return fail("a damaged PNG");
  png_image_free(&image);
  return out;
}

std::expected<GreyImage, std::string> read_jpeg(std::span<const std::uint8_t> bytes) {
  const std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
  if (!decoder) return std::unexpected("the picture cannot be read: no JPEG decoder");
  int width = 0, height = 0, subsampling = 0, colours = 0;
  if (tjDecompressHeader3(decoder.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                          &subsampling, &colours) != 0)
    return std::unexpected(std::string("the picture cannot be read: ") + tjGetErrorStr2(decoder.get()));
  if (auto why = unprintable_size(width, height)) return std::unexpected(*why);
  GreyImage out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
  if (tjDecompress2(decoder.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), out.pixels.data(), width, 0,
                    height, TJPF_GRAY, TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0)
    return std::unexpected(std::string("the picture cannot be read: ") + tjGetErrorStr2(decoder.get()));
  return out;
}

}  // namespace

std::expected<GreyImage, std::string> read_picture(std::span<const std::uint8_t> bytes, PictureKind kind) {
  return kind == PictureKind::png ? read_png(bytes) : read_jpeg(bytes);
}

}  // namespace quorvane::printing::raster
