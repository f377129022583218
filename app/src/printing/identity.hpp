#pragma once
// Who a printer is, apart from the name of its queue: how it is connected, what the device says it
// is (IEEE 1284 device id, device URI, Windows port), and an id that stays the same when the queue
// is renamed or made again for the same device. Plain texts in, so both targets test the same
// tables.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::printing {

enum class ConnectionKind : std::uint8_t { usb, network, serial, file, virtual_device, other };
std::string_view connection_name(ConnectionKind kind);

struct DeviceInfo {
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> serial;
  std::optional<std::string> address;  // "host:port" of a network device
  bool operator==(const DeviceInfo&) const = default;
};

// A raw TCP port (9100 and the like) where the device itself listens.
struct RawEndpoint {
  std::string host;
  std::uint16_t port = 9100;
  bool operator==(const RawEndpoint&) const = default;
};

// MFG/MANUFACTURER, MDL/MODEL and SN/SERIALNUMBER of an IEEE 1284 device id ("MFG:Acme;MDL:T1;SN:7;").
DeviceInfo parse_device_id(std::string_view device_id);

// What a CUPS device URI tells: its connection, the device (a usb URI's make, model and serial;
// a network URI's host and port, never a user name or password), and the raw endpoint of a
// socket:// URI.
struct UriReading {
  ConnectionKind connection = ConnectionKind::other;
  DeviceInfo device;
  std::optional<RawEndpoint> raw;
};
UriReading read_device_uri(std::string_view uri);

// The 1284 id's fields where it has them, the URI's otherwise.
DeviceInfo merge_device(const DeviceInfo& from_device_id, const DeviceInfo& from_uri);

// Whether a device that tells `node` (its own 1284 id) is the queue's `device`: the queue must know
// at least a model or a serial, and every one of make, model and serial that the queue knows must
// be the device's too (make and model ignoring case and spacing, the serial exactly).
bool same_device(const DeviceInfo& device, const DeviceInfo& node);

enum class IdKind : std::uint8_t { device, queue };
std::string_view id_kind_name(IdKind kind);

struct PrinterId {
  std::string id;
  IdKind kind = IdKind::queue;
  bool operator==(const PrinterId&) const = default;
};

// From the serial when there is one, else from make, model and network address, else from the
// queue's name. An opaque text: "dev-" or "queue-" and 16 hex digits.
PrinterId printer_id(const DeviceInfo& device, std::string_view queue_name);

// What resolving a printer_id looks at for each queue.
struct IdCandidate {
  std::string_view name;
  std::string_view id;
  bool accepting_jobs = true;
};

// The queue that has `id` now: the one accepting jobs when several serve one device, else the
// first by name; nullopt when none has it.
std::optional<std::string> resolve_printer_id(std::span<const IdCandidate> queues, std::string_view id);

// "No printer has the id "<id>"."
std::string no_printer_with_id(std::string_view id);

}  // namespace quorvane::printing
