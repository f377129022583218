// The thread rule on this target's own backend, on a real display: a worker thread drives the main
// window, its page and the tray through the application handle, while the loop runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "context.hpp"
#include "shell/backend.hpp"

namespace quorvane::shell {
namespace {

using nlohmann::json;

TEST(ThreadRuleOnTheBackend, AWorkerDrivesTheMainWindowItsPageAndTheTray) {
  auto context = create_context();
  ASSERT_TRUE(context) << context.error();
  ASSERT_FALSE(context->config.windows.empty());
  auto& configured = context->config.windows.front();
  configured.url = "quorvane://localhost/";  // the local page: nothing leaves the machine
  configured.maximized = false;
  const std::string title = configured.title;
  auto backend = make_backend(*context);

  struct Seen {
    bool found = false;
    std::vector<std::string> failures;
    std::optional<bool> fullscreen_after_asking;
    std::string title;
    bool inner_size_read = false;
    bool tray_made = false;
  } seen;
  Builder builder;
  builder.setup([&seen](App& app) -> std::expected<void, std::string> {
    app.spawn([&seen](App worker) {
      auto note = [&seen](const char* what, const auto& done) {
        if (!done) seen.failures.push_back(std::string(what) + ": " + done.error());
      };
      if (auto window = worker.webview_window("main")) {
        seen.found = true;
        note("show", window->show());
        note("unminimize", window->unminimize());
        note("set_focus", window->set_focus());
        note("eval", window->eval("document.title"));
        note("set_fullscreen", window->set_fullscreen(true));
        // The window manager answers the request later: the worker asks until the window says so.
        for (int i = 0; i < 100 && !seen.fullscreen_after_asking.value_or(false); ++i) {
          seen.fullscreen_after_asking = window->is_fullscreen().value_or(false);
          if (!*seen.fullscreen_after_asking) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        note("set_fullscreen", window->set_fullscreen(false));
        const auto title = window->query("title");
        note("query title", title);
        if (title && title->is_string()) seen.title = title->get<std::string>();
        const auto inner = window->query("inner_size");
        note("query inner_size", inner);
        seen.inner_size_read = inner && inner->contains("width");
      }
      const auto tray = worker.create_tray(TrayIcon{.id = "main", .tooltip = "quorvane"});
      note("create_tray", tray);
      seen.tray_made = tray.has_value();
      worker.on_document_gone([](std::string_view) {});
      worker.on_main_document_shown([](std::string_view, std::string_view) {});
      worker.emit("told", json("hello"));
      worker.request_exit(0);
    });
    return {};
  });
  auto app = builder.build(std::move(*context), {"quorvane"}, std::move(backend));
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->run_loop(), 0);
  app->cleanup_before_exit();

  EXPECT_TRUE(seen.found);
  EXPECT_EQ(seen.failures, std::vector<std::string>{});
  EXPECT_EQ(seen.fullscreen_after_asking, true);
  EXPECT_EQ(seen.title, title);
  EXPECT_TRUE(seen.inner_size_read);
  EXPECT_TRUE(seen.tray_made);
}

}  // namespace
}  // namespace quorvane::shell
