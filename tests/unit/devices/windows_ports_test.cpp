#include <gtest/gtest.h>

#include "devices/serial/windows_ports.hpp"

namespace quorvane::devices::serial {
namespace {

// Records as SetupAPI gives them for the COM port interface class.
const SetupApiPort ftdi{"COM5", {"USB\\VID_0403&PID_6001&REV_0600", "USB\\VID_0403&PID_6001"},
                        "USB\\VID_0403&PID_6001\\A9XK3", "FTDI", "USB Serial Port (COM5)", "Port_#0002.Hub_#0001"};
const SetupApiPort ftdi_bus{"COM7", {"FTDIBUS\\COMPORT&VID_0403&PID_6001"}, "FTDIBUS\\VID_0403+PID_6001+A9XK3A\\0000",
                            "FTDI", "USB Serial Port (COM7)", ""};
const SetupApiPort no_serial{"COM9", {"USB\\VID_067B&PID_2303&REV_0300"}, "USB\\VID_067B&PID_2303\\5&2A6B3C4D&0&3",
                             "Prolific", "Prolific USB-to-Serial Comm Port (COM9)", "Port_#0003.Hub_#0002"};
const SetupApiPort motherboard{"COM1", {"ACPI\\PNP0501", "*PNP0501"}, "ACPI\\PNP0501\\0", "(Standard port types)",
                               "Communications Port (COM1)", ""};

TEST(WindowsPorts, IdsFollowTheDeviceNotTheComNumber) {
  const auto ports = windows_ports({ftdi, no_serial, motherboard, ftdi_bus}, {});
  std::vector<std::string> ids;
  for (const auto& port : ports) ids.push_back(port_id(port));
  EXPECT_EQ(ids, (std::vector<std::string>{"COM1", "usb-0403-6001-A9XK3", "usb-0403-6001-A9XK3", "usb-067b-2303-at-2-3"}));
  // The adapter that Windows now calls COM12, in another socket, keeps its id.
  auto moved = ftdi;
  moved.port_name = "COM12";
  moved.location = "Port_#0004.Hub_#0003";
  const auto again = windows_ports({moved}, {});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(port_id(again[0]), "usb-0403-6001-A9XK3");
  EXPECT_EQ(again[0].path, "\\\\.\\COM12");
  ASSERT_TRUE(again[0].usb);
  EXPECT_EQ(again[0].usb->product, "USB Serial Port (COM5)");
  EXPECT_EQ(again[0].usb->port_path, "3-4");
}

TEST(WindowsPorts, PortsSetupApiDoesNotListComeFromQueryDosDeviceOnce) {
  // Under Wine SetupAPI lists nothing, and the dos devices hold every name of the system.
  const auto ports = windows_ports({ftdi}, {"AUX", "COM5", "com5", "COM3", "LPT1", "COMX", "COM", "PhysicalDrive0"});
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].name, "COM3");
  EXPECT_EQ(ports[0].path, "\\\\.\\COM3");
  EXPECT_FALSE(ports[0].usb);
  EXPECT_EQ(port_id(ports[1]), "usb-0403-6001-A9XK3");
}

TEST(WindowsPorts, UsbFactsOnlyForUsbDevices) {
  EXPECT_FALSE(usb_facts_of(motherboard));
  const auto prolific = usb_facts_of(no_serial);
  ASSERT_TRUE(prolific);
  EXPECT_EQ(prolific->vendor_id, 0x067b);
  EXPECT_EQ(prolific->product_id, 0x2303);
  EXPECT_EQ(prolific->serial, "");
  EXPECT_EQ(usb_facts_of(ftdi_bus)->serial, "A9XK3");
  auto broken = ftdi;
  broken.instance_id = "USB\\VID_04G3&PID_6001\\X";
  broken.hardware_ids = {};
  EXPECT_FALSE(usb_facts_of(broken));
}

}  // namespace
}  // namespace quorvane::devices::serial
