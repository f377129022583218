// The thread rule on the Windows backend, on a real display with a notification area: what a
// worker thread asks of the application handle is done on the loop thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <string>

#include "context.hpp"
#include "shell/backend.hpp"

namespace quorvane::shell {
namespace {

TEST(ThreadRuleOnTheBackend, AWorkersTrayIsMadeOnTheLoopThread) {
  // A window belongs to the thread that made it and goes with that thread: the tray's must be the
  // loop's, whoever asks for it.
  auto context = create_context();
  ASSERT_TRUE(context) << context.error();
  context->config.windows.clear();  // a web view needs a runtime this test does without
  auto backend = make_backend(*context);
  std::atomic<DWORD> loop = 0, tray_owner = 0;
  std::optional<bool> found, tray_made;
  Builder builder;
  builder.setup([&](App& app) -> std::expected<void, std::string> {
    loop = GetCurrentThreadId();
    app.spawn([&](App worker) {
      found = worker.webview_window("main").has_value();
      tray_made = worker.create_tray(TrayIcon{.id = "main", .tooltip = "quorvane"}).has_value();
      if (HWND tray = FindWindowW(L"quorvane-tray", nullptr)) tray_owner = GetWindowThreadProcessId(tray, nullptr);
      worker.on_document_gone([](std::string_view) {});
      worker.request_exit(0);
    });
    return {};
  });
  auto app = builder.build(std::move(*context), {"quorvane"}, std::move(backend));
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->run_loop(), 0);
  EXPECT_EQ(found, false);
  EXPECT_EQ(tray_made, true);
  EXPECT_NE(loop.load(), 0u);
  EXPECT_EQ(tray_owner.load(), loop.load());
}

}  // namespace
}  // namespace quorvane::shell
