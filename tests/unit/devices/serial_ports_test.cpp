#include <gtest/gtest.h>

#include "devices/serial/ports.hpp"

namespace quorvane::devices::serial {
namespace {

UsbFacts usb(std::uint16_t vendor, std::uint16_t product, std::string serial, std::string port_path) {
  return UsbFacts{vendor, product, std::move(serial), "FTDI", "FT232R USB UART", std::move(port_path)};
}

TEST(PortId, ComesFromTheUsbSerialElseModelAndSocketElseTheStableName) {
  struct Case {
    PortFacts facts;
    const char* id;
  };
  const Case cases[] = {
      {{"/dev/ttyUSB0", "usb-FTDI_FT232R_USB_UART_A9XK3-if00-port0", usb(0x0403, 0x6001, "A9XK3", "1-1.2")},
       "usb-0403-6001-A9XK3"},
      // The same adapter in another socket, with another tty name: the same id.
      {{"/dev/ttyUSB3", "usb-FTDI_FT232R_USB_UART_A9XK3-if00-port0", usb(0x0403, 0x6001, "A9XK3", "3-2")},
       "usb-0403-6001-A9XK3"},
      {{"/dev/ttyACM0", "pci-0000:00:14.0-usb-0:1.4:1.0", usb(0x067b, 0x2303, "", "1-1.4")}, "usb-067b-2303-at-1-1.4"},
      {{"/dev/ttyACM0", "ttyACM0", usb(0x067b, 0x2303, "", "")}, "ttyACM0"},
      {{"/dev/ttyS0", "ttyS0", std::nullopt}, "ttyS0"},
      {{"/dev/pts/7", "usb-Quorvane_Test_Device-if00", std::nullopt}, "usb-Quorvane_Test_Device-if00"},
      {{"\\\\.\\COM5", "COM5", std::nullopt}, "COM5"},
  };
  for (const auto& c : cases) EXPECT_EQ(port_id(c.facts), c.id) << c.facts.path << " " << c.facts.name;
}

TEST(PortRules, AllowByIdByUsbModelOrEverything) {
  const auto rule = [](std::string_view text) { return *parse_port_rule(text); };
  const PortInfo ftdi{"usb-0403-6001-A9XK3", "/dev/ttyUSB0", usb(0x0403, 0x6001, "A9XK3", "1-1"), true};
  const PortInfo plain{"ttyS0", "/dev/ttyS0", std::nullopt, true};
  EXPECT_TRUE(port_allowed({rule("*")}, plain));
  EXPECT_TRUE(port_allowed({rule("0403:6001")}, ftdi));
  EXPECT_TRUE(port_allowed({rule("0403:6001")}, PortInfo{"x", "/dev/ttyUSB1", usb(0x0403, 0x6001, "", "2-1"), true}));
  EXPECT_FALSE(port_allowed({rule("0403:6015")}, ftdi));
  EXPECT_FALSE(port_allowed({rule("0403:6001")}, plain));
  EXPECT_TRUE(port_allowed({rule("ttyS1"), rule("ttyS0")}, plain));
  EXPECT_FALSE(port_allowed({rule("usb-0403-6001-A9XK")}, ftdi));
  EXPECT_FALSE(port_allowed({}, plain));

  EXPECT_FALSE(parse_port_rule(""));
  EXPECT_FALSE(parse_port_rule("04g3:6001"));
  EXPECT_EQ(parse_port_rule("0403:6001")->kind, PortRule::Kind::usb_model);
  EXPECT_EQ(parse_port_rule("COM5")->kind, PortRule::Kind::id);
}

TEST(PortRecord, CarriesTheUsbFactsOrNull) {
  const auto json = port_json(PortInfo{"usb-0403-6001-A9XK3", "/dev/ttyUSB0", usb(0x0403, 0x6001, "A9XK3", "1-1"), false});
  EXPECT_EQ(json, nlohmann::json::parse(R"({"id": "usb-0403-6001-A9XK3", "path": "/dev/ttyUSB0", "connected": false,
      "usb": {"vendor_id": 1027, "product_id": 24577, "serial": "A9XK3", "manufacturer": "FTDI",
              "product": "FT232R USB UART"}})"));
  EXPECT_EQ(port_json(PortInfo{"ttyS0", "/dev/ttyS0", std::nullopt, true})["usb"], nullptr);
}

}  // namespace
}  // namespace quorvane::devices::serial
