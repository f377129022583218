#pragma once
// How the Windows listing becomes ports: SetupAPI's COM port interface class gives each port's
// name with its device's hardware and instance ids; QueryDosDevice names the ports SetupAPI does
// not list (as under Wine, or a driver that registers no interface). Plain data, so the rules are
// tested on every target against records like SetupAPI's.
#include <string>
#include <vector>

#include "devices/serial/ports.hpp"

namespace quorvane::devices::serial {

// One device of the COM port interface class, as SetupAPI reports it.
struct SetupApiPort {
  std::string port_name;                  // the device key's "PortName", e.g. "COM5"
  std::vector<std::string> hardware_ids;  // SPDRP_HARDWAREID, e.g. "USB\VID_0403&PID_6001&REV_0600"
  std::string instance_id;                // e.g. "USB\VID_0403&PID_6001\A9XK3" or "FTDIBUS\VID_0403+PID_6001+A9XK3A\0000"
  std::string manufacturer;               // SPDRP_MFG
  std::string description;                // SPDRP_FRIENDLYNAME, else SPDRP_DEVICEDESC
  std::string location;                   // SPDRP_LOCATION_INFORMATION, e.g. "Port_#0002.Hub_#0001"
};

// The ports of both listings, each once, by id; names from QueryDosDevice that are not COM ports
// ("COM" and digits) are left out.
std::vector<PortFacts> windows_ports(const std::vector<SetupApiPort>& listed, const std::vector<std::string>& dos_names);

// The USB facts in a device's ids, when it is a USB device.
std::optional<UsbFacts> usb_facts_of(const SetupApiPort& port);

}  // namespace quorvane::devices::serial
