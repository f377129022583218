#include "devices/serial/windows_ports.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

namespace quorvane::devices::serial {
namespace {

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The four hexadecimal digits after `key` ("VID_" or "PID_"), wherever the id has them.
std::optional<std::uint16_t> hex_after(const std::string& id, std::string_view key) {
  const auto at = id.find(key);
  if (at == std::string::npos || at + key.size() + 4 > id.size()) return {};
  std::uint16_t value = 0;
  const char* start = id.data() + at + key.size();
  const auto [end, error] = std::from_chars(start, start + 4, value, 16);
  if (error != std::errc{} || end != start + 4) return {};
  return value;
}

bool is_com_name(std::string_view name) {
  return name.size() > 3 && upper(std::string(name.substr(0, 3))) == "COM" &&
         std::ranges::all_of(name.substr(3), [](char c) { return c >= '0' && c <= '9'; });
}

// "Port_#0002.Hub_#0001" -> "1-2": the hub and the socket, the way Linux names a USB port path.
std::string port_path_of(std::string_view location) {
  const auto number = [&](std::string_view key) -> std::optional<int> {
    const auto at = location.find(key);
    if (at == std::string_view::npos) return {};
    int value = 0;
    const char* start = location.data() + at + key.size();
    const auto [end, error] = std::from_chars(start, location.data() + location.size(), value);
    if (error != std::errc{} || end == start) return {};
    return value;
  };
  const auto port = number("Port_#"), hub = number("Hub_#");
  if (!port || !hub) return {};
  return std::to_string(*hub) + "-" + std::to_string(*port);
}

}  // namespace

std::optional<UsbFacts> usb_facts_of(const SetupApiPort& port) {
  const std::string instance = upper(port.instance_id);
  std::string ids = instance;
  for (const auto& id : port.hardware_ids) ids += "|" + upper(id);
  const auto vendor = hex_after(ids, "VID_");
  const auto product = hex_after(ids, "PID_");
  if (!vendor || !product) return {};
  UsbFacts facts{*vendor, *product, {}, port.manufacturer, port.description, port_path_of(port.location)};
  // The last part of a USB instance id is the device's serial number, unless Windows made one up
  // for a device without any (then it holds '&').
  if (instance.starts_with("USB\\")) {
    const auto last = port.instance_id.rfind('\\');
    const auto serial = port.instance_id.substr(last + 1);
    if (last != std::string::npos && !serial.empty() && serial.find('&') == std::string::npos) facts.serial = serial;
  } else if (instance.starts_with("FTDIBUS\\")) {
    // FTDI's own bus: "FTDIBUS\VID_0403+PID_6001+A9XK3A\0000", the serial and the port letter.
    const auto first = port.instance_id.find('+', port.instance_id.find('+') + 1);
    const auto end = port.instance_id.find('\\', first);
    if (first != std::string::npos && end != std::string::npos && end > first + 2)
      facts.serial = port.instance_id.substr(first + 1, end - first - 2);
  }
  return facts;
}

std::vector<PortFacts> windows_ports(const std::vector<SetupApiPort>& listed, const std::vector<std::string>& dos_names) {
  std::vector<PortFacts> out;
  std::set<std::string> names;
  for (const auto& port : listed) {
    if (!is_com_name(port.port_name) || !names.insert(upper(port.port_name)).second) continue;
    out.push_back(PortFacts{"\\\\.\\" + port.port_name, port.port_name, usb_facts_of(port)});
  }
  for (const auto& name : dos_names) {
    if (!is_com_name(name) || !names.insert(upper(name)).second) continue;
    out.push_back(PortFacts{"\\\\.\\" + name, name, std::nullopt});
  }
  std::ranges::sort(out, {}, [](const PortFacts& facts) { return port_id(facts); });
  return out;
}

}  // namespace quorvane::devices::serial
