#pragma once
// What a print_job call asks for once its arguments are taken, and how its options are spelled
// for each spooler: CUPS job attributes and the label helper's print settings.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "printing/raster/escpos_raster.hpp"
#include "printing/raster/halftone.hpp"

namespace quorvane::printing {

// image: a PNG or JPEG the shell turns into ESC/POS raster bytes, sent as one raw job; html: a
// document the shell draws at the paper's width and sends the same way.
enum class JobKind { raw, pdf, image, html };

// How a PDF page meets the paper: as it is, shrunk only when too large, or scaled to fit.
enum class Fit { noscale, shrink, fit };

inline constexpr int min_copies = 1;
inline constexpr int max_copies = 99;

// A printer as a call names it: by its queue's name or by its stable id.
struct PrinterTarget {
  std::string_view value;
  bool by_id = false;
};

// The command language a device is asked its own status in.
enum class DeviceProtocol { escpos };

inline constexpr int default_wait_seconds = 30;
inline constexpr int max_wait_seconds = 120;

// How a picture meets a receipt printer: its paper, the raster command and what follows the image.
struct RasterArguments {
  int width_dots = 576;
  int dpi = 203;
  raster::Command command = raster::Command::gs_v_0;
  std::optional<int> band_rows;          // the command's own default when absent
  int threshold = 128;
  std::optional<raster::Dither> dither;  // the kind's own default when absent
  raster::Cut cut = raster::Cut::none;
  int drawer_pin = 0;  // 0: no drawer
  int feed_lines = 0;
  bool preview = false;  // answer the bytes and a picture of them; print nothing
};

// The arguments as the page sent them; data is still Base64.
struct PrintJobArguments {
  PrinterTarget printer;
  std::string_view data;
  JobKind kind = JobKind::raw;
  int copies = 1;
  Fit fit = Fit::noscale;
  std::optional<std::string_view> title;
  // Answer once the spooler's job has ended (or `wait_seconds` passed), with the device's own
  // status after it when `protocol` says how to ask.
  bool wait = false;
  int wait_seconds = default_wait_seconds;
  std::optional<DeviceProtocol> protocol;
  RasterArguments raster;  // kinds `image` and `html`
  std::string_view html;   // kind `html`: the complete document
};

// The largest document kind `html` takes, in bytes of UTF-8.
inline constexpr std::size_t max_html_bytes = 2 * 1024 * 1024;
// The tallest receipt drawn from a document, in dots (about 3.7 m of paper at 203 dpi).
inline constexpr int max_html_height_dots = 30000;

// Draws a document at a CSS width of `width` pixels for printing: a PNG, or an error text.
using HtmlDrawer =
    std::function<std::expected<std::vector<std::uint8_t>, std::string>(std::string_view html, int width, int max_height)>;

// One job for the spooler: the decoded bytes and the options that go with them.
struct JobDocument {
  JobKind kind = JobKind::raw;
  std::span<const std::uint8_t> bytes;
  int copies = 1;
  Fit fit = Fit::noscale;
  std::string title;
};

// The queue name of a job when the page gives none.
std::string_view default_job_title(JobKind kind);

// IPP "print-scaling" (PWG 5100.16): "none", "auto-fit" (shrink only what does not fit), "fit".
std::string_view ipp_print_scaling(Fit fit);

// The label helper's "-print-settings" value: "<copies>x,<noscale|shrink|fit>".
std::string label_print_settings(int copies, Fit fit);

}  // namespace quorvane::printing
