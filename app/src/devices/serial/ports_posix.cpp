#include <libudev.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "common/handle.hpp"
#include "devices/serial/ports.hpp"

namespace quorvane::devices::serial {
namespace {

using Udev = Unique<udev*, udev_unref>;
using UdevDevice = Unique<udev_device*, udev_device_unref>;

std::string attribute(udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  return value ? value : "";
}

std::uint16_t hex_attribute(udev_device* device, const char* name) {
  const auto text = attribute(device, name);
  return static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// The USB device above a tty, read from sysfs (no udev database needed).
std::optional<UsbFacts> usb_facts(udev* context, const std::filesystem::path& node) {
  if (!context) return {};
  UdevDevice tty(udev_device_new_from_subsystem_sysname(context, "tty", node.filename().c_str()));
  if (!tty.get()) return {};
  // The parent belongs to the child; it is not released on its own.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device");
  if (!usb) return {};
  UsbFacts facts;
  facts.vendor_id = hex_attribute(usb, "idVendor");
  facts.product_id = hex_attribute(usb, "idProduct");
  facts.serial = attribute(usb, "serial");
  facts.manufacturer = attribute(usb, "manufacturer");
  facts.product = attribute(usb, "product");
  if (const char* name = udev_device_get_sysname(usb)) facts.port_path = name;
  return facts;
}

}  // namespace

std::vector<PortFacts> system_ports(const std::filesystem::path& device_folder) {
  Udev context(udev_new());
  // Device node -> its facts; a by-id name is preferred to a by-path name for the same node.
  std::map<std::string, PortFacts> found;
  for (const char* kind : {"by-id", "by-path"}) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(device_folder / kind, error)) {
      std::error_code ignored;
      const auto node = std::filesystem::canonical(entry.path(), ignored);
      if (ignored || found.contains(node.string())) continue;
      found.emplace(node.string(), PortFacts{node.string(), entry.path().filename().string(), usb_facts(context.get(), node)});
    }
  }
  // USB serial adapters that have no link (no udev daemon to make one) are still ports.
  if (context.get() && device_folder == "/dev/serial") {
    using Enumerate = Unique<udev_enumerate*, udev_enumerate_unref>;
    Enumerate enumerate(udev_enumerate_new(context.get()));
    if (enumerate.get() && udev_enumerate_add_match_subsystem(enumerate.get(), "tty") >= 0 &&
        udev_enumerate_scan_devices(enumerate.get()) >= 0) {
      for (auto* item = udev_enumerate_get_list_entry(enumerate.get()); item; item = udev_list_entry_get_next(item)) {
        UdevDevice tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(item)));
        if (!tty.get()) continue;
        const char* node = udev_device_get_devnode(tty.get());
        if (!node || found.contains(node)) continue;
        if (!udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device")) continue;
        const std::filesystem::path path(node);
        found.emplace(node, PortFacts{node, path.filename().string(), usb_facts(context.get(), path)});
      }
    }
  }
  std::vector<PortFacts> out;
  for (auto& [node, facts] : found) out.push_back(std::move(facts));
  std::ranges::sort(out, {}, [](const PortFacts& facts) { return port_id(facts); });
  return out;
}

}  // namespace quorvane::devices::serial
