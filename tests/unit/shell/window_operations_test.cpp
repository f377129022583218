// The page API's window operations, answered from a backend's typed facts. The table is the same
// code on every target, so the answers below are the shapes every target gives.
#include <gtest/gtest.h>

#include <set>

#include "recording_backend.hpp"
#include "shell/window_operations.hpp"

namespace quorvane::shell {
namespace {

using nlohmann::json;

class WindowOperationsTest : public ::testing::Test {
 protected:
  WindowOperationsTest() {
    record_->windows = {"main", "second"};
    WindowFacts& f = record_->facts;
    f.maximized = true;
    f.focused = true;
    f.visible = true;
    f.decorated = true;
    f.resizable = true;
    f.maximizable = true;
    f.minimizable = true;
    f.closable = true;
    f.enabled = true;
    f.inner_size = {1920, 1003};
    f.outer_size = {1936, 1056};
    f.inner_position = {0, 45};
    f.outer_position = {-8, -8};
    f.scale_factor = 2.0;
    f.theme = Theme::dark;
    f.monitor = side_;
    record_->monitors = {side_, primary_};
    record_->cursor = {640, -20};
  }

  Answer answer(std::string_view operation, std::string_view label = "main") {
    return window_operation(backend_, label, operation);
  }

  // A monitor left of the primary one, scaled by a fraction, with a panel on top.
  const Monitor side_{.name = std::nullopt,
                      .area = {{-1280, 0}, {1280, 1024}},
                      .work_area = {{-1280, 32}, {1280, 992}},
                      .scale_factor = 1.25,
                      .primary = false};
  const Monitor primary_{.name = "DISPLAY1",
                         .area = {{0, 0}, {1920, 1080}},
                         .work_area = {{0, 0}, {1920, 1040}},
                         .scale_factor = 1.0,
                         .primary = true};
  std::shared_ptr<testing::RecordingBackend::Record> record_ = std::make_shared<testing::RecordingBackend::Record>();
  testing::RecordingBackend backend_{record_};
};

const char* const side_json =
    R"({"name":null,"position":{"x":-1280,"y":0},"scaleFactor":1.25,"size":{"height":1024,"width":1280},)"
    R"("workArea":{"position":{"x":-1280,"y":32},"size":{"height":992,"width":1280}}})";
const char* const primary_json =
    R"({"name":"DISPLAY1","position":{"x":0,"y":0},"scaleFactor":1.0,"size":{"height":1080,"width":1920},)"
    R"("workArea":{"position":{"x":0,"y":0},"size":{"height":1040,"width":1920}}})";

TEST_F(WindowOperationsTest, EveryOperationAnswersItsShape) {
  struct Case {
    std::string_view operation;
    std::string expected;  // the answer as JSON text
  };
  const std::vector<Case> cases{
      {"title", R"("main")"},
      {"is_maximized", "true"},
      {"is_minimized", "false"},
      {"is_fullscreen", "false"},
      {"is_focused", "true"},
      {"is_visible", "true"},
      {"is_decorated", "true"},
      {"is_resizable", "true"},
      {"is_maximizable", "true"},
      {"is_minimizable", "true"},
      {"is_closable", "true"},
      {"is_enabled", "true"},
      {"is_always_on_top", "false"},
      {"inner_size", R"({"height":1003,"width":1920})"},
      {"outer_size", R"({"height":1056,"width":1936})"},
      {"inner_position", R"({"x":0,"y":45})"},
      {"outer_position", R"({"x":-8,"y":-8})"},
      // Fractional on every target, also when the scale is whole.
      {"scale_factor", "2.0"},
      {"theme", R"("dark")"},
      {"current_monitor", side_json},
      {"primary_monitor", primary_json},
      {"available_monitors", std::string("[") + side_json + "," + primary_json + "]"},
      {"cursor_position", R"({"x":640,"y":-20})"},
      {"get_all_windows", R"(["main","second"])"},
      {"internal_toggle_maximize", "null"},
  };
  std::set<std::string_view> covered;
  for (const auto& c : cases) {
    const auto got = answer(c.operation);
    ASSERT_TRUE(got) << c.operation << ": " << got.error();
    EXPECT_EQ(got->dump(), c.expected) << c.operation;
    covered.insert(c.operation);
  }
  // A new operation in the table needs its case here.
  const auto names = window_operation_names();
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), covered);
  EXPECT_EQ(record_->snapshot().back(), "toggle_maximize:main");
}

TEST_F(WindowOperationsTest, MissingFactsAnswerNullOrTheBackendsError) {
  record_->facts.monitor.reset();
  record_->monitors = {side_};
  EXPECT_EQ(answer("current_monitor"), json(nullptr));
  EXPECT_EQ(answer("primary_monitor"), json(nullptr));
  record_->monitors.clear();
  EXPECT_EQ(answer("available_monitors"), json::array());

  record_->failing = {"window_facts", "cursor_position", "toggle_maximize"};
  EXPECT_EQ(answer("title").error(), "window_facts refused");
  EXPECT_EQ(answer("cursor_position").error(), "cursor_position refused");
  EXPECT_EQ(answer("internal_toggle_maximize").error(), "toggle_maximize refused");
}

TEST_F(WindowOperationsTest, AnUnknownWindowOrOperationIsAnError) {
  EXPECT_EQ(answer("title", "gone").error(), "Window gone not found.");
  EXPECT_EQ(answer("internal_toggle_maximize", "gone").error(), "Window gone not found.");
  for (const std::string_view operation : {"set_title", "close", "", "Title", "is_maximized "}) {
    EXPECT_EQ(answer(operation).error(),
              "The window operation " + std::string(operation) + " is not available on this system.");
  }
  EXPECT_TRUE(std::ranges::none_of(record_->snapshot(), [](const std::string& call) {
    return call.starts_with("toggle_maximize");
  }));
}

}  // namespace
}  // namespace quorvane::shell
