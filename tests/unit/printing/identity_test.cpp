// A printer's identity from what the spoolers say about it: device URIs, IEEE 1284 ids and
// Windows ports, the id made from them, and which queue an id resolves to.
#include <gtest/gtest.h>

#include <map>

#include "printing/identity.hpp"
#include "printing/windows_ports.hpp"

namespace quorvane::printing {
namespace {

using Text = std::optional<std::string>;
const Text none;

TEST(DeviceUri, ConnectionDeviceAndRawEndpoint) {
  struct Case {
    const char* uri;
    ConnectionKind connection;
    DeviceInfo device;
    std::optional<RawEndpoint> raw;
  };
  const std::vector<Case> cases{
      {"socket://192.168.1.40:9100", ConnectionKind::network, {none, none, none, "192.168.1.40:9100"}, RawEndpoint{"192.168.1.40", 9100}},
      {"socket://Till-Printer.local", ConnectionKind::network, {none, none, none, "till-printer.local:9100"},
       RawEndpoint{"till-printer.local", 9100}},
      {"socket://[fe80::1]:9101", ConnectionKind::network, {none, none, none, "[fe80::1]:9101"}, RawEndpoint{"fe80::1", 9101}},
      // A user name and password in a URI never reach the page.
      {"ipp://clerk:s3cret@printhost:8631/printers/receipt", ConnectionKind::network,
       {none, none, none, "printhost:8631"}, std::nullopt},
      {"smb://DOMAIN;user:pw@server/share", ConnectionKind::network, {none, none, none, "server:445"}, std::nullopt},
      {"ipps://host/ipp/print", ConnectionKind::network, {none, none, none, "host:631"}, std::nullopt},
      {"lpd://10.0.0.5/queue", ConnectionKind::network, {none, none, none, "10.0.0.5:515"}, std::nullopt},
      {"dnssd://Receipt%20Printer._pdl-datastream._tcp.local/", ConnectionKind::network,
       {none, none, none, "receipt printer._pdl-datastream._tcp.local"}, std::nullopt},
      {"usb://EPSON/TM-T20III?serial=X5KE012345&interface=1", ConnectionKind::usb, {"EPSON", "TM-T20III", "X5KE012345", none},
       std::nullopt},
      {"usb://Star%20Micronics/TSP100?serial=", ConnectionKind::usb, {"Star Micronics", "TSP100", none, none}, std::nullopt},
      {"serial:/dev/ttyS0?baud=9600", ConnectionKind::serial, {}, std::nullopt},
      {"file:///tmp/out.prn", ConnectionKind::file, {}, std::nullopt},
      {"cups-pdf:/", ConnectionKind::virtual_device, {}, std::nullopt},
      {"parallel:/dev/lp0", ConnectionKind::other, {}, std::nullopt},
      {"hp:/net/LaserJet?ip=1.2.3.4", ConnectionKind::other, {}, std::nullopt},
      {"", ConnectionKind::other, {}, std::nullopt},
      {"socket://:9100", ConnectionKind::network, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    const auto reading = read_device_uri(c.uri);
    EXPECT_EQ(reading.connection, c.connection);
    EXPECT_EQ(reading.device, c.device);
    EXPECT_EQ(reading.raw, c.raw);
  }
}

TEST(DeviceId, FieldsLongAndShortAndTheUriFillsGaps) {
  EXPECT_EQ(parse_device_id("MFG:EPSON;CMD:ESCPOS;MDL:TM-T88V;CLS:PRINTER;SN:X5KE0001;"),
            (DeviceInfo{"EPSON", "TM-T88V", "X5KE0001", none}));
  EXPECT_EQ(parse_device_id("MANUFACTURER:Star ; MODEL: TSP143 ;SERIALNUMBER:;"), (DeviceInfo{"Star", "TSP143", none, none}));
  EXPECT_EQ(parse_device_id("mfg:a;SERN:77"), (DeviceInfo{"a", none, "77", none}));
  EXPECT_EQ(parse_device_id("garbage"), DeviceInfo{});
  EXPECT_EQ(merge_device({"EPSON", none, none, none}, {"Epson", "TM-T20", "S1", "h:1"}), (DeviceInfo{"EPSON", "TM-T20", "S1", "h:1"}));
}

TEST(DeviceId, ANodeIsTheQueuesDeviceWhenEverythingTheQueueKnowsAgrees) {
  struct Case {
    const char* what;
    DeviceInfo queue;
    const char* node_id;
    bool same;
  };
  const std::vector<Case> cases{
      {"serial, make and model", {"EPSON", "TM-T20III", "X5KE01", none}, "MFG:EPSON;MDL:TM-T20III;SN:X5KE01;", true},
      {"case and spacing of the words", {"Star Micronics", "TSP100", none, none}, "MFG:STAR  MICRONICS;MDL:tsp100;", true},
      {"another serial", {"EPSON", "TM-T20III", "X5KE01", none}, "MFG:EPSON;MDL:TM-T20III;SN:X5KE02;", false},
      {"serials differ in case", {"EPSON", "TM-T20III", "X5KE01", none}, "MFG:EPSON;MDL:TM-T20III;SN:x5ke01;", false},
      {"the device tells no serial", {"EPSON", "TM-T20III", "X5KE01", none}, "MFG:EPSON;MDL:TM-T20III;", false},
      {"another model", {"EPSON", "TM-T20III", none, none}, "MFG:EPSON;MDL:TM-T88V;", false},
      {"another make", {"EPSON", "TSP100", none, none}, "MFG:Star;MDL:TSP100;", false},
      {"the queue knows only the make", {"EPSON", none, none, none}, "MFG:EPSON;MDL:TM-T20III;", false},
      {"the queue knows nothing", {}, "MFG:EPSON;MDL:TM-T20III;", false},
      {"the device gave no id", {"EPSON", "TM-T20III", none, none}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(same_device(c.queue, parse_device_id(c.node_id)), c.same);
  }
}

TEST(PrinterId, SerialThenNetworkAddressThenQueue) {
  const auto by_serial = printer_id({"EPSON", "TM-T20", "S1", none}, "Receipt");
  EXPECT_EQ(by_serial.kind, IdKind::device);
  // The queue's name and the way the device is reached do not change a serial's id.
  EXPECT_EQ(printer_id({"EPSON", "TM-T20", "S1", "h:9100"}, "Receipt (Copy 1)"), by_serial);
  EXPECT_NE(printer_id({"EPSON", "TM-T20", "S2", none}, "Receipt"), by_serial);

  const auto by_address = printer_id({none, none, none, "10.0.0.7:9100"}, "Receipt");
  EXPECT_EQ(by_address.kind, IdKind::device);
  EXPECT_EQ(printer_id({none, none, none, "10.0.0.7:9100"}, "Kitchen"), by_address);
  EXPECT_NE(printer_id({none, none, none, "10.0.0.8:9100"}, "Receipt"), by_address);
  EXPECT_NE(printer_id({none, none, none, "10.0.0.7:9101"}, "Receipt"), by_address);
  EXPECT_NE(printer_id({"EPSON", "TM-T20", none, "10.0.0.7:9100"}, "Receipt"), by_address);

  const auto by_queue = printer_id({"EPSON", "TM-T20", none, none}, "Receipt");
  EXPECT_EQ(by_queue.kind, IdKind::queue);
  EXPECT_NE(printer_id({"EPSON", "TM-T20", none, none}, "Kitchen"), by_queue);
  for (const auto& id : {by_serial, by_address, by_queue}) {
    SCOPED_TRACE(id.id);
    EXPECT_TRUE(id.id.starts_with(id.kind == IdKind::device ? "dev-" : "queue-"));
    EXPECT_EQ(id.id.size(), (id.kind == IdKind::device ? 4u : 6u) + 16u);
  }
}

TEST(PrinterId, ResolvesToTheAcceptingQueueElseTheFirstByName) {
  struct Case {
    std::vector<IdCandidate> queues;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {{{"Receipt", "dev-1", true}, {"Label", "dev-2", true}}, "Receipt"},
      {{{"Receipt (Copy 1)", "dev-1", true}, {"Receipt", "dev-1", false}}, "Receipt (Copy 1)"},
      {{{"Receipt", "dev-1", false}, {"Receipt (Copy 1)", "dev-1", true}}, "Receipt (Copy 1)"},
      {{{"b", "dev-1", true}, {"a", "dev-1", true}, {"c", "dev-1", true}}, "a"},
      {{{"b", "dev-1", false}, {"a", "dev-1", false}}, "a"},
      {{{"Label", "dev-2", true}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_printer_id(c.queues, "dev-1"), c.expected);
  }
  EXPECT_EQ(no_printer_with_id("dev-9"), "No printer has the id \"dev-9\".");
}

// The monitors and TCP/IP settings as a spooler with such ports would give them.
class FakePorts final : public PortSource {
 public:
  std::map<std::string, std::string, std::less<>> monitors;
  std::map<std::string, TcpPortSettings, std::less<>> tcp;
  std::map<std::string, UsbPortDevice, std::less<>> usb;
  std::optional<std::string> monitor_of(std::string_view port) override {
    const auto it = monitors.find(port);
    return it == monitors.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<TcpPortSettings> tcp_settings(std::string_view port) override {
    const auto it = tcp.find(port);
    return it == tcp.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<UsbPortDevice> usb_device(std::string_view port) override {
    const auto it = usb.find(port);
    return it == usb.end() ? std::nullopt : std::optional(it->second);
  }
};

// The driver's answer: the length (big-endian, counting its own two bytes) and the id.
std::string id_answer(std::string_view id) {
  const std::size_t length = id.size() + 2;
  return std::string{static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + std::string(id);
}

TEST(WindowsPort, MonitorGivesTheConnectionAndARawTcpPortItsEndpoint) {
  FakePorts ports;
  ports.monitors = {{"IP_10.0.0.9", "Standard TCP/IP Port"}, {"till", "Standard TCP/IP Port"},
                    {"lpr_port", "Standard TCP/IP Port"},     {"no_settings", "Standard TCP/IP Port"},
                    {"USB001", "USB Monitor"},                {"COM3:", "Local Port"},
                    {"LPT1:", "Local Port"},                  {"FILE:", "Local Port"},
                    {"PORTPROMPT:", "Local Port"},            {"C:\\out\\r.prn", "Local Port"},
                    {"CUPS:quorvane-receipt", "Local Port"},  {"WSD-6a1b", "WSD Port"},
                    {"odd", "Some Vendor Monitor"}};
  ports.tcp = {{"IP_10.0.0.9", {"", "10.0.0.9", 9100, tcp_protocol_raw}},
               {"till", {"Till-1.shop.lan", "10.0.0.10", 9101, tcp_protocol_raw}},
               {"lpr_port", {"", "10.0.0.11", 9100, tcp_protocol_lpr}}};
  struct Case {
    const char* ports;
    PortReading expected;
  };
  const std::vector<Case> cases{
      {"IP_10.0.0.9", {ConnectionKind::network, "10.0.0.9:9100", RawEndpoint{"10.0.0.9", 9100}}},
      {"till", {ConnectionKind::network, "till-1.shop.lan:9101", RawEndpoint{"till-1.shop.lan", 9101}}},
      // A pooled printer: the first port counts.
      {"IP_10.0.0.9, USB001", {ConnectionKind::network, "10.0.0.9:9100", RawEndpoint{"10.0.0.9", 9100}}},
      // LPR mode reaches a spooler on the device, not the device's own raw port.
      {"lpr_port", {ConnectionKind::network, "10.0.0.11:515", std::nullopt}},
      {"no_settings", {ConnectionKind::network, none, std::nullopt}},
      {"USB001", {ConnectionKind::usb, none, std::nullopt}},
      {"COM3:", {ConnectionKind::serial, none, std::nullopt}},
      {"LPT1:", {ConnectionKind::other, none, std::nullopt}},
      {"FILE:", {ConnectionKind::file, none, std::nullopt}},
      {"C:\\out\\r.prn", {ConnectionKind::file, none, std::nullopt}},
      {"PORTPROMPT:", {ConnectionKind::virtual_device, none, std::nullopt}},
      {"CUPS:quorvane-receipt", {ConnectionKind::other, none, std::nullopt}},
      {"WSD-6a1b", {ConnectionKind::network, none, std::nullopt}},
      {"odd", {ConnectionKind::other, none, std::nullopt}},
      {"unlisted", {ConnectionKind::other, none, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ports);
    EXPECT_EQ(read_port(ports, c.ports), c.expected);
  }
}

TEST(WindowsPort, AUsbPortsDeviceFromTheDriversIdAndTheUsbSerial) {
  FakePorts ports;
  for (const char* port : {"USB001", "USB002", "USB003", "USB004", "USB005", "USB006"}) ports.monitors[port] = "USB Monitor";
  ports.usb = {
      {"USB001", {id_answer("MFG:EPSON;CMD:ESC/POS;MDL:TM-T20III;SN:X5KE01;"), "USB\\VID_04B8&PID_0E28\\X5KE99"}},
      {"USB002", {id_answer("MFG:EPSON;CMD:ESC/POS;MDL:TM-T20III;"), "USB\\VID_04B8&PID_0E28\\X5KE02"}},
      // A device without a serial string: Windows names the instance itself.
      {"USB003", {id_answer("MANUFACTURER:Star;MODEL:TSP100;"), "USB\\VID_0519&PID_0003\\5&2F1B3C4&0&2"}},
      {"USB004", {"", "USB\\VID_0519&PID_0003\\S1234"}},
      // The length written the other way round, the id ended by a zero and the buffer's rest.
      {"USB005", {std::string("\x20\x00MFG:Acme;MDL:T1;", 18) + std::string(40, '\0'), ""}},
  };
  struct Case {
    const char* port;
    DeviceInfo device;
  };
  const std::vector<Case> cases{
      {"USB001", {"EPSON", "TM-T20III", "X5KE01", none}},
      {"USB002", {"EPSON", "TM-T20III", "X5KE02", none}},
      {"USB003", {"Star", "TSP100", none, none}},
      {"USB004", {none, none, "S1234", none}},
      {"USB005", {"Acme", "T1", none, none}},
      // No device present behind the port (unplugged, or Wine, which has none).
      {"USB006", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    const auto reading = read_port(ports, c.port);
    EXPECT_EQ(reading.connection, ConnectionKind::usb);
    EXPECT_EQ(reading.device, c.device);
    EXPECT_FALSE(reading.raw);
  }
  // The serial makes the id follow the device to whichever port it is plugged into.
  ports.usb["USB006"] = ports.usb["USB002"];
  EXPECT_EQ(printer_id(read_port(ports, "USB006").device, "Receipt (Copy 1)"),
            printer_id(read_port(ports, "USB002").device, "Receipt"));
  EXPECT_EQ(printer_id(read_port(ports, "USB002").device, "Receipt").kind, IdKind::device);
}

}  // namespace
}  // namespace quorvane::printing
