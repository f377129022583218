// The Windows spooler's change notification or the 2 s poll, against a scripted spooler: where the
// notification cannot be had (Wine), where it works, and where it stops working.
#include <gtest/gtest.h>

#include <deque>

#include "printing/watch.hpp"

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

}  // namespace
}  // namespace quorvane::printing
