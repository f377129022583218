#include "printing/identity.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace quorvane::printing {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::optional<std::string> non_empty(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct SchemeInfo {
  std::string_view scheme;
  ConnectionKind connection;
  std::uint16_t default_port;  // 0: the URI names no network host
};

constexpr std::array<SchemeInfo, 17> schemes{{
    {"usb", ConnectionKind::usb, 0},
    {"ippusb", ConnectionKind::usb, 0},
    {"socket", ConnectionKind::network, 9100},
    {"ipp", ConnectionKind::network, 631},
    {"ipps", ConnectionKind::network, 631},
    {"http", ConnectionKind::network, 631},
    {"https", ConnectionKind::network, 631},
    {"lpd", ConnectionKind::network, 515},
    {"smb", ConnectionKind::network, 445},
    {"dnssd", ConnectionKind::network, 0},
    {"mdns", ConnectionKind::network, 0},
    {"serial", ConnectionKind::serial, 0},
    {"file", ConnectionKind::file, 0},
    {"cups-pdf", ConnectionKind::virtual_device, 0},
    {"pdf", ConnectionKind::virtual_device, 0},
    {"cups-brf", ConnectionKind::virtual_device, 0},
    {"parallel", ConnectionKind::other, 0},
}};

// The value of `key` in a URI's query ("serial=AB12&interface=1").
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && lower(pair.substr(0, eq)) == key) return non_empty(percent_decoded(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string hex16(std::uint64_t value) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
  return buffer;
}

}  // namespace

std::string_view connection_name(ConnectionKind kind) {
  switch (kind) {
    case ConnectionKind::usb: return "usb";
    case ConnectionKind::network: return "network";
    case ConnectionKind::serial: return "serial";
    case ConnectionKind::file: return "file";
    case ConnectionKind::virtual_device: return "virtual";
    case ConnectionKind::other: break;
  }
  return "other";
}

std::string_view id_kind_name(IdKind kind) { return kind == IdKind::device ? "device" : "queue"; }

DeviceInfo parse_device_id(std::string_view device_id) {
  DeviceInfo device;
  while (!device_id.empty()) {
    const std::size_t semicolon = device_id.find(';');
    const std::string_view field = device_id.substr(0, semicolon);
    const std::size_t colon = field.find(':');
    if (colon != std::string_view::npos) {
      const std::string key = lower(trim(field.substr(0, colon)));
      auto value = non_empty(field.substr(colon + 1));
      if (key == "mfg" || key == "manufacturer") {
        if (!device.make) device.make = std::move(value);
      } else if (key == "mdl" || key == "model") {
        if (!device.model) device.model = std::move(value);
      } else if (key == "sn" || key == "sern" || key == "serialnumber") {
        if (!device.serial) device.serial = std::move(value);
      }
    }
    if (semicolon == std::string_view::npos) break;
    device_id.remove_prefix(semicolon + 1);
  }
  return device;
}

UriReading read_device_uri(std::string_view uri) {
  UriReading reading;
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return reading;
  const std::string scheme = lower(uri.substr(0, colon));
  const auto info = std::ranges::find(schemes, scheme, &SchemeInfo::scheme);
  if (info == schemes.end()) return reading;
  reading.connection = info->connection;

  std::string_view rest = uri.substr(colon + 1);
  if (!rest.starts_with("//")) return reading;
  rest.remove_prefix(2);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  std::string_view query;
  if (const std::size_t q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q + 1);
    path = path.substr(0, q);
  }
  if (const std::size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  // A user name and password never leave this function.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  if (info->connection == ConnectionKind::usb) {
    // usb://Make/Model?serial=...: the host part is the make.
    reading.device.make = non_empty(percent_decoded(authority));
    if (!path.empty()) reading.device.model = non_empty(percent_decoded(path.substr(1)));
    reading.device.serial = query_value(query, "serial");
    return reading;
  }
  if (info->connection != ConnectionKind::network || authority.empty()) return reading;

  std::string_view host = authority;
  std::optional<std::uint16_t> port;
  const std::size_t bracket = host.rfind(']');
  const std::size_t port_colon = host.rfind(':');
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    const std::string_view digits = host.substr(port_colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc{} && end == digits.data() + digits.size() && value > 0 && value <= 65535)
      port = static_cast<std::uint16_t>(value);
    host = host.substr(0, port_colon);
  }
  if (host.empty()) return reading;
  const std::string host_text = lower(percent_decoded(host));
  const std::uint16_t effective = port.value_or(info->default_port);
  reading.device.address = effective == 0 ? host_text : host_text + ":" + std::to_string(effective);
  if (scheme == "socket") {
    std::string raw_host = host_text;
    if (raw_host.size() > 2 && raw_host.front() == '[' && raw_host.back() == ']') raw_host = raw_host.substr(1, raw_host.size() - 2);
    reading.raw = RawEndpoint{std::move(raw_host), effective};
  }
  return reading;
}

DeviceInfo merge_device(const DeviceInfo& from_device_id, const DeviceInfo& from_uri) {
  return {from_device_id.make ? from_device_id.make : from_uri.make,
          from_device_id.model ? from_device_id.model : from_uri.model,
          from_device_id.serial ? from_device_id.serial : from_uri.serial, from_uri.address};
}

bool same_device(const DeviceInfo& device, const DeviceInfo& node) {
  if (!device.model && !device.serial) return false;
  // CUPS writes make and model into usb URIs as the device gave them, give or take case and the
  // spacing around words.
  const auto loose = [](const std::string& text) {
    std::string out;
    for (char c : lower(text))
      if (c != ' ' && c != '\t') out += c;
    return out;
  };
  const auto agrees = [&](const std::optional<std::string>& want, const std::optional<std::string>& have) {
    return !want || (have && loose(*want) == loose(*have));
  };
  if (device.serial && node.serial != device.serial) return false;
  return agrees(device.make, node.make) && agrees(device.model, node.model);
}

PrinterId printer_id(const DeviceInfo& device, std::string_view queue_name) {
  if (device.serial) return {"dev-" + hex16(fnv1a("serial\n" + *device.serial)), IdKind::device};
  if (device.address) {
    const std::string key = "network\n" + lower(device.make.value_or("")) + "\n" + lower(device.model.value_or("")) + "\n" +
                            *device.address;
    return {"dev-" + hex16(fnv1a(key)), IdKind::device};
  }
  return {"queue-" + hex16(fnv1a("queue\n" + std::string(queue_name))), IdKind::queue};
}

std::optional<std::string> resolve_printer_id(std::span<const IdCandidate> queues, std::string_view id) {
  const IdCandidate* chosen = nullptr;
  for (const auto& queue : queues) {
    if (queue.id != id) continue;
    const bool better = chosen == nullptr || (queue.accepting_jobs && !chosen->accepting_jobs) ||
                        (queue.accepting_jobs == chosen->accepting_jobs && queue.name < chosen->name);
    if (better) chosen = &queue;
  }
  if (chosen == nullptr) return std::nullopt;
  return std::string(chosen->name);
}

std::string no_printer_with_id(std::string_view id) { return "No printer has the id \"" + std::string(id) + "\"."; }

}  // namespace quorvane::printing
