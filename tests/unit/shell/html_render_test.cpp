#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "recording_backend.hpp"
#include "shell/html_render.hpp"

namespace quorvane::shell {
namespace {

using testing::RecordingBackend;

TEST(RenderQueue, OneRunsAtATimeInOrderAndAFullQueueLeavesItsCallerToAnswer) {
  RenderQueue queue(2);
  std::vector<std::string> answers;
  const auto answering = [&](std::string name) {
    return RenderDone([&answers, name](RenderResult result) {
      answers.push_back(name + (result ? ":" + std::to_string(result->size()) : ":" + result.error()));
    });
  };
  for (const char* name : {"a", "b"}) {
    auto done = answering(name);
    EXPECT_TRUE(queue.add(HtmlRender{name, 576, 30000}, done));
  }
  auto refused = answering("c");
  EXPECT_FALSE(queue.add(HtmlRender{"c", 576, 30000}, refused));
  EXPECT_TRUE(refused) << "a refused render's answer stays with its caller";

  const auto first = queue.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->request.html, "a");
  EXPECT_FALSE(queue.next()) << "nothing starts while one runs";
  EXPECT_FALSE(queue.finish(first->ticket + 1, std::vector<std::uint8_t>{}));
  EXPECT_TRUE(queue.finish(first->ticket, std::vector<std::uint8_t>{1, 2}));
  EXPECT_FALSE(queue.finish(first->ticket, std::unexpected(std::string("late")))) << "a render ends once";
  const auto second = queue.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->request.html, "b");
  EXPECT_NE(second->ticket, first->ticket);
  EXPECT_TRUE(queue.finish(second->ticket, std::unexpected(std::string("broken"))));
  EXPECT_EQ(answers, (std::vector<std::string>{"a:2", "b:broken"}));
}

// The application's side: a render the engine does not finish in time answers the time-out text,
// is cancelled, and the next one starts; the engine's late answer goes nowhere.
TEST(RenderHtml, ADocumentThatTakesTooLongIsCancelledAndTheNextOneIsDrawn) {
  auto record = std::make_shared<RecordingBackend::Record>();
  auto context = create_context();
  ASSERT_TRUE(context);
  Builder builder;
  auto built = builder.build(std::move(*context), {}, std::make_unique<RecordingBackend>(record));
  ASSERT_TRUE(built);
  App app = std::move(*built);
  app.run_loop();
  const auto on_loop = app.render_html("<p>", 576, 30000);
  ASSERT_FALSE(on_loop);

  auto slow = std::async(std::launch::async, [&] { return app.render_html("slow", 576, 30000); });
  ASSERT_TRUE(record->drain_until([&] {
    std::lock_guard lock(record->mutex);
    return record->renders.size() == 1;
  }));
  std::atomic<bool> asked = false;
  auto quick = std::async(std::launch::async, [&] {
    asked = true;
    return app.render_html("quick", 384, 30000);
  });
  // The second waits behind the first: it is queued, not handed to the engine.
  record->drain_until([&] { return asked.load(); });
  record->drain_until([] { return false; }, std::chrono::milliseconds(200));
  std::function<void()> time_up;
  {
    std::lock_guard lock(record->mutex);
    ASSERT_EQ(record->renders.size(), 1u);
    EXPECT_EQ(record->renders[0].first.html, "slow");
    ASSERT_EQ(record->delayed.size(), 1u);
    EXPECT_EQ(record->delayed[0].first, std::chrono::milliseconds(render_time_limit));
    time_up = record->delayed[0].second;
  }
  time_up();
  const auto slow_answer = slow.get();
  ASSERT_FALSE(slow_answer);
  EXPECT_EQ(slow_answer.error(), render_too_slow_text());
  RenderDone late, second;
  {
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->cancelled_renders, 1);
    ASSERT_EQ(record->renders.size(), 2u);
    EXPECT_EQ(record->renders[1].first.html, "quick");
    EXPECT_EQ(record->renders[1].first.width, 384);
    late = record->renders[0].second;
    second = record->renders[1].second;
  }
  late(std::vector<std::uint8_t>{9});
  second(std::vector<std::uint8_t>{1, 2, 3});
  record->drain_until([&] { return quick.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  const auto quick_answer = quick.get();
  ASSERT_TRUE(quick_answer) << quick_answer.error();
  EXPECT_EQ(*quick_answer, (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace quorvane::shell
