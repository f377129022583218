#pragma once
// A backend that records what the shell asks of it. Its "loop" is the test's own thread: run()
// returns at once, and drain() runs the work posted since, as the event loop would.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/backend.hpp"

namespace quorvane::shell::testing {

class RecordingBackend final : public Backend {
 public:
  // Shared with the test, which keeps it after the application took the backend.
  struct Record {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::string> delivered;  // event texts handed to pages
    std::set<std::string, std::less<>> windows;
    std::set<std::string, std::less<>> failing;  // calls that answer an error
    std::deque<std::function<void()>> posted;
    std::condition_variable posted_cv;
    BackendHost* host = nullptr;
    int exit_code = 0;
    // Full-screen mode per window label; a read answers an error while "is_fullscreen" is failing.
    std::map<std::string, bool, std::less<>> fullscreen;
    std::vector<std::string> scripts;  // "label: script" for every eval
    bool exit_deliverable = true;      // what request_exit answers
    std::function<void()> on_cleanup;  // runs inside cleanup(), after it was recorded
    std::vector<TrayIcon> trays;       // every create_tray request, handlers included
    std::optional<std::string> tray_failure;  // create_tray answers this error when set
    // What the save dialog answers (nothing: the person cancels); each dialog is recorded as
    // "choose_save_file:<label>:<suggested name>".
    std::optional<std::filesystem::path> save_answer;
    // What window_facts answers for every window, titled with the window's label.
    WindowFacts facts;
    std::vector<Monitor> monitors;
    PhysicalPosition cursor;
    // Work posted with a delay, in order, for the test to run when it pleases.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
    // The configuration of every window made, in order.
    std::vector<config::WindowConfig> made;
    // The last exit PIN asked for: its gate and what runs once it is given.
    std::shared_ptr<ExitPinGate> pin_gate;
    std::function<void()> pin_accepted;
    // Every thread that made a call of the window hooks.
    std::set<std::thread::id> threads;
    // Every document asked to be drawn, with the answer the test may give it; renders cancelled.
    std::vector<std::pair<HtmlRender, RenderDone>> renders;
    int cancelled_renders = 0;

    void add(std::string call) {
      std::lock_guard lock(mutex);
      calls.push_back(std::move(call));
      threads.insert(std::this_thread::get_id());
    }
    void touched() {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    std::vector<std::string> snapshot() {
      std::lock_guard lock(mutex);
      return calls;
    }
    // Runs posted work until `done` holds or the time is up; true when it holds.
    template <typename Done>
    bool drain_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
      const auto until = std::chrono::steady_clock::now() + limit;
      for (;;) {
        std::unique_lock lock(mutex);
        while (!posted.empty()) {
          auto work = std::move(posted.front());
          posted.pop_front();
          lock.unlock();
          work();
          lock.lock();
        }
        lock.unlock();
        if (done()) return true;
        lock.lock();
        if (!posted_cv.wait_until(lock, until, [this] { return !posted.empty(); })) {
          lock.unlock();
          return done();
        }
      }
    }
  };

  explicit RecordingBackend(std::shared_ptr<Record> record) : record_(std::move(record)) {}

  int run(BackendHost& host, std::function<void()> ready) override {
    record_->host = &host;
    record_->add("run");
    ready();
    return record_->exit_code;
  }
  void ask_exit_pin(std::string_view label, std::shared_ptr<ExitPinGate> gate,
                    std::function<void()> accepted) override {
    record_->add("ask_exit_pin:" + std::string(label));
    std::lock_guard lock(record_->mutex);
    record_->pin_gate = std::move(gate);
    record_->pin_accepted = std::move(accepted);
  }
  bool request_exit(int code) override {
    record_->add("request_exit:" + std::to_string(code));
    std::lock_guard lock(record_->mutex);
    return record_->exit_deliverable;
  }
  void cleanup() override {
    record_->add("cleanup");
    if (record_->on_cleanup) record_->on_cleanup();
  }
  void post(std::function<void()> work) override {
    std::lock_guard lock(record_->mutex);
    record_->posted.push_back(std::move(work));
    record_->posted_cv.notify_all();
  }
  void post_after(std::chrono::milliseconds delay, std::function<void()> work) override {
    std::lock_guard lock(record_->mutex);
    record_->delayed.emplace_back(delay, std::move(work));
  }
  void render_html(HtmlRender request, RenderDone done) override {
    std::lock_guard lock(record_->mutex);
    record_->renders.emplace_back(std::move(request), std::move(done));
  }
  void cancel_render() override {
    std::lock_guard lock(record_->mutex);
    ++record_->cancelled_renders;
  }
  void navigate(std::string_view label, std::string_view address) override {
    record_->add("navigate:" + std::string(label) + ":" + std::string(address));
  }
  bool end_web_process(std::string_view label) override {
    record_->add("end_web_process:" + std::string(label));
    return true;
  }
  std::expected<void, std::string> create_window(const config::WindowConfig& window,
                                                 const std::optional<config::Icon>& icon) override {
    record_->add("create_window:" + window.label + (icon ? ":icon" : ":no-icon"));
    std::lock_guard lock(record_->mutex);
    record_->windows.insert(window.label);
    record_->made.push_back(window);
    return {};
  }
  bool has_window(std::string_view label) const override {
    record_->touched();
    std::lock_guard lock(record_->mutex);
    return record_->windows.contains(label);
  }
  std::expected<void, std::string> show(std::string_view label) override { return step("show", label); }
  std::expected<void, std::string> unminimize(std::string_view label) override { return step("unminimize", label); }
  std::expected<void, std::string> set_focus(std::string_view label) override { return step("set_focus", label); }
  std::expected<bool, std::string> is_fullscreen(std::string_view label) override {
    if (auto read = step("is_fullscreen", label); !read) return std::unexpected(read.error());
    std::lock_guard lock(record_->mutex);
    const auto found = record_->fullscreen.find(label);
    return found != record_->fullscreen.end() && found->second;
  }
  std::expected<void, std::string> set_fullscreen(std::string_view label, bool fullscreen) override {
    auto set = step("set_fullscreen", label);
    std::lock_guard lock(record_->mutex);
    if (set) record_->fullscreen.insert_or_assign(std::string(label), fullscreen);
    return set;
  }
  std::expected<void, std::string> eval(std::string_view label, std::string_view script) override {
    {
      std::lock_guard lock(record_->mutex);
      record_->scripts.push_back(std::string(label) + ": " + std::string(script));
    }
    return step("eval", label);
  }
  std::expected<WindowFacts, std::string> window_facts(std::string_view label) override {
    if (auto read = step("window_facts", label); !read) return std::unexpected(read.error());
    std::lock_guard lock(record_->mutex);
    WindowFacts facts = record_->facts;
    facts.title = std::string(label);
    return facts;
  }
  std::vector<std::string> window_labels() const override {
    record_->touched();
    std::lock_guard lock(record_->mutex);
    return {record_->windows.begin(), record_->windows.end()};
  }
  std::vector<Monitor> monitors() override {
    record_->touched();
    std::lock_guard lock(record_->mutex);
    return record_->monitors;
  }
  std::expected<PhysicalPosition, std::string> cursor_position() override {
    if (auto read = step("cursor_position", ""); !read) return std::unexpected(read.error());
    return record_->cursor;
  }
  std::expected<void, std::string> toggle_maximize(std::string_view label) override {
    return step("toggle_maximize", label);
  }
  void deliver_to_page(std::string_view label, std::string message) override {
    record_->touched();
    std::lock_guard lock(record_->mutex);
    record_->delivered.push_back(std::string(label) + " " + message);
  }
  std::expected<void, std::string> create_tray(App, TrayIcon tray) override {
    record_->touched();
    std::lock_guard lock(record_->mutex);
    record_->trays.push_back(std::move(tray));
    if (record_->tray_failure) return std::unexpected(*record_->tray_failure);
    return {};
  }
  void choose_save_file(std::string_view label, std::string, std::string suggested_name,
                        std::function<void(std::optional<std::filesystem::path>)> done) override {
    record_->add("choose_save_file:" + std::string(label) + ":" + suggested_name);
    std::optional<std::filesystem::path> answer;
    {
      std::lock_guard lock(record_->mutex);
      answer = record_->save_answer;
    }
    done(std::move(answer));
  }
  std::expected<std::filesystem::path, std::string> resource_dir() const override {
    return std::unexpected("not here");
  }
  std::string local_origin() const override { return "quorvane://localhost/"; }

 private:
  std::expected<void, std::string> step(const char* name, std::string_view label) {
    const std::string call = std::string(name) + ":" + std::string(label);
    record_->add(call);
    std::lock_guard lock(record_->mutex);
    if (record_->failing.contains(name)) return std::unexpected(std::string(name) + " refused");
    return {};
  }

  std::shared_ptr<Record> record_;
};

}  // namespace quorvane::shell::testing
