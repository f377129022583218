#pragma once
// A bit image as the bytes of one raw ESC/POS job: ESC @ first, the image in bands of the chosen
// raster command, then the feed, the cut and the drawer's pulse.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "printing/raster/image.hpp"

namespace quorvane::printing::raster {

// gs_v_0: GS v 0, the raster bit image most printers take. esc_star: ESC * in its 24-dot double
// density, column by column, for older and cheaper printers. gs_8_l: GS 8 L, graphics stored in
// the print buffer and printed with GS ( L, for printers that want the graphics commands.
enum class Command : std::uint8_t { gs_v_0, esc_star, gs_8_l };
std::optional<Command> command_named(std::string_view name);
// How many rows a band of `command` holds unless the page says otherwise.
int default_band_rows(Command command);

enum class Cut : std::uint8_t { none, full, partial };

struct Job {
  Command command = Command::gs_v_0;
  // Rows per raster command. ESC * always prints stripes of 24 rows; there it is ignored.
  int band_rows = 128;
  int feed_lines = 0;      // ESC d n after the image
  Cut cut = Cut::none;     // GS V 0 or GS V 1
  int drawer_pin = 0;      // 2 or 5: ESC p with that pin; 0 opens no drawer
};

// The whole job. A zero-height image sends no raster command.
std::vector<std::uint8_t> encode(const BitImage& image, const Job& job);

}  // namespace quorvane::printing::raster
