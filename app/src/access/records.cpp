// The rule records this program carries: the permissions of each page-API area (each area's
// default set allows its operations), the update client's permissions, the program's own
// permissions, and the capabilities that grant them.
#include <array>
#include <string_view>

#include "access/access.hpp"

namespace quorvane::access {
namespace {

// Generates permission definitions from tables of operation names and pairs them with the
// capabilities that grant them. Operation "is_maximized" of area "window" becomes the command
// "plugin:window|is_maximized" and the permission "core:window:allow-is-maximized". That
// permission joins the set "core:window:default", which in turn joins "core:default". Capabilities
// refer to permissions and sets by these strings alone, and Rules::resolve fails on a name it
// can't find, so both sides must be spelled alike.
struct Area {
  std::string_view name;
  std::vector<std::string_view> operations;  // the operations of the area's default set
};

// Built on the first call and shared afterwards. The array size must follow the number of areas: a
// size too large would leave nameless areas at the end. An operation added here also joins
// "core:default", and so becomes callable wherever a capability grants that set.
const std::array<Area, 9>& areas() {
  static const std::array<Area, 9> list{{
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                  "title"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "version", "shell_version"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"resources", {"close"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
  }};
  return list;
}

// Drives both the allow and the deny permissions of the updater, so the two lists stay in step.
constexpr std::array<std::string_view, 4> update_operations{"check", "download", "install", "download_and_install"};

// The result is the exact key looked up in the rule tables, such as "plugin:menu|popup";
// underscores stay as they are here.
std::string command_of(std::string_view area, std::string_view operation) {
  return "plugin:" + std::string(area) + "|" + std::string(operation);
}

// Permission identifiers spell the operation with hyphens: "allow-is-maximized".
std::string kebab(std::string_view operation) {
  // Two operations of one area that differ only in "_" and "-" would get the same identifier,
  // which Rules::resolve refuses as a duplicate.
  std::string out(operation);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

}  // namespace

Definitions built_in_definitions() {
  Definitions d;
  PermissionSet shell_default{"core:default", {}};
  for (const auto& area : areas()) {
    const std::string prefix = "core:" + std::string(area.name) + ":";
    PermissionSet area_default{prefix + "default", {}};
    for (auto operation : area.operations) {
      d.permissions.push_back({prefix + "allow-" + kebab(operation), {command_of(area.name, operation)}, {}});
      area_default.members.push_back(d.permissions.back().identifier);
    }
    shell_default.members.push_back(area_default.identifier);
    d.sets.push_back(std::move(area_default));
  }
  d.sets.push_back(std::move(shell_default));

  PermissionSet updater_default{"updater:default", {}};
  for (auto operation : update_operations) {
    d.permissions.push_back({"updater:allow-" + kebab(operation), {command_of("updater", operation)}, {}});
    updater_default.members.push_back(d.permissions.back().identifier);
  }
  for (auto operation : update_operations)
    d.permissions.push_back({"updater:deny-" + kebab(operation), {}, {command_of("updater", operation)}});
  d.sets.push_back(std::move(updater_default));

  d.permissions.push_back({"allow-update-control",
                           {"plugin:updater|hold", "plugin:updater|release", "plugin:updater|status",
                            "plugin:updater|install_now"},
                           {}});
  d.permissions.push_back(
      {"allow-printing",
       {"list_printers", "print_raw", "print_pdf", "print_job", "printer_status", "job_status", "device_status"},
       {}});
  // The sales journal.
  d.permissions.push_back(
      {"allow-journal", {"journal_append", "journal_pending", "journal_ack", "journal_stats"}, {}});
  // Devices of the counter: serial ports and the scales on them.
  d.permissions.push_back({"allow-serial",
                           {"serial_ports", "serial_request", "serial_forget", "serial_open", "serial_write", "serial_ack",
                            "serial_signals", "serial_get_signals", "serial_close", "scale_read"},
                           {}});
  // Devices of the shop's LAN: payment terminals, network scales, kitchen displays.
  d.permissions.push_back({"allow-network-devices", {"net_connect", "net_send", "net_ack", "net_close"}, {}});
  return d;
}

std::vector<Capability> built_in_capabilities(std::string_view app_host, std::string_view vendor_domain) {
  return {
      {"local", {"main"}, {}, true, {}, {"core:default"}},
      {"hosted-app",
       {"main"},
       {},
       true,
       {"https://" + std::string(app_host), "https://*." + std::string(vendor_domain)},
       {"core:default", "allow-printing"}},
      // Holding an update back is for the hosted application alone: the local page has no sale to
      // protect, so this capability leaves the local origin out.
      {"hosted-app-update-control",
       {"main"},
       {},
       false,
       {"https://" + std::string(app_host), "https://*." + std::string(vendor_domain)},
       {"allow-update-control"}},
      // The journal keeps the hosted application's sales; the local page has none, so it is left out.
      {"hosted-app-journal",
       {"main"},
       {},
       false,
       {"https://" + std::string(app_host), "https://*." + std::string(vendor_domain)},
       {"allow-journal"}},
      // The counter's devices are for the hosted application alone; the local page has no use for
      // them, so the local origin is left out here as well.
      {"hosted-app-devices",
       {"main"},
       {},
       false,
       {"https://" + std::string(app_host), "https://*." + std::string(vendor_domain)},
       {"allow-serial"}},
      // The shop's network devices, likewise for the hosted application alone.
      {"hosted-app-network-devices",
       {"main"},
       {},
       false,
       {"https://" + std::string(app_host), "https://*." + std::string(vendor_domain)},
       {"allow-network-devices"}},
  };
}

}  // namespace quorvane::access
