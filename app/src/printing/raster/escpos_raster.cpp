#include "printing/raster/escpos_raster.hpp"

#include <algorithm>

namespace quorvane::printing::raster {
namespace {

constexpr std::uint8_t esc = 0x1b, gs = 0x1d;

void put_u16(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
}

void put_rows(std::vector<std::uint8_t>& out, const BitImage& image, int first, int count) {
  const auto stride = static_cast<std::ptrdiff_t>(image.stride());
  const auto from = image.rows.begin() + first * stride;
  out.insert(out.end(), from, from + count * stride);
}

// GS v 0 m xL xH yL yH, then the rows: x in bytes, y in dots.
void gs_v_0(std::vector<std::uint8_t>& out, const BitImage& image, int band_rows) {
  for (int top = 0; top < image.height; top += band_rows) {
    const int rows = std::min(band_rows, image.height - top);
    out.insert(out.end(), {gs, 'v', '0', 0});
    put_u16(out, static_cast<unsigned>(image.stride()));
    put_u16(out, static_cast<unsigned>(rows));
    put_rows(out, image, top, rows);
  }
}

// GS 8 L p1 p2 p3 p4 m fn a bx by c xL xH yL yH d1...dk stores a band (fn 112, monochrome,
// scale 1x1, first colour; p counts the ten bytes from m on plus the data), GS ( L fn 50 prints it.
void gs_8_l(std::vector<std::uint8_t>& out, const BitImage& image, int band_rows) {
  for (int top = 0; top < image.height; top += band_rows) {
    const int rows = std::min(band_rows, image.height - top);
    const auto size = static_cast<std::uint32_t>(10 + image.stride() * rows);
    out.insert(out.end(), {gs, '8', 'L'});
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((size >> shift) & 0xff));
    out.insert(out.end(), {0x30, 0x70, 0x30, 0x01, 0x01, 0x31});
    put_u16(out, static_cast<unsigned>(image.width));
    put_u16(out, static_cast<unsigned>(rows));
    put_rows(out, image, top, rows);
    out.insert(out.end(), {gs, '(', 'L', 0x02, 0x00, 0x30, 0x32});
  }
}

// ESC 3 24 makes a line feed advance one stripe exactly; each stripe is ESC * 33 nL nH with three
// bytes per column (the top dot in the highest bit of the first), then LF; ESC 2 restores the
// printer's own line spacing.
void esc_star(std::vector<std::uint8_t>& out, const BitImage& image) {
  constexpr int stripe = 24;
  out.insert(out.end(), {esc, '3', stripe});
  for (int top = 0; top < image.height; top += stripe) {
    out.insert(out.end(), {esc, '*', 33});
    put_u16(out, static_cast<unsigned>(image.width));
    for (int x = 0; x < image.width; ++x) {
      for (int k = 0; k < 3; ++k) {
        std::uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
          const int y = top + k * 8 + bit;
          if (y < image.height && image.dot(x, y)) byte |= static_cast<std::uint8_t>(0x80 >> bit);
        }
        out.push_back(byte);
      }
    }
    out.push_back('\n');
  }
  out.insert(out.end(), {esc, '2'});
}

}  // namespace

std::optional<Command> command_named(std::string_view name) {
  if (name == "gs_v_0") return Command::gs_v_0;
  if (name == "esc_star") return Command::esc_star;
  if (name == "gs_8_l") return Command::gs_8_l;
  return std::nullopt;
}

int default_band_rows(Command command) { return command == Command::esc_star ? 24 : 128; }

std::vector<std::uint8_t> encode(const BitImage& image, const Job& job) {
  std::vector<std::uint8_t> out{esc, '@'};
  const int band_rows = std::clamp(job.band_rows, 1, 256);
  if (image.height > 0 && image.width > 0) {
    switch (job.command) {
      case Command::gs_v_0: gs_v_0(out, image, band_rows); break;
      case Command::gs_8_l: gs_8_l(out, image, band_rows); break;
      case Command::esc_star: esc_star(out, image); break;
    }
  }
  if (job.feed_lines > 0) out.insert(out.end(), {esc, 'd', static_cast<std::uint8_t>(std::min(job.feed_lines, 255))});
  if (job.cut == Cut::full) out.insert(out.end(), {gs, 'V', 0});
  if (job.cut == Cut::partial) out.insert(out.end(), {gs, 'V', 1});
  // ESC p m t1 t2: pin 2 is m 0, pin 5 is m 1; on 50 ms, off 500 ms (in units of 2 ms).
  if (job.drawer_pin == 2 || job.drawer_pin == 5)
    out.insert(out.end(), {esc, 'p', static_cast<std::uint8_t>(job.drawer_pin == 2 ? 0 : 1), 25, 250});
  return out;
}

}  // namespace quorvane::printing::raster
