#include "page_api/page_api.hpp"

#include <span>

namespace quorvane::page_api {

extern const std::span<const unsigned char> page_api_js;
extern const std::span<const unsigned char> updater_js;
extern const std::span<const unsigned char> serial_js;
extern const std::span<const unsigned char> net_js;

namespace {
std::string_view text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
}  // namespace

std::string script(std::string_view transport_js) {
  std::string out;
  out.reserve(page_api_js.size() + updater_js.size() + serial_js.size() + net_js.size() + transport_js.size() + 256);
  out += "(function (transport) {\n";
  out += text(page_api_js);
  out += "\n";
  out += text(updater_js);
  out += "\n";
  out += text(serial_js);
  out += "\n";
  out += text(net_js);
  out += "\npublish();\n})((function () {\n  try {\n    return (\n";
  out += transport_js;
  out += "\n    );\n  } catch (error) {\n    return undefined;\n  }\n})());\n";
  return out;
}

}  // namespace quorvane::page_api
