#include "printing/windows_ports.hpp"

#include <algorithm>
#include <array>

namespace quorvane::printing {

namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return out;
}

std::string_view first_port(std::string_view ports) {
  ports = ports.substr(0, ports.find(','));
  while (!ports.empty() && ports.front() == ' ') ports.remove_prefix(1);
  while (!ports.empty() && ports.back() == ' ') ports.remove_suffix(1);
  return ports;
}

bool numbered(std::string_view port, std::string_view prefix) {
  if (!port.starts_with(prefix)) return false;
  port.remove_prefix(prefix.size());
  if (port.ends_with(':')) port.remove_suffix(1);
  return !port.empty() && std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
}

// The Local Port monitor serves many kinds of port; its port names say which.
ConnectionKind local_port_connection(std::string_view port) {
  const std::string name = upper(port);
  if (numbered(name, "COM")) return ConnectionKind::serial;
  if (name == "NUL:" || name == "NUL" || name == "PORTPROMPT:") return ConnectionKind::virtual_device;
  if (name == "FILE:" || name.find('\\') != std::string::npos || name.ends_with(".PRN")) return ConnectionKind::file;
  return ConnectionKind::other;
}

struct MonitorKind {
  std::string_view monitor;
  ConnectionKind connection;
};

constexpr std::array<MonitorKind, 9> monitors{{
    {standard_tcp_monitor, ConnectionKind::network},
    {"WSD Port", ConnectionKind::network},
    {"Internet Port", ConnectionKind::network},
    {"IPP Port", ConnectionKind::network},
    {"LPR Port", ConnectionKind::network},
    {"USB Monitor", ConnectionKind::usb},
    {"Dot4", ConnectionKind::usb},
    {"Dot4 Print Monitor", ConnectionKind::usb},
    {"Appmon", ConnectionKind::virtual_device},
}};

// The id in the driver's answer. A length beyond the answer (a device that writes it the other
// way round) is believed only as far as the answer goes, up to its terminating zero.
std::string_view device_id_of(std::string_view answer) {
  if (answer.size() < 2) return {};
  const std::size_t length =
      static_cast<std::size_t>(static_cast<unsigned char>(answer[0])) << 8 | static_cast<unsigned char>(answer[1]);
  std::string_view id = answer.substr(2, length >= 2 ? length - 2 : 0);
  if (const std::size_t end = id.find('\0'); end != std::string_view::npos) id = id.substr(0, end);
  return id;
}

std::optional<std::string> serial_of_instance(std::string_view instance) {
  const std::size_t slash = instance.rfind('\\');
  if (slash == std::string_view::npos || slash + 1 == instance.size()) return std::nullopt;
  const std::string_view last = instance.substr(slash + 1);
  if (last.find('&') != std::string_view::npos) return std::nullopt;
  return std::string(last);
}

DeviceInfo usb_port_device(PortSource& source, std::string_view port) {
  const auto usb = source.usb_device(port);
  if (!usb) return {};
  DeviceInfo device = parse_device_id(device_id_of(usb->device_id_answer));
  // A model alone names no one device; the USB device's serial string does, where the 1284 id
  // leaves it out.
  if (!device.serial) device.serial = serial_of_instance(usb->usb_instance);
  return device;
}

}  // namespace

PortReading read_port(PortSource& source, std::string_view ports) {
  PortReading reading;
  const std::string_view port = first_port(ports);
  const auto monitor = source.monitor_of(port);
  if (!monitor) return reading;
  if (*monitor == "Local Port") {
    reading.connection = local_port_connection(port);
    return reading;
  }
  const auto known = std::ranges::find(monitors, std::string_view(*monitor), &MonitorKind::monitor);
  if (known == monitors.end()) return reading;
  reading.connection = known->connection;
  if (*monitor == "USB Monitor") reading.device = usb_port_device(source, port);
  if (*monitor != standard_tcp_monitor) return reading;

  const auto settings = source.tcp_settings(port);
  if (!settings) return reading;
  std::string host = settings->host_name.empty() ? settings->ip_address : settings->host_name;
  std::ranges::transform(host, host.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  if (host.empty()) return reading;
  const bool raw = settings->protocol == tcp_protocol_raw;
  // An LPR port's number is the LPD port, whatever the settings hold beside it.
  const std::uint32_t number = raw ? settings->port_number : 515;
  if (number == 0 || number > 65535) return reading;
  reading.address = host + ":" + std::to_string(number);
  if (raw) reading.raw = RawEndpoint{host, static_cast<std::uint16_t>(number)};
  return reading;
}

}  // namespace quorvane::printing
