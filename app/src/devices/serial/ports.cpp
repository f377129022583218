#include "devices/serial/ports.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "config/build_settings.hpp"

namespace quorvane::devices::serial {
namespace {

std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

std::optional<std::uint16_t> parse_hex4(std::string_view text) {
  if (text.size() != 4) return {};
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end != text.data() + text.size()) return {};
  return value;
}

}  // namespace

std::string port_id(const PortFacts& facts) {
  if (facts.usb) {
    const auto model = "usb-" + hex4(facts.usb->vendor_id) + "-" + hex4(facts.usb->product_id);
    if (!facts.usb->serial.empty()) return model + "-" + facts.usb->serial;
    if (!facts.usb->port_path.empty()) return model + "-at-" + facts.usb->port_path;
  }
  return facts.name;
}

PortInfo port_info(const PortFacts& facts) { return PortInfo{port_id(facts), facts.path, facts.usb, true}; }

nlohmann::json port_json(const PortInfo& port) {
  nlohmann::json usb = nullptr;
  if (port.usb)
    usb = {{"vendor_id", port.usb->vendor_id},
           {"product_id", port.usb->product_id},
           {"serial", port.usb->serial.empty() ? nlohmann::json(nullptr) : nlohmann::json(port.usb->serial)},
           {"manufacturer", port.usb->manufacturer.empty() ? nlohmann::json(nullptr) : nlohmann::json(port.usb->manufacturer)},
           {"product", port.usb->product.empty() ? nlohmann::json(nullptr) : nlohmann::json(port.usb->product)}};
  return {{"id", port.id}, {"path", port.path}, {"usb", std::move(usb)}, {"connected", port.connected}};
}

std::expected<PortRule, std::string> parse_port_rule(std::string_view text) {
  if (text.empty()) return std::unexpected("an empty entry names no port");
  if (text == "*") return PortRule{PortRule::Kind::any, 0, 0, {}};
  if (text.size() == 9 && text[4] == ':') {
    const auto vendor = parse_hex4(text.substr(0, 4));
    const auto product = parse_hex4(text.substr(5));
    if (!vendor || !product) return std::unexpected("\"" + std::string(text) + "\" is not a vendor_id:product_id pair of hexadecimal numbers");
    return PortRule{PortRule::Kind::usb_model, *vendor, *product, {}};
  }
  return PortRule{PortRule::Kind::id, 0, 0, std::string(text)};
}

bool port_allowed(const std::vector<PortRule>& rules, const PortInfo& port) {
  for (const auto& rule : rules) {
    switch (rule.kind) {
      case PortRule::Kind::any: return true;
      case PortRule::Kind::usb_model:
        if (port.usb && port.usb->vendor_id == rule.vendor_id && port.usb->product_id == rule.product_id) return true;
        break;
      case PortRule::Kind::id:
        if (port.id == rule.id) return true;
        break;
    }
  }
  return false;
}

std::filesystem::path serial_device_folder() {
  if constexpr (config::build_settings::standin_serial_folder) {
    if (const char* folder = std::getenv("QUORVANE_STANDIN_SERIAL_FOLDER"); folder && *folder) return folder;
  }
  return "/dev/serial";
}

}  // namespace quorvane::devices::serial
