#include <gtest/gtest.h>

#include "devices/serial/settings.hpp"

namespace quorvane::devices::serial {
namespace {

TEST(LineSettings, TakesEachSettingOrNamesItWhenOutOfRange) {
  struct Case {
    const char* args;
    const char* error;  // nullptr: taken
  };
  const Case cases[] = {
      {R"({"baud_rate": 19200})", nullptr},
      {R"({"baud_rate": 1, "data_bits": 7, "stop_bits": 2, "parity": "odd", "flow_control": "hardware"})", nullptr},
      {R"({"baud_rate": 4000000, "buffer_size": 16777216})", nullptr},
      {R"({"baud_rate": 9600.0})", nullptr},
      {R"({})", "The serial setting baud_rate is required."},
      {R"({"baud_rate": null})", "The serial setting baud_rate is required."},
      {R"({"baud_rate": 0})", "The serial setting baud_rate must be a whole number from 1 to 4000000."},
      {R"({"baud_rate": -9600})", "The serial setting baud_rate must be a whole number from 1 to 4000000."},
      {R"({"baud_rate": 9600.5})", "The serial setting baud_rate must be a whole number from 1 to 4000000."},
      {R"({"baud_rate": "9600"})", "The serial setting baud_rate must be a whole number from 1 to 4000000."},
      {R"({"baud_rate": 4000001})", "The serial setting baud_rate must be a whole number from 1 to 4000000."},
      {R"({"baud_rate": 9600, "data_bits": 6})", "The serial setting data_bits must be 7 or 8."},
      {R"({"baud_rate": 9600, "stop_bits": 1.5})", "The serial setting stop_bits must be 1 or 2."},
      {R"({"baud_rate": 9600, "parity": "mark"})", "The serial setting parity must be \"none\", \"even\" or \"odd\"."},
      {R"({"baud_rate": 9600, "parity": "Even"})", "The serial setting parity must be \"none\", \"even\" or \"odd\"."},
      {R"({"baud_rate": 9600, "flow_control": "software"})", "The serial setting flow_control must be \"none\" or \"hardware\"."},
      {R"({"baud_rate": 9600, "buffer_size": 0})", "The serial setting buffer_size must be a whole number from 1 to 16777216."},
      {R"({"baud_rate": 9600, "buffer_size": 16777217})", "The serial setting buffer_size must be a whole number from 1 to 16777216."},
      {R"([9600])", "The serial settings must be an object."},
  };
  for (const auto& c : cases) {
    const auto taken = take_line_settings(nlohmann::json::parse(c.args));
    if (c.error) {
      ASSERT_FALSE(taken) << c.args;
      EXPECT_EQ(taken.error(), c.error) << c.args;
    } else {
      EXPECT_TRUE(taken) << c.args << ": " << taken.error();
    }
  }
  const auto full = take_line_settings(nlohmann::json::parse(
      R"({"baud_rate": 19200, "data_bits": 7, "stop_bits": 2, "parity": "even", "flow_control": "hardware", "buffer_size": 4096})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (LineSettings{19200, 7, 2, Parity::even, FlowControl::hardware, 4096}));
  EXPECT_EQ(*take_line_settings(nlohmann::json::parse(R"({"baud_rate": 9600})")),
            (LineSettings{9600, 8, 1, Parity::none, FlowControl::none, 255}));
}

}  // namespace
}  // namespace quorvane::devices::serial
