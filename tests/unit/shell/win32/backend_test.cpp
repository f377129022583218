// The Windows backend's loop as start-up meets it, without a window or a web view.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "context.hpp"
#include "shell/backend.hpp"
#include "update/waiting/ready_update.hpp"

namespace quorvane::shell {
namespace {

struct NoPages final : BackendHost {
  void page_message(std::string_view, std::string_view, const access::Origin&, std::string,
                    std::function<void(std::string)>) override {}
  std::string page_api_script(std::string_view) const override { return {}; }
  std::optional<LocalResponse> local_request(std::string_view) const override { return std::nullopt; }
};

TEST(Win32Backend, ReadyRunsBeforeWorkQueuedDuringStartUp) {
  // A second launch handing over between the guard and the loop queues its work this early; it
  // must find the windows that `ready` creates.
  Context context;
  context.config.identifier = "com.quorvane.backend-test";
  auto backend = make_backend(context);
  std::vector<std::string> order;
  backend->post([&] {
    order.push_back("hand-over");
    backend->request_exit(0);
  });
  NoPages host;
  EXPECT_EQ(backend->run(host, [&] { order.push_back("ready"); }), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"ready", "hand-over"}));
}

TEST(Win32Backend, TheInputIdleTimeAndTheLoopsTimerDriveTheInstallDecision) {
  using namespace std::chrono_literals;
  Context context;
  context.config.identifier = "com.quorvane.backend-test";
  auto backend = make_backend(context);
  update::ReadyUpdate ready;
  ready.make_ready("0.2.0", std::nullopt, 24h, update::WallClock::now());
  std::optional<std::chrono::milliseconds> first, later;
  std::optional<update::InstallReason> due_first, due_later;
  NoPages host;
  // Nobody touches the machine: the idle time grows with the timer, and the same decision the
  // program makes turns from "wait" to "install" once it reaches what is needed.
  backend->run(host, [&] {
    backend->post_after(50ms, [&] {
      first = backend->input_idle_time();
      const auto needed = first.value_or(0ms) + 400ms;
      due_first = ready.install_due(update::WallClock::now(), first.value_or(0ms), needed);
      backend->post_after(700ms, [&, needed] {
        later = backend->input_idle_time();
        due_later = ready.install_due(update::WallClock::now(), later.value_or(0ms), needed);
        backend->request_exit(0);
      });
    });
  });
  ASSERT_TRUE(first && later);
  EXPECT_GE(*later - *first, 600ms);
  EXPECT_FALSE(due_first);
  EXPECT_EQ(due_later, update::InstallReason::idle);
}

}  // namespace
}  // namespace quorvane::shell
