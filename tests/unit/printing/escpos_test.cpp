// The answers of an ESC/POS printer to DLE EOT 1..4, as its documentation gives their bits.
#include <gtest/gtest.h>

#include "printing/escpos.hpp"

namespace quorvane::printing::escpos {
namespace {

// Each answer's fixed bits: 1 and 4 set, 0 and 7 clear.
constexpr std::uint8_t base = 0x12;

TEST(EscposStatus, EachBitDecodes) {
  struct Case {
    const char* what;
    std::uint8_t printer, offline, error, paper;
    DeviceStatus expected;
  };
  const std::vector<Case> cases{
      {"all well", base, base, base, base, {}},
      {"drawer open", base | 0x04, base, base, base, {.drawer_open = true}},
      {"offline", base | 0x08, base, base, base, {.online = false}},
      {"cover open", base | 0x08, base | 0x04, base, base, {.online = false, .cover_open = true}},
      {"near end", base, base, base, base | 0x0C, {.paper = Paper::near_end}},
      {"out by sensor", base | 0x08, base, base, base | 0x0C | 0x60, {.online = false, .paper = Paper::out}},
      {"stopped at paper end", base | 0x08, base | 0x20, base, base, {.online = false, .paper = Paper::out}},
      {"cutter error", base | 0x08, base | 0x40, base | 0x08, base,
       {.online = false, .error = true, .recoverable = true}},
      {"unrecoverable", base | 0x08, base | 0x40, base | 0x20, base, {.online = false, .error = true}},
      {"auto-recoverable", base | 0x08, base | 0x40, base | 0x40, base,
       {.online = false, .error = true, .recoverable = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(c.printer, c.offline, c.error, c.paper), c.expected);
  }
}

TEST(EscposStatus, OnlyBytesWithTheFixedBitsAreAnswers) {
  for (std::uint8_t b : {0x12, 0x16, 0x1E, 0x7E, 0x72}) EXPECT_TRUE(is_status_byte(b)) << int(b);
  // An echo of the request, an unasked status message's first byte, noise.
  for (std::uint8_t b : {0x10, 0x04, 0x01, 0x00, 0xFF, 0x13, 0x92, 0x02, 0x41}) EXPECT_FALSE(is_status_byte(b)) << int(b);
  EXPECT_EQ(status_request(4), (std::array<std::uint8_t, 3>{0x10, 0x04, 0x04}));
}

}  // namespace
}  // namespace quorvane::printing::escpos
