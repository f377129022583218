#include "config/config.hpp"

#include "config/build_settings.hpp"

namespace quorvane::config {

extern const std::span<const unsigned char> configuration_document;
extern const std::span<const unsigned char> default_icon_rgba;

namespace {

using nlohmann::json;

// Reads member `key` of `object` into `out`, failing with the member's path when it is missing
// or of another type. `optional` members keep their default when absent.
template <typename T>
std::expected<void, std::string> read(const json& object, const char* key, T& out, bool optional = false,
                                      std::string_view where = "") {
  const auto it = object.find(key);
  if (it == object.end()) {
    if (optional) return {};
    return std::unexpected(std::string(where) + key + " is missing");
  }
  try {
    out = it->get<T>();
  } catch (const json::exception&) {
    return std::unexpected(std::string(where) + key + " has the wrong type");
  }
  return {};
}

#define QUORVANE_READ(...)                           \
  if (auto r = read(__VA_ARGS__); !r) {              \
    return std::unexpected(std::move(r).error());    \
  }

std::expected<WindowConfig, std::string> parse_window(const json& w) {
  if (!w.is_object()) return std::unexpected("app.windows[] must be objects");
  WindowConfig c;
  const std::string_view at = "app.windows[].";
  QUORVANE_READ(w, "label", c.label, false, at);
  QUORVANE_READ(w, "url", c.url, false, at);
  QUORVANE_READ(w, "title", c.title, false, at);
  QUORVANE_READ(w, "create", c.create, true, at);
  QUORVANE_READ(w, "width", c.width, true, at);
  QUORVANE_READ(w, "height", c.height, true, at);
  QUORVANE_READ(w, "minWidth", c.min_width, true, at);
  QUORVANE_READ(w, "minHeight", c.min_height, true, at);
  QUORVANE_READ(w, "center", c.center, true, at);
  QUORVANE_READ(w, "maximized", c.maximized, true, at);
  QUORVANE_READ(w, "fullscreen", c.fullscreen, true, at);
  QUORVANE_READ(w, "resizable", c.resizable, true, at);
  QUORVANE_READ(w, "visible", c.visible, true, at);
  QUORVANE_READ(w, "focus", c.focus, true, at);
  QUORVANE_READ(w, "dragDropEnabled", c.drag_drop_enabled, true, at);
  QUORVANE_READ(w, "zoomHotkeysEnabled", c.zoom_hotkeys_enabled, true, at);
  QUORVANE_READ(w, "incognito", c.incognito, true, at);
  return c;
}

}  // namespace

const WindowConfig* Config::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::expected<Config, std::string> parse_config(std::string_view document) {
  const json root = json::parse(document, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::unexpected("the configuration is not a JSON object");
  Config c;
  QUORVANE_READ(root, "productName", c.product_name);
  QUORVANE_READ(root, "version", c.version);
  QUORVANE_READ(root, "identifier", c.identifier);
  json package = json::object(), app = json::object(), build = json::object(), hosts = json::object(),
       bundle = json::object(), plugins = json::object();
  QUORVANE_READ(root, "package", package, true);
  QUORVANE_READ(root, "app", app);
  QUORVANE_READ(root, "build", build, true);
  QUORVANE_READ(root, "hosts", hosts);
  QUORVANE_READ(root, "bundle", bundle, true);
  QUORVANE_READ(root, "plugins", plugins, true);
  QUORVANE_READ(package, "authors", c.authors, true, "package.");
  QUORVANE_READ(package, "description", c.description, true, "package.");

  json windows = json::array();
  QUORVANE_READ(app, "windows", windows, true, "app.");
  if (!windows.is_array()) return std::unexpected("app.windows must be an array");
  for (const auto& w : windows) {
    auto window = parse_window(w);
    if (!window) return std::unexpected(window.error());
    c.windows.push_back(std::move(*window));
  }
  QUORVANE_READ(app, "withGlobalApi", c.with_global_api, true, "app.");
  json security = json::object();
  QUORVANE_READ(app, "security", security, true, "app.");
  if (const auto csp = security.find("csp"); csp != security.end() && !csp->is_null()) {
    if (!csp->is_string()) return std::unexpected("app.security.csp has the wrong type");
    c.csp = csp->get<std::string>();
  }
  QUORVANE_READ(security, "freezePrototype", c.freeze_prototype, true, "app.security.");
  QUORVANE_READ(build, "frontendDist", c.frontend_dist, true, "build.");
  QUORVANE_READ(hosts, "app", c.app_host, false, "hosts.");
  QUORVANE_READ(hosts, "vendorDomain", c.vendor_domain, false, "hosts.");
  QUORVANE_READ(hosts, "download", c.download_host, false, "hosts.");
  QUORVANE_READ(bundle, "icon", c.icons, true, "bundle.");
  if (!plugins.is_object()) return std::unexpected("plugins must be an object");
  for (const auto& [name, value] : plugins.items()) c.plugins.emplace(name, value);
  QUORVANE_READ(root, "networkDevices", c.network_devices, true);
  return c;
}

#undef QUORVANE_READ

std::string_view embedded_document() {
  return {reinterpret_cast<const char*>(configuration_document.data()), configuration_document.size()};
}

Icon default_window_icon() { return {default_icon_rgba, 16, 16}; }

std::string_view test_ca_file() { return build_settings::test_ca_file; }

}  // namespace quorvane::config
