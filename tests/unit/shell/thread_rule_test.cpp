// Every call of the application handle that touches a window or a page reaches the event-loop
// thread by itself: called from a worker, it runs there and its answer comes back to the worker.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "program/assembly.hpp"
#include "recording_backend.hpp"

namespace quorvane::shell {
namespace {

using testing::RecordingBackend;
using Calls = std::vector<std::string>;
using nlohmann::json;

Context thread_test_context() {
  auto created = create_context();
  EXPECT_TRUE(created) << (created ? "" : created.error());
  return std::move(*created);
}

struct Started {
  std::shared_ptr<RecordingBackend::Record> record;
  App app;
};

// The loop has run and made the main window; this thread is the loop's.
Started started() {
  auto record = std::make_shared<RecordingBackend::Record>();
  auto app = Builder().build(thread_test_context(), {}, std::make_unique<RecordingBackend>(record));
  EXPECT_TRUE(app) << (app ? "" : app.error());
  app->run_loop();
  return {record, std::move(*app)};
}

// Runs `calls` on a worker thread while this thread runs the loop's work.
template <typename Calls>
void from_a_worker(RecordingBackend::Record& record, Calls calls) {
  std::atomic<bool> done = false;
  std::thread worker([&] {
    calls();
    done = true;
  });
  const bool finished = record.drain_until([&] { return done.load(); });
  worker.join();
  EXPECT_TRUE(finished);
}

TEST(ThreadRule, EveryWindowAndPageCallOfAWorkerRunsOnTheLoopThreadAndAnswersIt) {
  auto [record, app] = started();
  record->fullscreen["main"] = true;
  record->failing = {"unminimize"};
  ASSERT_TRUE(app.events().operation("main", "listen", json{{"event", "told"}, {"listener", 7}}));
  const auto before = record->snapshot().size();

  std::optional<bool> found, shown, unminimized, focused, fullscreen, set, evaluated, tray_made;
  std::string title;
  std::vector<std::string> gone, shown_documents;
  from_a_worker(*record, [&] {
    auto window = app.webview_window("main");
    found = window.has_value();
    if (!window) return;
    shown = window->show().has_value();
    unminimized = window->unminimize().has_value();
    focused = window->set_focus().has_value();
    fullscreen = window->is_fullscreen().value_or(false);
    set = window->set_fullscreen(false).has_value();
    evaluated = window->eval("location.reload()").has_value();
    title = window->query("title").value_or(json()).get<std::string>();
    tray_made = app.create_tray(TrayIcon{.id = "main"}).has_value();
    app.on_document_gone([&](std::string_view label) { gone.emplace_back(label); });
    app.on_main_document_shown(
        [&](std::string_view label, std::string_view address) { shown_documents.push_back(std::string(label) + " " + std::string(address)); });
    app.emit("told", json("hello"));
  });

  EXPECT_EQ(record->threads, std::set{std::this_thread::get_id()});
  EXPECT_EQ(found, true);
  EXPECT_EQ(shown, true);
  EXPECT_EQ(unminimized, false);  // the backend's error comes back to the worker
  EXPECT_EQ(focused, true);
  EXPECT_EQ(fullscreen, true);
  EXPECT_EQ(set, true);
  EXPECT_EQ(record->fullscreen["main"], false);
  EXPECT_EQ(evaluated, true);
  EXPECT_EQ(title, "main");
  EXPECT_EQ(tray_made, true);
  EXPECT_EQ(record->trays.size(), 1u);
  const auto calls = record->snapshot();
  EXPECT_EQ(Calls(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
            (Calls{"show:main", "unminimize:main", "set_focus:main", "is_fullscreen:main", "set_fullscreen:main",
                   "eval:main", "window_facts:main"}));
  EXPECT_EQ(record->delivered, Calls{R"(main {"event":"told","listener":7,"payload":"hello"})"});

  // The listeners a worker registered are in place once its calls returned.
  record->host->engine_event("main", engine::Replaced{});
  record->host->engine_event("main", engine::Committed{"https://example.test/"});
  EXPECT_EQ(gone, Calls{"main"});
  EXPECT_EQ(shown_documents, Calls{"main https://example.test/"});
}

TEST(ThreadRule, ACallThatTheLoopDropsUnrunAnswersAnErrorInsteadOfWaitingForever) {
  auto [record, app] = started();
  auto window = app.webview_window("main");
  ASSERT_TRUE(window);
  std::optional<std::string> shown_error;
  std::optional<bool> found_window;
  std::thread worker([&] {
    const auto shown = window->show();
    shown_error = shown ? "" : shown.error();
    found_window = app.webview_window("main").has_value();
  });
  // The loop ends without running what was posted: the queue frees it.
  for (int dropped = 0; dropped < 2;) {
    std::unique_lock lock(record->mutex);
    if (!record->posted_cv.wait_for(lock, std::chrono::seconds(10), [&] { return !record->posted.empty(); })) break;
    auto work = std::move(record->posted.front());
    record->posted.pop_front();
    lock.unlock();
    work = nullptr;
    ++dropped;
  }
  worker.join();
  EXPECT_EQ(shown_error, "the event loop is not running");
  EXPECT_EQ(found_window, false);
  EXPECT_EQ(record->snapshot(), (Calls{"run", "create_window:main:icon"}));
}

TEST(ThreadRule, OnTheLoopThreadACallRunsAtOnceEvenFromInsidePostedWork) {
  auto [record, app] = started();
  std::optional<bool> shown;
  app.post([&] {
    auto window = app.webview_window("main");
    shown = window && window->show();
  });
  ASSERT_TRUE(record->drain_until([&] { return shown.has_value(); }));
  EXPECT_EQ(shown, true);
}

}  // namespace
}  // namespace quorvane::shell
