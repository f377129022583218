#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "access/access.hpp"

namespace quorvane::access {
namespace {

// The operations of the shell's default set, by area, as the page sees them.
const std::vector<std::pair<std::string, std::vector<std::string>>> default_operations = {
    {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
             "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
              "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
              "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
              "set_text", "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
              "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
              "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                "title"}},
};

Entry local() { return {true, "", {"main"}, {}}; }
Entry remote(std::string pattern) { return {false, std::move(pattern), {"main"}, {}}; }

TEST(ResolvedTable, HasExactlyTheDefaultOperationsAndPrintingWithTheirEntriesInOrder) {
  const auto rules = built_in_rules("pos.example.test", "example.test");
  ASSERT_TRUE(rules) << rules.error();

  const std::vector<Entry> operation_entries{local(), local(), remote("https://pos.example.test"),
                                             remote("https://*.example.test")};
  const std::vector<Entry> printing_entries{local(), remote("https://pos.example.test"),
                                            remote("https://*.example.test")};
  std::set<std::string> expected;
  std::size_t operations = 0;
  for (const auto& [area, names] : default_operations) {
    for (const auto& name : names) {
      const std::string command = "plugin:" + area + "|" + name;
      expected.insert(command);
      ++operations;
      EXPECT_EQ(rules->entries(command), operation_entries) << command;
    }
  }
  EXPECT_EQ(operations, 92u);
  for (const auto* command :
       {"list_printers", "print_pdf", "print_raw", "print_job", "printer_status", "job_status", "device_status"}) {
    expected.insert(command);
    EXPECT_EQ(rules->entries(command), printing_entries) << command;
  }
  const std::vector<Entry> update_control_entries{remote("https://pos.example.test"), remote("https://*.example.test")};
  for (const auto* command : {"plugin:updater|hold", "plugin:updater|release", "plugin:updater|status",
                              "plugin:updater|install_now"}) {
    expected.insert(command);
    EXPECT_EQ(rules->entries(command), update_control_entries) << command;
  }
  for (const auto* command : {"journal_append", "journal_pending", "journal_ack", "journal_stats"}) {
    expected.insert(command);
    EXPECT_EQ(rules->entries(command), update_control_entries) << command;
  }

  for (const auto* command : {"serial_ports", "serial_request", "serial_forget", "serial_open", "serial_write", "serial_ack",
                              "serial_signals", "serial_get_signals", "serial_close", "scale_read"}) {
    expected.insert(command);
    EXPECT_EQ(rules->entries(command), update_control_entries) << command;
  }

  for (const auto* command : {"net_connect", "net_send", "net_ack", "net_close"}) {
    expected.insert(command);
    EXPECT_EQ(rules->entries(command), update_control_entries) << command;
  }

  const auto names = rules->commands();
  EXPECT_EQ(names.size(), 121u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  EXPECT_TRUE(rules->denied_commands().empty());
}

TEST(ResolvedTable, CarriesTheDefinitionsTheRulesNameButGrantNoUpdateOfAPagesOwn) {
  const auto rules = built_in_rules("pos.example.test", "example.test");
  ASSERT_TRUE(rules);
  const auto& d = rules->definitions();
  const auto set = [&](std::string_view id) {
    return std::find_if(d.sets.begin(), d.sets.end(), [&](const auto& s) { return s.identifier == id; });
  };
  const auto permission = [&](std::string_view id) {
    return std::find_if(d.permissions.begin(), d.permissions.end(), [&](const auto& p) { return p.identifier == id; });
  };
  ASSERT_NE(set("core:default"), d.sets.end());
  EXPECT_EQ(set("core:default")->members,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  ASSERT_NE(set("updater:default"), d.sets.end());
  EXPECT_EQ(set("updater:default")->members,
            (std::vector<std::string>{"updater:allow-check", "updater:allow-download", "updater:allow-install",
                                      "updater:allow-download-and-install"}));
  ASSERT_NE(permission("updater:deny-download-and-install"), d.permissions.end());
  EXPECT_EQ(permission("updater:deny-download-and-install")->deny,
            std::vector<std::string>{"plugin:updater|download_and_install"});
  ASSERT_NE(permission("allow-printing"), d.permissions.end());
  EXPECT_EQ(permission("allow-printing")->allow,
            (std::vector<std::string>{"list_printers", "print_raw", "print_pdf", "print_job", "printer_status",
                                      "job_status", "device_status"}));
  ASSERT_NE(permission("allow-journal"), d.permissions.end());
  EXPECT_EQ(permission("allow-journal")->allow,
            (std::vector<std::string>{"journal_append", "journal_pending", "journal_ack", "journal_stats"}));
  ASSERT_NE(permission("allow-update-control"), d.permissions.end());
  EXPECT_EQ(permission("allow-update-control")->allow,
            (std::vector<std::string>{"plugin:updater|hold", "plugin:updater|release", "plugin:updater|status",
                                      "plugin:updater|install_now"}));
  // No page may start, download or install an update of its own: only hold one back or ask for it.
  for (const auto& name : rules->commands()) {
    if (name.starts_with("plugin:updater|")) {
      EXPECT_TRUE(name == "plugin:updater|hold" || name == "plugin:updater|release" || name == "plugin:updater|status" ||
                  name == "plugin:updater|install_now") << name;
    }
  }
}

TEST(Resolve, RefusesBrokenRecords) {
  const auto resolve = [](Definitions d, std::vector<Capability> caps) { return Rules::resolve(std::move(d), caps); };
  const Definitions base{{{"p", {"a"}, {}}}, {}};

  EXPECT_FALSE(resolve(base, {{"c", {"main"}, {}, true, {}, {"missing"}}}));
  EXPECT_FALSE(resolve({{{"p", {"a"}, {}}, {"p", {"b"}, {}}}, {}}, {}));
  EXPECT_FALSE(resolve({{{"p", {"a"}, {}}}, {{"p", {}}}}, {}));
  EXPECT_FALSE(resolve({{}, {{"s", {"t"}}, {"t", {"s"}}}}, {{"c", {"main"}, {}, true, {}, {"s"}}}));
  EXPECT_FALSE(resolve({{{"p", {""}, {}}}, {}}, {{"c", {"main"}, {}, true, {}, {"p"}}}));
  for (auto pattern : {"http//x.test", "https://x.test:8443", "https://x.test/path", "https://*x.test",
                       "https://x.*.test", "https://X.test", "https://", "https://x..test", "://x.test"}) {
    EXPECT_FALSE(resolve(base, {{"c", {"main"}, {}, false, {pattern}, {"p"}}})) << pattern;
  }
  EXPECT_TRUE(resolve(base, {{"c", {"main"}, {}, false, {"https://x.test/"}, {"p"}}}));
}

TEST(Resolve, GrantingACommandTwiceInOneCapabilityAddsItsEntriesOnce) {
  const Definitions d{{{"p", {"a"}, {}}, {"q", {"a", "b"}, {}}}, {{"s", {"p", "q"}}, {"t", {"s", "p"}}}};
  const auto rules = Rules::resolve(d, {{"one", {"w"}, {}, true, {}, {"t", "p", "q"}},
                                        {"two", {"v"}, {"x"}, false, {"https://x.test"}, {"q"}}});
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_EQ(rules->entries("a"),
            (std::vector<Entry>{{true, "", {"w"}, {}}, {false, "https://x.test", {"v"}, {"x"}}}));
  EXPECT_EQ(rules->commands(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace quorvane::access
