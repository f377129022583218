#pragma once
// What a Windows printer port says about its device: the connection from the port's monitor, and
// for a Standard TCP/IP port the host and port number, which in RAW mode is where the device
// itself can be asked. Read over a small interface so every monitor and setting can be checked
// without a spooler that has them (Wine has none of these ports).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "printing/identity.hpp"

namespace quorvane::printing {

// A Standard TCP/IP port's settings as the monitor keeps them.
struct TcpPortSettings {
  std::string host_name;   // empty when the port was made from an address
  std::string ip_address;
  std::uint32_t port_number = 0;
  std::uint32_t protocol = 0;  // 1 RAW, 2 LPR
};

inline constexpr std::string_view standard_tcp_monitor = "Standard TCP/IP Port";
inline constexpr std::uint32_t tcp_protocol_raw = 1;
inline constexpr std::uint32_t tcp_protocol_lpr = 2;

// What the USB printer driver tells about the device behind a USB Monitor port.
struct UsbPortDevice {
  // The IEEE 1284 device id as the driver answers for it: two bytes of length (big-endian,
  // counting themselves) and the id; empty when the device gave none.
  std::string device_id_answer;
  // The USB device's instance id, "USB\VID_04B8&PID_0E28\X5KE012345": its last part is the
  // device's serial number, or a name Windows made up (with '&') for a device without one.
  std::string usb_instance;
};

class PortSource {
 public:
  // The monitor that owns the port (EnumPorts level 2), nullopt for a port the spooler does not list.
  virtual std::optional<std::string> monitor_of(std::string_view port) = 0;
  // The Standard TCP/IP monitor's settings of the port, nullopt when it has none.
  virtual std::optional<TcpPortSettings> tcp_settings(std::string_view port) = 0;
  // The device behind a USB Monitor port, nullopt when no present device serves the port.
  virtual std::optional<UsbPortDevice> usb_device(std::string_view port) = 0;

 protected:
  ~PortSource() = default;
};

struct PortReading {
  ConnectionKind connection = ConnectionKind::other;
  std::optional<std::string> address;  // "host:port"
  std::optional<RawEndpoint> raw;       // only for a RAW Standard TCP/IP port
  DeviceInfo device;                    // make, model and serial of a USB port's device
  bool operator==(const PortReading&) const = default;
};

// `ports` as PRINTER_INFO_2 gives it: a pooled printer lists several, comma-separated; the first counts.
PortReading read_port(PortSource& source, std::string_view ports);

}  // namespace quorvane::printing
