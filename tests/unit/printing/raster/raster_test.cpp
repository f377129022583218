// The raster bytes against the layouts of the ESC/POS commands, and the dots each halftone makes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "printing/raster/escpos_raster.hpp"
#include "printing/raster/halftone.hpp"
#include "printing/raster/picture.hpp"

namespace quorvane::printing::raster {
namespace {

using Bytes = std::vector<std::uint8_t>;

BitImage filled(int width, int height) {
  BitImage image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.set(x, y);
  return image;
}

BitImage one_dot_at(int width, int height, int x, int y) {
  BitImage image(width, height);
  image.set(x, y);
  return image;
}

TEST(RasterBytes, EachCommandLaysOutItsBandsAsDocumented) {
  struct Case {
    const char* what;
    BitImage image;
    Job job;
    Bytes expected;
  };
  const Case cases[] = {
      {"one dot, GS v 0", one_dot_at(1, 1, 0, 0), {Command::gs_v_0, 128},
       {0x1b, 0x40, 0x1d, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0x80}},
      {"a black band of 16 x 2, GS v 0", filled(16, 2), {Command::gs_v_0, 128},
       {0x1b, 0x40, 0x1d, 0x76, 0x30, 0x00, 0x02, 0x00, 0x02, 0x00, 0xff, 0xff, 0xff, 0xff}},
      {"a width of 10: the row pads to two bytes with zero bits", filled(10, 1), {Command::gs_v_0, 128},
       {0x1b, 0x40, 0x1d, 0x76, 0x30, 0x00, 0x02, 0x00, 0x01, 0x00, 0xff, 0xc0}},
      {"a height of 5 in bands of 2: 2, 2 and 1 rows", filled(8, 5), {Command::gs_v_0, 2},
       {0x1b, 0x40,                                                      //
        0x1d, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00, 0xff, 0xff,      //
        0x1d, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00, 0xff, 0xff,      //
        0x1d, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0xff}},
      {"one dot, ESC * 33 in a stripe of 24 with the line spacing set and restored", one_dot_at(1, 1, 0, 0),
       {Command::esc_star, 24},
       {0x1b, 0x40, 0x1b, 0x33, 24, 0x1b, 0x2a, 33, 0x01, 0x00, 0x80, 0x00, 0x00, 0x0a, 0x1b, 0x32}},
      {"ESC *: row 25 is the top dot of the second stripe, row 9 the top of the second byte",
       [] {
         BitImage image(2, 25);
         image.set(1, 9);
         image.set(0, 24);
         return image;
       }(),
       {Command::esc_star, 24},
       {0x1b, 0x40, 0x1b, 0x33, 24,                                       //
        0x1b, 0x2a, 33, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x0a,  //
        0x1b, 0x2a, 33, 0x02, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a,  //
        0x1b, 0x32}},
      {"one dot, GS 8 L stored then printed with GS ( L", one_dot_at(1, 1, 0, 0), {Command::gs_8_l, 128},
       {0x1b, 0x40, 0x1d, 0x38, 0x4c, 0x0b, 0x00, 0x00, 0x00, 0x30, 0x70, 0x30, 0x01, 0x01, 0x31, 0x01, 0x00, 0x01,
        0x00, 0x80, 0x1d, 0x28, 0x4c, 0x02, 0x00, 0x30, 0x32}},
      {"GS 8 L: a width of 9 in dots, two bytes a row", filled(9, 1), {Command::gs_8_l, 128},
       {0x1b, 0x40, 0x1d, 0x38, 0x4c, 0x0c, 0x00, 0x00, 0x00, 0x30, 0x70, 0x30, 0x01, 0x01, 0x31, 0x09, 0x00, 0x01,
        0x00, 0xff, 0x80, 0x1d, 0x28, 0x4c, 0x02, 0x00, 0x30, 0x32}},
      {"no rows: only the reset", BitImage(576, 0), {Command::gs_v_0, 128}, {0x1b, 0x40}},
      {"feed, full cut and the drawer on pin 5, in that order", BitImage(8, 0),
       {Command::gs_v_0, 128, 3, Cut::full, 5},
       {0x1b, 0x40, 0x1b, 0x64, 0x03, 0x1d, 0x56, 0x00, 0x1b, 0x70, 0x01, 25, 250}},
      {"a partial cut and the drawer on pin 2", BitImage(8, 0), {Command::gs_v_0, 128, 0, Cut::partial, 2},
       {0x1b, 0x40, 0x1d, 0x56, 0x01, 0x1b, 0x70, 0x00, 25, 250}},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.image, c.job), c.expected) << c.what;
}

TEST(RasterBytes, WideImagesCarryTheirSizesLowByteFirst) {
  const auto bytes = encode(BitImage(576, 300), {Command::gs_v_0, 256});
  // 72 bytes a row; a first band of 256 rows, then one of 44.
  ASSERT_GT(bytes.size(), 10u);
  EXPECT_EQ(Bytes(bytes.begin() + 2, bytes.begin() + 10), (Bytes{0x1d, 0x76, 0x30, 0x00, 72, 0x00, 0x00, 0x01}));
  const std::size_t second = 2 + 8 + 72 * 256;
  EXPECT_EQ(Bytes(bytes.begin() + second, bytes.begin() + second + 8), (Bytes{0x1d, 0x76, 0x30, 0x00, 72, 0x00, 44, 0x00}));
  EXPECT_EQ(bytes.size(), second + 8 + 72 * 44);
}

TEST(RasterNames, OnlyTheDocumentedNamesAreTaken) {
  EXPECT_EQ(command_named("gs_v_0"), Command::gs_v_0);
  EXPECT_EQ(command_named("esc_star"), Command::esc_star);
  EXPECT_EQ(command_named("gs_8_l"), Command::gs_8_l);
  EXPECT_FALSE(command_named("GS_V_0"));
  EXPECT_EQ(dither_named("atkinson"), Dither::atkinson);
  EXPECT_FALSE(dither_named("ordered"));
  EXPECT_EQ(default_band_rows(Command::esc_star), 24);
  EXPECT_EQ(default_band_rows(Command::gs_8_l), 128);
}

GreyImage uniform(int width, int height, std::uint8_t grey) {
  return {width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, grey)};
}

double share_burnt(const BitImage& image) {
  int burnt = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) burnt += image.dot(x, y);
  return static_cast<double>(burnt) / (image.width * image.height);
}

TEST(Halftone, AThresholdBurnsExactlyTheGreysBelowIt) {
  GreyImage image{4, 1, {0, 127, 128, 255}};
  const auto bits = halftone(image, {128, Dither::none});
  EXPECT_TRUE(bits.dot(0, 0));
  EXPECT_TRUE(bits.dot(1, 0));
  EXPECT_FALSE(bits.dot(2, 0));
  EXPECT_FALSE(bits.dot(3, 0));
  const auto darker = halftone(image, {200, Dither::none});
  EXPECT_TRUE(darker.dot(2, 0));
}

TEST(Halftone, DiffusionKeepsTheToneAndLeavesWhiteAndBlackAlone) {
  for (const auto dither : {Dither::floyd_steinberg, Dither::atkinson}) {
    const auto name = dither == Dither::atkinson ? "atkinson" : "floyd_steinberg";
    EXPECT_EQ(share_burnt(halftone(uniform(64, 64, 255), {128, dither})), 0.0) << name;
    EXPECT_EQ(share_burnt(halftone(uniform(64, 64, 0), {128, dither})), 1.0) << name;
    // A mid grey is neither all burnt (as a threshold of 129 would make it) nor blank.
    EXPECT_NEAR(share_burnt(halftone(uniform(64, 64, 128), {129, dither})), 0.5, 0.05) << name;
  }
  // Floyd-Steinberg hands on all of the error, so the share of dots is the tone; Atkinson drops a
  // quarter of it, which lightens a light grey without losing it.
  EXPECT_NEAR(share_burnt(halftone(uniform(64, 64, 192), {128, Dither::floyd_steinberg})), 0.25, 0.02);
  const double light = share_burnt(halftone(uniform(64, 64, 192), {128, Dither::atkinson}));
  EXPECT_GT(light, 0.1);
  EXPECT_LT(light, 0.25);
}

TEST(Halftone, TheMaskChoosesDiffusionPerPixel) {
  // Left half text (thresholded: the grey 160 stays blank), right half photograph (diffused).
  const auto image = uniform(32, 32, 160);
  std::vector<std::uint8_t> photo(32 * 32, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 16; x < 32; ++x) photo[static_cast<std::size_t>(y) * 32 + x] = 1;
  const auto bits = halftone(image, {128, Dither::floyd_steinberg}, photo);
  int left = 0, right = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) (x < 16 ? left : right) += bits.dot(x, y);
  EXPECT_EQ(left, 0);
  EXPECT_GT(right, 32 * 16 / 5);
}

TEST(Halftone, GreyIsLuminanceOverWhitePaper) {
  const std::vector<std::uint8_t> rgba{255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 128};
  const auto grey = grey_of_rgba(4, 1, rgba);
  EXPECT_EQ(grey.pixels, (std::vector<std::uint8_t>{76, 255, 0, 127}));
}

TEST(Halftone, BlankRowsAtTheEndAreTrimmedButNotThoseBetween) {
  BitImage image(9, 6);
  image.set(8, 0);
  image.set(0, 3);
  trim_blank_end(image);
  EXPECT_EQ(image.height, 4);
  EXPECT_EQ(image.rows.size(), 8u);
  EXPECT_TRUE(image.dot(0, 3));
  BitImage blank(8, 3);
  trim_blank_end(blank);
  EXPECT_EQ(blank.height, 0);
}

TEST(Picture, ThePreviewPngReadsBackAsTheDotsItShows) {
  BitImage image(11, 3);
  image.set(0, 0);
  image.set(10, 2);
  image.set(5, 1);
  const auto png = png_of(image);
  const auto grey = decode_picture(png);
  ASSERT_TRUE(grey) << grey.error();
  ASSERT_EQ(grey->width, 11);
  ASSERT_EQ(grey->height, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 11; ++x) EXPECT_EQ(grey->at(x, y), image.dot(x, y) ? 0 : 255) << x << "," << y;
}

TEST(Picture, AnythingButAWholePngOrJpegOfPrintableSizeIsRefused) {
  const auto png = png_of(BitImage(8, 8));
  auto cut = png;
  cut.resize(png.size() / 2);
  auto huge = png;
  // IHDR's width, right after the signature, the chunk's length and its type.
  huge[16] = 0x00, huge[17] = 0x01, huge[18] = 0x00, huge[19] = 0x00;
  const auto crc = crc32(0, huge.data() + 12, 17);  // over the type and the 13 bytes of the header
  for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* says;
  } cases[] = {
      {"text", {'h', 'e', 'l', 'l', 'o'}, "neither a PNG nor a JPEG"},
      {"nothing", {}, "neither a PNG nor a JPEG"},
      {"a GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "neither a PNG nor a JPEG"},
      {"half a PNG", cut, "cannot be read"},
      {"a JPEG signature and nothing more", {0xff, 0xd8, 0xff, 0xe0}, "cannot be read"},
      {"65,536 pixels wide", huge, "more than can be printed"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_picture(c.bytes);
    ASSERT_FALSE(decoded) << c.what;
    EXPECT_NE(decoded.error().find(c.says), std::string::npos) << c.what << ": " << decoded.error();
  }
}

}  // namespace
}  // namespace quorvane::printing::raster
