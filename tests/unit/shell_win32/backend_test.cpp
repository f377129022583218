// The Windows backend's loop as start-up meets it, without a window or a web view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context.hpp"
#include "shell/backend.hpp"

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

}  // namespace
}  // namespace quorvane::shell
