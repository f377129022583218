// Drives the serial device of the Windows build on one COM port, one line of output per step, for
// com_port_test.py on the other side of the port:
//   serial_probe COMn
// lists the ports, opens COMn at 19200 8N2 with hardware flow control (for the other side to read
// back), then again without it (a pty raises no CTS, which Wine waits for), waits for the device's
// "G", sends all 256 byte values, reads 256 back, closes, then opens at 9600 7E1 and prints the refusal.
#include <cstdio>
#include <string>
#include <vector>

#include "devices/serial/device.hpp"
#include "devices/serial/ports.hpp"

using namespace quorvane::devices::serial;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string name = argv[1];
  std::string listed;
  for (const auto& port : system_ports({})) listed += " " + port_id(port) + "=" + port.path;
  std::printf("listed%s\n", listed.c_str());
  std::fflush(stdout);
  {
    auto device = Device::open("\\\\.\\" + name, name, LineSettings{19200, 8, 2, Parity::none, FlowControl::hardware, 255});
    if (!device) {
      std::printf("open failed: %s\n", device.error().c_str());
      return 1;
    }
    std::printf("opened\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
  }
  {
    auto device = Device::open("\\\\.\\" + name, name, LineSettings{19200, 8, 2, Parity::none, FlowControl::none, 255});
    if (!device) {
      std::printf("open failed: %s\n", device.error().c_str());
      return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::uint8_t buffer[512];
    std::vector<std::uint8_t> got;
    for (int tries = 0; tries < 40 && got.empty(); ++tries) {
      const auto n = (*device)->read(buffer, std::chrono::milliseconds(250));
      if (n) got.assign(buffer, buffer + *n);
    }
    if (got != std::vector<std::uint8_t>{'G'}) {
      std::printf("no go (%d bytes)\n", static_cast<int>(got.size()));
      return 1;
    }
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    if (auto written = (*device)->write(all); !written) {
      std::printf("write failed: %s\n", written.error().c_str());
      std::fflush(stdout);
      return 1;
    }
    got.clear();
    for (int tries = 0; tries < 40 && got.size() < 256; ++tries) {
      const auto n = (*device)->read(buffer, std::chrono::milliseconds(250));
      if (!n) break;
      got.insert(got.end(), buffer, buffer + *n);
    }
    std::vector<std::uint8_t> reversed(all.rbegin(), all.rend());
    std::printf("%s\n", got == reversed ? "read all 256" : ("read " + std::to_string(got.size()) + " other bytes").c_str());
  }
  const auto seven = Device::open("\\\\.\\" + name, name, LineSettings{9600, 7, 1, Parity::even, FlowControl::none, 255});
  std::printf("%s\n", seven ? "7E1 taken" : ("refused: " + seven.error()).c_str());
  return 0;
}
