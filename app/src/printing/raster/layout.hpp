#pragma once
#include "printing/raster/image.hpp"

namespace quorvane::printing::raster {

// A picture on paper `width` dots wide: a wider one is scaled down to it (each dot the mean of the
// pixels it covers), a narrower one is centred on white paper at its own size.
GreyImage fit_to_width(const GreyImage& picture, int width);

}  // namespace quorvane::printing::raster
