// A picture a page sends for printing (PNG or JPEG, read by stb_image): whatever it accepts has
// printable bounds and one grey level per pixel, and its dots survive the preview PNG unchanged.
#include "fuzz_support.hpp"
#include "printing/raster/escpos_raster.hpp"
#include "printing/raster/halftone.hpp"
#include "printing/raster/picture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::fuzz;
  using namespace quorvane::printing::raster;
  const auto picture = decode_picture({data, size});
  if (!picture) return 0;
  check(picture->width > 0 && picture->height > 0 && picture->width <= largest_picture_side &&
            picture->height <= largest_picture_side,
        "accepted a picture of unprintable size");
  check(picture->pixels.size() == static_cast<std::size_t>(picture->width) * picture->height,
        "the grey image does not have one level per pixel");
  if (static_cast<std::int64_t>(picture->width) * picture->height > 1 << 20) return 0;  // keep each run quick

  auto bits = halftone(*picture, {128, Dither::floyd_steinberg});
  const auto preview = decode_picture(png_of(bits));
  check(preview.has_value(), "the preview of an accepted picture cannot be read back");
  for (int y = 0; preview && y < bits.height; ++y)
    for (int x = 0; x < bits.width; ++x)
      check(preview->at(x, y) == (bits.dot(x, y) ? 0 : 255), "the preview shows another dot than the raster");
  trim_blank_end(bits);
  const auto job = encode(bits, {Command::gs_v_0, 128});
  check(job.size() >= 2 && job[0] == 0x1b && job[1] == 0x40, "a raster job that does not begin with ESC @");
  return 0;
}
