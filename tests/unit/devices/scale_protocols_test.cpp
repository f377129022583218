#include <gtest/gtest.h>

#include "devices/scale/scale_protocols.hpp"

namespace quorvane::devices::scale {
namespace {

std::vector<std::uint8_t> raw(std::string_view text) { return {text.begin(), text.end()}; }

Reading weighed(double weight, Unit unit, bool stable = true) { return Reading{weight, unit, stable, weight == 0, false, false}; }
Reading status(bool stable, bool zero, bool over, bool under, Unit unit = Unit::kg) {
  return Reading{std::nullopt, unit, stable, zero, over, under};
}

struct Case {
  Protocol protocol;
  std::string answer;
  Decoded expected;
};

TEST(ScaleProtocols, DecodeEachFrameOrSayWhyNot) {
  const std::string not_8217 = "The scale's answer is not a Toledo 8217 frame.";
  const std::string not_nci = "The scale's answer is not an NCI frame.";
  const auto t = Protocol::toledo_8217;
  const auto n = Protocol::nci;
  const std::vector<Case> cases = {
      // Toledo 8217: <STX> weight <CR>, or <STX> ? status <CR>.
      {t, "\x02" "01.250\r", weighed(1.25, Unit::kg)},
      {t, "\x02" "01250\r", weighed(1.25, Unit::kg)},  // no point: the call's decimals (3 for kg)
      {t, "\x02" "00.000\r", weighed(0, Unit::kg)},
      {t, "\x02?A\r", status(false, false, false, false)},
      {t, "\x02?P\r", status(true, true, false, false)},
      {t, "\x02?B\r", status(true, false, true, false)},
      {t, "\x02?D\r", status(true, false, false, true)},
      {t, "\x02?\x01\r", not_8217},       // bit 6 of the status is always set
      {t, "\x02?AB\r", not_8217},
      {t, "\x02" "1.2.3\r", not_8217},
      {t, "\x02" "12a45\r", not_8217},
      {t, "\x02" "123\r", not_8217},
      {t, "01.250\r", not_8217},
      {t, "\x02" "01.250\rX", not_8217},
      {t, "\x02" "01.2", Incomplete{}},
      {t, "\x02" "0123456789AB", not_8217},
      // The parity bit of 7E1 read at 8N1 is bit 7: it does not matter.
      {t, "\x82" "\xb0\xb1.250\x8d", weighed(1.25, Unit::kg)},
      // NCI: <LF> weight <CR> <LF> status <CR> <ETX>, or <LF> status <CR> <ETX>.
      {n, "\n  1.25lb\r\n00\r\x03", weighed(1.25, Unit::lb)},
      {n, "\n0.500kg\r\n00\r\x03", weighed(0.5, Unit::kg)},
      {n, "\n 125 g\r\n00\r\x03", weighed(0.125, Unit::g)},
      {n, "\n-0.12LB\r\n00\r\x03", Reading{-0.12, Unit::lb, true, false, false, true}},
      {n, "\n  1.30lb\r\n10\r\x03", weighed(1.3, Unit::lb, false)},
      {n, "\n  0.00lb\r\n20\r\x03", weighed(0, Unit::lb)},
      {n, "\n  125\r\n00\r\x03", weighed(0.125, Unit::kg)},  // no unit, no point: the call's
      {n, "\n^^^^^^\r\n02\r\x03", status(true, false, true, false)},
      {n, "\n______\r\n01\r\x03", status(true, false, false, true)},
      {n, "\n- - - - - -\r\n00\r\x03", status(true, false, false, false)},
      {n, "\n31\r\x03", status(false, true, false, true)},
      {n, "\nS00\r\x03", status(true, false, false, false)},
      {n, "\n0p0\r\x03", status(true, false, false, false)},  // a third byte, announced by bit 6
      {n, "\n0p\r\x03", not_nci},   // announced but missing
      {n, "\n@0\r\x03", not_nci},   // bits 4 and 5 are always set
      {n, "\n0\r\x03", not_nci},    // at least two status bytes
      {n, "\n?\r\x03", std::string("The scale did not understand the weight request.")},
      {n, "\n1.2xx\r\x03", not_nci},
      {n, "\n1.25st\r\n00\r\x03", not_nci},
      {n, "\n1.25lb\r\n00\r\n00\r\x03", not_nci},
      {n, "\n1.25lb\r\n00\x03", not_nci},
      {n, "1.25lb\r\n00\r\x03", not_nci},
      {n, "\n1.25lb\r\n00\r\x03\n", not_nci},
      {n, "\n1.25lb\r\n00\r", Incomplete{}},
  };
  for (const auto& c : cases) {
    const auto bytes = raw(c.answer);
    EXPECT_EQ(decode(c.protocol, bytes, Assumed{}), c.expected) << (c.protocol == n ? "nci " : "8217 ") << nlohmann::json(c.answer).dump();
  }
}

TEST(ScaleProtocols, AnAnswerWithoutUnitOrPointTakesThemFromTheCall) {
  EXPECT_EQ(decode(Protocol::toledo_8217, raw("\x02" "01250\r"), Assumed{Unit::lb, 2}), Decoded(weighed(12.5, Unit::lb)));
  EXPECT_EQ(decode(Protocol::nci, raw("\n 1250\r\n00\r\x03"), Assumed{Unit::oz, 1}), Decoded(weighed(125, Unit::oz)));
  EXPECT_EQ(default_decimals(Unit::g), 3);
  EXPECT_EQ(default_decimals(Unit::oz), 2);
  EXPECT_EQ(weight_request(Protocol::toledo_8217), "W");
  EXPECT_EQ(weight_request(Protocol::nci), "W\r");
}

TEST(ScaleProtocols, ReadingsGoToThePageWithTheirNames) {
  EXPECT_EQ(reading_json(status(false, true, false, true, Unit::oz)),
            nlohmann::json::parse(R"({"weight": null, "unit": "oz", "stable": false, "zero": true,
                                      "over_capacity": false, "under_zero": true})"));
}

}  // namespace
}  // namespace quorvane::devices::scale
