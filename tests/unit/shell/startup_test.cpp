#include <gtest/gtest.h>

#include "program/assembly.hpp"
#include "program/main_window.hpp"
#include "recording_backend.hpp"

namespace quorvane::shell {
namespace {

using testing::RecordingBackend;
using Calls = std::vector<std::string>;

class RecordingPlugin final : public Plugin {
 public:
  RecordingPlugin(std::string name, std::shared_ptr<RecordingBackend::Record> record, bool fail = false)
      : name_(std::move(name)), record_(std::move(record)), fail_(fail) {}
  std::string_view name() const override { return name_; }
  std::expected<void, std::string> initialize(App& app) override {
    record_->add("plugin:" + name_ + (app.webview_window("main") ? ":with-window" : ":no-window"));
    if (fail_) return std::unexpected("cannot start");
    return {};
  }

 private:
  std::string name_;
  std::shared_ptr<RecordingBackend::Record> record_;
  bool fail_;
};

Context context() {
  auto created = create_context();
  EXPECT_TRUE(created) << (created ? "" : created.error());
  return std::move(*created);
}

TEST(Startup, PluginsInOrderWhileBuildingThenWindowsThenSetup) {
  auto record = std::make_shared<RecordingBackend::Record>();
  Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("guard", record))
      .plugin(std::make_unique<RecordingPlugin>("updater", record))
      .setup([record](App& app) -> std::expected<void, std::string> {
        record->add(std::string("setup:") + (app.webview_window("main") ? "with-window" : "no-window"));
        return {};
      });
  auto app = builder.build(context(), {"quorvane"}, std::make_unique<RecordingBackend>(record));
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(record->snapshot(), (Calls{"plugin:guard:no-window", "plugin:updater:no-window"}));

  record->exit_code = 7;
  EXPECT_EQ(app->run_loop(), 7);
  EXPECT_EQ(record->snapshot(), (Calls{"plugin:guard:no-window", "plugin:updater:no-window", "run",
                                       "create_window:main:icon", "setup:with-window"}));
}

TEST(Startup, AFailingPluginFailsTheBuildAndStopsLaterPlugins) {
  auto record = std::make_shared<RecordingBackend::Record>();
  Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("guard", record, true))
      .plugin(std::make_unique<RecordingPlugin>("updater", record));
  auto app = builder.build(context(), {}, std::make_unique<RecordingBackend>(record));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "plugin guard failed to initialize: cannot start");
  EXPECT_EQ(record->snapshot(), (Calls{"plugin:guard:no-window"}));
}

TEST(StartupDeathTest, AFailedSetupStepEndsTheProcessAbnormallyWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto record = std::make_shared<RecordingBackend::Record>();
        Builder builder;
        builder.setup([](App&) -> std::expected<void, std::string> { return std::unexpected("no tray"); });
        auto app = builder.build(context(), {}, std::make_unique<RecordingBackend>(record));
        app->run_loop();
      },
      "Failed to setup app: no tray");
}

TEST(Startup, ShowMainWindowRunsAllThreeStepsWhateverFails) {
  for (const std::set<std::string, std::less<>>& failing :
       {std::set<std::string, std::less<>>{}, {"show"}, {"unminimize"}, {"show", "unminimize", "set_focus"}}) {
    auto record = std::make_shared<RecordingBackend::Record>();
    record->failing = failing;
    auto app = Builder().build(context(), {}, std::make_unique<RecordingBackend>(record));
    ASSERT_TRUE(app);
    app->run_loop();
    show_main_window(*app);
    on_second_instance(*app, {"quorvane", "--whatever"}, "/elsewhere");
    EXPECT_EQ(record->snapshot(), (Calls{"run", "create_window:main:icon", "show:main", "unminimize:main",
                                         "set_focus:main", "show:main", "unminimize:main", "set_focus:main"}));
  }
}

TEST(Startup, ShowMainWindowWithoutAMainWindowDoesNothing) {
  auto record = std::make_shared<RecordingBackend::Record>();
  auto app = Builder().build(context(), {}, std::make_unique<RecordingBackend>(record));
  ASSERT_TRUE(app);
  show_main_window(*app);  // the loop has not created the window yet
  EXPECT_EQ(record->snapshot(), Calls{});
}

TEST(Startup, TasksRunOnAnotherThreadWithTheirOwnHandle) {
  auto record = std::make_shared<RecordingBackend::Record>();
  auto app = Builder().build(context(), {}, std::make_unique<RecordingBackend>(record));
  ASSERT_TRUE(app);
  const auto loop = std::this_thread::get_id();
  std::atomic<bool> elsewhere = false;
  std::atomic<bool> done = false;
  app->spawn([&](App task_app) {
    elsewhere = std::this_thread::get_id() != loop;
    task_app.post([&] { done = true; });
  });
  ASSERT_TRUE(record->drain_until([&] { return done.load(); }));
  EXPECT_TRUE(elsewhere);
}

}  // namespace
}  // namespace quorvane::shell
