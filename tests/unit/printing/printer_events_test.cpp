// The Windows spooler's change notification or the 2 s poll, against a scripted spooler: where the
// notification cannot be had (Wine), where it works, and where it stops working. And the thread
// behind printers-changed, over a print server that stops answering.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <optional>
#include <thread>

#include "printing/printer_events.hpp"

namespace quorvane::printing {
namespace {

using std::chrono::milliseconds;

class ScriptedChanges final : public SpoolerChanges {
 public:
  bool can_open = true;
  std::deque<Wait> waits;
  int opened = 0, closed = 0;
  milliseconds slept{0};
  bool open() override {
    ++opened;
    return can_open;
  }
  Wait wait(milliseconds) override {
    if (waits.empty()) return Wait::timed_out;
    const Wait next = waits.front();
    waits.pop_front();
    return next;
  }
  void close() override { ++closed; }
  void sleep(milliseconds duration) override { slept += duration; }
};

// Which of `calls` waits of 250 ms report a change.
std::vector<bool> changes(WindowsChangeSource& source, int calls) {
  std::vector<bool> out;
  for (int i = 0; i < calls; ++i) out.push_back(source.wait(milliseconds(250)));
  return out;
}

TEST(WindowsChangeSource, NotificationWhereThereIsOneElseAPollEveryTwoSeconds) {
  using Wait = SpoolerChanges::Wait;
  struct Case {
    const char* what;
    bool can_open;
    std::deque<Wait> waits;
    std::vector<bool> expected;
    bool polling;
    int closed;
  };
  const std::vector<Case> cases{
      {"no notification (Wine)", false, {}, {false, false, false, false, false, false, false, true, false}, true, 0},
      {"notification", true, {Wait::timed_out, Wait::changed, Wait::timed_out, Wait::changed}, {false, true, false, true},
       false, 0},
      // A failed notification is looked at once and then replaced by the poll.
      {"notification fails", true, {Wait::changed, Wait::failed},
       {true, true, false, false, false, false, false, false, false, true}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedChanges spooler;
    spooler.can_open = c.can_open;
    spooler.waits = c.waits;
    {
      WindowsChangeSource source(spooler);
      EXPECT_EQ(changes(source, static_cast<int>(c.expected.size())), c.expected);
      EXPECT_EQ(source.polling(), c.polling);
      EXPECT_EQ(spooler.opened, 1);
      EXPECT_EQ(spooler.closed, c.closed);
    }
    // A notification still open is closed with its source.
    EXPECT_EQ(spooler.closed, c.can_open ? 1 : 0);
    if (!c.polling) {
      EXPECT_EQ(spooler.slept, milliseconds(0));
    }
  }
}

// A print server that takes a request and does not answer it for `hang`, as a hung cupsd does.
class HangingSource final : public ChangeSource {
 public:
  HangingSource(std::shared_ptr<std::atomic<int>> waiting, std::chrono::milliseconds hang)
      : waiting_(std::move(waiting)), hang_(hang) {}
  bool wait(milliseconds) override {
    ++*waiting_;
    std::this_thread::sleep_for(hang_);
    --*waiting_;
    return true;
  }

 private:
  std::shared_ptr<std::atomic<int>> waiting_;
  std::chrono::milliseconds hang_;
};

TEST(PrinterEvents, ListeningAgainOrLettingGoNeverWaitsForAThreadThatIsStuckWithTheServer) {
  using Clock = std::chrono::steady_clock;
  const auto waiting = std::make_shared<std::atomic<int>>(0);
  const auto delivered = std::make_shared<std::atomic<int>>(0);
  const auto hang = milliseconds(3000);
  auto until_waiting = [&](int count) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (*waiting < count && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    return *waiting >= count;
  };
  int snapshot = 0;
  std::optional<PrinterEvents> events;
  events.emplace([delivered](nlohmann::json) { ++*delivered; },
                [&snapshot]() -> std::optional<nlohmann::json> { return nlohmann::json(++snapshot); },
                [waiting, hang] { return std::make_unique<HangingSource>(waiting, hang); });
  events->set_listening(true);
  ASSERT_TRUE(until_waiting(1));
  // A page reloads: its listener goes and the new page's comes, on the event loop.
  const auto reloaded = Clock::now();
  events->set_listening(false);
  events->set_listening(true);
  EXPECT_LT(Clock::now() - reloaded, milliseconds(500));
  EXPECT_TRUE(until_waiting(2));
  const auto closed = Clock::now();
  events->set_listening(false);
  events.reset();
  EXPECT_LT(Clock::now() - closed, milliseconds(500));
  // The printer events are gone while their threads still wait on the server: they end by themselves, and
  // the stopped ones deliver nothing.
  const auto deadline = Clock::now() + hang + std::chrono::seconds(5);
  while (*waiting > 0 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(*waiting, 0);
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(*delivered, 0);
}

}  // namespace
}  // namespace quorvane::printing
