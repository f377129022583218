#include "program/tray.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "program/assembly.hpp"
#include "recording_backend.hpp"
#include "scratch_folder.hpp"
#include "update/handoff/zip_reader.hpp"

namespace quorvane {
namespace {

using shell::App;
using shell::Builder;
using shell::TrayEvent;
using shell::testing::RecordingBackend;
using Calls = std::vector<std::string>;
using namespace std::chrono_literals;

Context context() {
  auto created = create_context();
  EXPECT_TRUE(created) << (created ? "" : created.error());
  return std::move(*created);
}

// An application on the recording shell; with `loop`, the loop has run and the main window exists.
struct Fixture {
  std::shared_ptr<RecordingBackend::Record> record = std::make_shared<RecordingBackend::Record>();
  std::optional<App> app;

  explicit Fixture(bool loop = true) {
    auto built = Builder().build(context(), {"quorvane"}, std::make_unique<RecordingBackend>(record));
    EXPECT_TRUE(built) << (built ? "" : built.error());
    app = std::move(*built);
    if (loop) app->run_loop();
  }
  // The calls since the loop created the main window.
  Calls calls() {
    auto all = record->snapshot();
    std::erase_if(all, [](const std::string& c) { return c == "run" || c.starts_with("create_window:"); });
    return all;
  }
};

// An update routine that counts its runs and holds each one until the test releases them all.
struct HeldRoutine {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int running = 0;
    bool released = false;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  UpdateRoutine routine() const {
    return [state = state](App) {
      std::unique_lock lock(state->mutex);
      ++state->started;
      ++state->running;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->released; });
      --state->running;
      state->changed.notify_all();
    };
  }
  bool wait_running(int n) const {
    std::unique_lock lock(state->mutex);
    return state->changed.wait_for(lock, 10s, [&] { return state->running == n; });
  }
  int started() const {
    std::lock_guard lock(state->mutex);
    return state->started;
  }
  void release() const {
    {
      std::lock_guard lock(state->mutex);
      state->released = true;
    }
    state->changed.notify_all();
    wait_running(0);
  }
};

TEST(TrayMenu, ToggleFullscreenTwiceReturnsToTheFormerModeWithoutShowingTheWindow) {
  struct Case {
    const char* name;
    bool initially;
    std::set<std::string, std::less<>> failing;
    bool after_one, after_two;
  };
  for (const Case& c : {
           Case{"windowed", false, {}, true, false},
           Case{"full screen", true, {}, false, true},
           // An unreadable mode counts as windowed, so each toggle asks for full screen.
           Case{"unreadable", true, {"is_fullscreen"}, true, true},
           Case{"refused setting", false, {"set_fullscreen"}, false, false},
       }) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.record->fullscreen["main"] = c.initially;
    f.record->failing = c.failing;
    on_menu_event(*f.app, "fullscreen", {});
    EXPECT_EQ(f.record->fullscreen["main"], c.after_one);
    on_menu_event(*f.app, "fullscreen", {});
    EXPECT_EQ(f.record->fullscreen["main"], c.after_two);
    // Only the mode is read and set: a hidden window stays hidden, a minimised one stays minimised.
    EXPECT_EQ(f.calls(), (Calls{"is_fullscreen:main", "set_fullscreen:main", "is_fullscreen:main",
                                "set_fullscreen:main"}));
  }
}

TEST(TrayMenu, ReloadEvaluatesLocationReloadInTheMainWindow) {
  for (const bool refused : {false, true}) {
    Fixture f;
    if (refused) f.record->failing = {"eval"};
    on_menu_event(*f.app, "reload", {});
    EXPECT_EQ(f.record->scripts, Calls{"main: location.reload()"});
    EXPECT_EQ(f.calls(), Calls{"eval:main"});
  }
}

TEST(TrayMenu, CheckForUpdatesStartsARunEachTimeAndReturnsAtOnce) {
  Fixture f;
  HeldRoutine held;
  on_menu_event(*f.app, "update", held.routine());
  on_menu_event(*f.app, "update", held.routine());
  // Both handler calls returned while neither run may finish, and the two runs overlap.
  EXPECT_TRUE(held.wait_running(2));
  EXPECT_EQ(f.calls(), Calls{});
  held.release();
  EXPECT_EQ(held.started(), 2);
}

// Prints the calls since the loop created the main window on one line, for a child's stderr.
void print_calls(Fixture& f, const char* after = "") {
  std::string line = "calls:";
  for (const auto& c : f.calls()) line += " " + c;
  std::fprintf(stderr, "%s%s\n", line.c_str(), after);
  std::fflush(stderr);
}

// Both quit cases run in a child: an exit from the handler would otherwise end the test process
// with 0 and pass unseen.
TEST(TrayMenuDeathTest, QuitRequestsExitZeroAndReturnsWithoutWaitingForARunningUpdate) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Fixture f;
        HeldRoutine held;
        on_menu_event(*f.app, "update", held.routine());
        if (!held.wait_running(1)) std::_Exit(4);
        on_menu_event(*f.app, "quit", held.routine());
        // A delivered request leaves the ending to the loop: no clean-up, no exit from here.
        print_calls(f, held.wait_running(1) ? " while the update runs" : "");
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3), "calls: request_exit:0 while the update runs");
}

TEST(TrayMenuDeathTest, QuitThatCannotReachTheLoopCleansUpAndExitsZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Fixture f;
        f.record->exit_deliverable = false;
        f.record->on_cleanup = [&f] { print_calls(f); };
        on_menu_event(*f.app, "quit", {});
        std::fprintf(stderr, "the handler returned\n");
        std::fflush(stderr);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "calls: request_exit:0 cleanup");
}

TEST(TrayMenu, UnknownIdsDoNothing) {
  Fixture f;
  HeldRoutine held;
  for (const char* id : {"", "Fullscreen", "fullscreen ", " reload", "Reload", "Check for updates", "updates",
                         "qui", "quit2", "Quit quorvane", "main"}) {
    on_menu_event(*f.app, id, held.routine());
  }
  EXPECT_EQ(f.calls(), Calls{});
  // A run started by one of them would show up beside this one.
  on_menu_event(*f.app, "update", held.routine());
  ASSERT_TRUE(held.wait_running(1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(held.started(), 1);
  held.release();
}

TEST(TrayIcon, OnlyAReleasedLeftClickShowsRestoresAndFocusesTheMainWindow) {
  using K = TrayEvent::Kind;
  using B = TrayEvent::Button;
  using S = TrayEvent::ButtonState;
  const TrayEvent ignored[] = {
      {K::click, B::left, S::pressed},          {K::click, B::right, S::pressed},
      {K::click, B::right, S::released},        {K::click, B::middle, S::pressed},
      {K::click, B::middle, S::released},       {K::double_click, B::left, S::pressed},
      {K::double_click, B::left, S::released},  {K::double_click, B::right, S::released},
      {K::double_click, B::middle, S::released},
      // The button fields keep their defaults (left, released) on pointer events.
      {K::enter, B::left, S::released},         {K::move, B::left, S::released},
      {K::leave, B::left, S::released},
  };
  Fixture f;
  for (const auto& event : ignored) on_tray_event(*f.app, event);
  EXPECT_EQ(f.calls(), Calls{});

  on_tray_event(*f.app, {K::click, B::left, S::released, 1800, 1060, {1780, 1050, 24, 24}});
  EXPECT_EQ(f.calls(), (Calls{"show:main", "unminimize:main", "set_focus:main"}));
}

TEST(TrayMenu, WithoutAMainWindowTheWindowItemsAndTheClickDoNothing) {
  Fixture f(false);  // the loop has not created the main window
  on_menu_event(*f.app, "fullscreen", {});
  on_menu_event(*f.app, "reload", {});
  on_tray_event(*f.app, TrayEvent{});
  EXPECT_EQ(f.calls(), Calls{});
  EXPECT_TRUE(f.record->scripts.empty());
}

TEST(TrayIcon, CreatedWithItsIdTooltipDefaultIconAndTheItemsInOrder) {
  Fixture f;
  HeldRoutine held;
  ASSERT_TRUE(create_tray(*f.app, held.routine()));
  ASSERT_EQ(f.record->trays.size(), 1u);
  const shell::TrayIcon& tray = f.record->trays[0];
  EXPECT_EQ(tray.id, "main");
  EXPECT_EQ(tray.tooltip, "quorvane");
  EXPECT_FALSE(tray.menu_on_left_click);
  const auto icon = f.app->default_window_icon();
  ASSERT_TRUE(icon && tray.icon);
  EXPECT_EQ(tray.icon->rgba.data(), icon->rgba.data());
  EXPECT_EQ(tray.icon->rgba.size(), icon->rgba.size());
  EXPECT_EQ(std::pair(tray.icon->width, tray.icon->height), std::pair(icon->width, icon->height));

  Calls items;
  for (const auto& item : tray.menu) {
    items.push_back(item.id + "|" + item.label);
    EXPECT_TRUE(item.enabled) << item.id;
    EXPECT_FALSE(item.accelerator) << item.id;
  }
  EXPECT_EQ(items, (Calls{"fullscreen|Toggle fullscreen", "reload|Reload", "update|Check for updates",
                          "diagnostics|Save diagnostics…", "quit|Quit quorvane"}));

  // The shell's callbacks reach the handlers, and "update" runs the routine given at creation.
  ASSERT_TRUE(tray.on_menu && tray.on_tray);
  tray.on_menu(*f.app, "reload");
  tray.on_tray(*f.app, TrayEvent{TrayEvent::Kind::click, TrayEvent::Button::right, TrayEvent::ButtonState::released});
  tray.on_tray(*f.app, TrayEvent{TrayEvent::Kind::click, TrayEvent::Button::left, TrayEvent::ButtonState::released});
  EXPECT_EQ(f.calls(), (Calls{"eval:main", "show:main", "unminimize:main", "set_focus:main"}));
  tray.on_menu(*f.app, "update");
  EXPECT_TRUE(held.wait_running(1));
  held.release();
}

// The whole path of "Save diagnostics…": the save dialog over the main window, then the bundle
// written on a worker into the file chosen there.
TEST(TrayMenu, SaveDiagnosticsWritesTheBundleWhereTheDialogSays) {
  unit::Scratch scratch;
  const auto data = scratch.path() / "data";
  std::filesystem::create_directories(data);
  std::ofstream(data / "install-id") << "00112233445566778899aabbccddeeff\n";
  std::ofstream(data / "quorvane.log") << "2027-01-03T05:00:00.000Z INFO  start: install 00112233445566778899aabbccddeeff\n";
  auto facts = std::make_shared<const ProgramFacts>(ProgramFacts{data, "1.2.0", std::nullopt, {}});
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "chosen");
    Fixture f;
    const auto file = scratch.path() / (cancelled ? "never.zip" : "chosen.zip");
    if (!cancelled) f.record->save_answer = file;
    ASSERT_TRUE(setup(*f.app, nullptr, nullptr, nullptr, nullptr, facts));
    ASSERT_EQ(f.record->trays.size(), 1u);
    f.record->trays[0].on_menu(*f.app, "diagnostics");
    const auto calls = f.calls();
    EXPECT_EQ(std::ranges::count_if(calls, [](const std::string& c) {
                return c.starts_with("choose_save_file:main:quorvane-diagnostics-") && c.ends_with("Z.zip");
              }),
              1);
    if (cancelled) {
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(std::filesystem::exists(file));
      continue;
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(50ms);
    std::ifstream in(file, std::ios::binary);
    const std::string archive{std::istreambuf_iterator<char>(in), {}};
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
    const auto entries = update::handoff::read_zip_directory(bytes);
    ASSERT_TRUE(entries) << entries.error();
    std::vector<std::string> names;
    for (const auto& entry : *entries) {
      names.push_back(entry.name);
      const auto text = update::handoff::read_zip_entry(bytes, entry);
      ASSERT_TRUE(text);
      EXPECT_EQ(std::string(text->begin(), text->end()).find("00112233445566778899aabbccddeeff"), std::string::npos);
    }
    EXPECT_THAT(names, testing::IsSupersetOf({"log/quorvane.log", "about.json", "printers.json", "policies.json"}));
  }
}

TEST(TrayIcon, ATillKeepsReloadAndQuitButNeverLeavesFullScreen) {
  auto record = std::make_shared<RecordingBackend::Record>();
  Context till = context();
  till.till = {true, {}, std::nullopt};
  auto app = Builder().build(std::move(till), {"quorvane"}, std::make_unique<RecordingBackend>(record));
  ASSERT_TRUE(app);
  app->run_loop();
  ASSERT_TRUE(create_tray(*app, {}));
  Calls items;
  for (const auto& item : record->trays.at(0).menu) items.push_back(item.id);
  EXPECT_EQ(items, (Calls{"reload", "update", "diagnostics", "quit"}));
  record->fullscreen["main"] = true;
  on_menu_event(*app, "fullscreen", {});
  EXPECT_TRUE(record->fullscreen["main"]);
  // Without an exit PIN, Quit quits as it always did.
  on_menu_event(*app, "quit", {});
  EXPECT_EQ(record->snapshot().back(), "request_exit:0");
}

// The save dialog browses the machine's folders: a till with an exit PIN opens it only once the
// PIN is given.
TEST(TrayIcon, ATillsSaveDiagnosticsWaitsForTheExitPin) {
  auto record = std::make_shared<RecordingBackend::Record>();
  Context till = context();
  till.till = {true, {}, std::string("a hash the dialog would check")};
  auto app = Builder().build(std::move(till), {"quorvane"}, std::make_unique<RecordingBackend>(record));
  ASSERT_TRUE(app);
  app->run_loop();
  DiagnosticsWriter writer = [](const std::filesystem::path&) -> std::expected<void, std::string> { return {}; };
  ASSERT_TRUE(create_tray(*app, {}, writer));
  on_menu_event(*app, "diagnostics", {}, writer);
  const auto saves = [&] {
    const auto calls = record->snapshot();
    return std::ranges::count_if(calls, [](const std::string& c) { return c.starts_with("choose_save_file:"); });
  };
  EXPECT_THAT(record->snapshot(), testing::Contains("ask_exit_pin:main"));
  EXPECT_EQ(saves(), 0);
  ASSERT_TRUE(record->pin_accepted);
  // Taken out of the record first: what it holds holds the application, which holds the record.
  const auto accepted = std::exchange(record->pin_accepted, nullptr);
  accepted();
  EXPECT_EQ(saves(), 1);
}

TEST(TrayIcon, AFailedCreationFailsTheSetupStepWithItsError) {
  Fixture f;
  f.record->tray_failure = "no notification area";
  const auto done = setup(*f.app, nullptr, nullptr);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no notification area");
  EXPECT_EQ(f.record->trays.size(), 1u);
}

TEST(TrayIconDeathTest, AFailedCreationEndsTheStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto record = std::make_shared<RecordingBackend::Record>();
        record->tray_failure = "no notification area";
        Builder builder;
        builder.setup([](App& app) { return setup(app, nullptr, nullptr); });
        auto app = builder.build(context(), {}, std::make_unique<RecordingBackend>(record));
        app->run_loop();
      },
      "Failed to setup app: no notification area");
}

TEST(TrayIconDeathTest, AMissingDefaultWindowIconEndsTheStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto record = std::make_shared<RecordingBackend::Record>();
        Context without_icon = context();
        without_icon.default_window_icon = {};
        auto app = Builder().build(std::move(without_icon), {}, std::make_unique<RecordingBackend>(record));
        (void)create_tray(*app, {});
      },
      "default window icon");
}

}  // namespace
}  // namespace quorvane
