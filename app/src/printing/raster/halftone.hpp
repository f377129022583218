#pragma once
// From grey levels to dots: a plain threshold keeps text and flat colour black and sharp; error
// diffusion keeps the tones of photographs. A mask says which pixels are photograph.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "printing/raster/image.hpp"

namespace quorvane::printing::raster {

enum class Dither : std::uint8_t { none, floyd_steinberg, atkinson };
std::optional<Dither> dither_named(std::string_view name);

struct Halftone {
  std::uint8_t threshold = 128;  // a grey below it burns
  Dither dither = Dither::none;  // for the pixels the mask marks, or for all without a mask
};

// Straight alpha over white paper, then the luminance of ITU-R BT.601 in integers.
GreyImage grey_of_rgba(int width, int height, std::span<const std::uint8_t> rgba);

// `photo` holds one flag per pixel (non-zero: photograph) or is empty (the whole image is one kind).
// Without a mask and with Dither::none the image is thresholded.
BitImage halftone(const GreyImage& image, const Halftone& how, std::span<const std::uint8_t> photo = {});

// The rows at the end that burn nothing go: paper fed for nothing is paper wasted.
void trim_blank_end(BitImage& image);

}  // namespace quorvane::printing::raster
