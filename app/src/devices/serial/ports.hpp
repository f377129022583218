#pragma once
// The serial ports of the machine and their identity. A port's id stays the same when its device
// moves to another USB socket or its tty name or COM number changes: it comes from the USB serial
// number when there is one, else from the vendor, product and USB port path, else from the port's
// own stable name. Which ports a page may use is the SerialPorts policy's choice.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::devices::serial {

struct UsbFacts {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string serial;
  std::string manufacturer;
  std::string product;
  std::string port_path;  // where it is plugged in, e.g. "1-1.2"; empty when unknown
};

// What the system tells about one port.
struct PortFacts {
  std::string path;  // what is opened: "/dev/ttyUSB0", "\\.\COM5"
  std::string name;  // its most stable name: a /dev/serial/by-id link's name, else its own ("ttyS0", "COM5")
  std::optional<UsbFacts> usb;
};

struct PortInfo {
  std::string id;
  std::string path;
  std::optional<UsbFacts> usb;
  bool connected = true;
};

std::string port_id(const PortFacts& facts);
PortInfo port_info(const PortFacts& facts);
// {id, path, usb: {vendor_id, product_id, serial, manufacturer, product} | null, connected}.
nlohmann::json port_json(const PortInfo& port);

// One entry of the SerialPorts policy: every port ("*"), a USB model ("0403:6001"), or one id.
struct PortRule {
  enum class Kind { any, usb_model, id };
  Kind kind = Kind::id;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string id;
};
std::expected<PortRule, std::string> parse_port_rule(std::string_view text);
bool port_allowed(const std::vector<PortRule>& rules, const PortInfo& port);

// The ports present now, in a stable order (by id). `device_folder` holds the by-id and by-path
// link folders (/dev/serial on Linux; unused on Windows).
std::vector<PortFacts> system_ports(const std::filesystem::path& device_folder);

// The folder whose by-id and by-path links name the ports: /dev/serial, or in stand-in builds
// QUORVANE_STANDIN_SERIAL_FOLDER when it is set.
std::filesystem::path serial_device_folder();

}  // namespace quorvane::devices::serial
