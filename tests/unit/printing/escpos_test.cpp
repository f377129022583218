// The answers of an ESC/POS printer to DLE EOT 1..4, as its documentation gives their bits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "printing/escpos.hpp"
#include "printing/within_deadline.hpp"

namespace quorvane::printing::escpos {
namespace {

// Each answer's fixed bits: 1 and 4 set, 0 and 7 clear.
constexpr std::uint8_t base = 0x12;

TEST(EscposStatus, EachBitDecodes) {
  struct Case {
    const char* what;
    std::uint8_t printer, offline, error, paper;
    DeviceStatus expected;
  };
  const std::vector<Case> cases{
      {"all well", base, base, base, base, {}},
      {"drawer open", base | 0x04, base, base, base, {.drawer_open = true}},
      {"offline", base | 0x08, base, base, base, {.online = false}},
      {"cover open", base | 0x08, base | 0x04, base, base, {.online = false, .cover_open = true}},
      {"near end", base, base, base, base | 0x0C, {.paper = Paper::near_end}},
      {"out by sensor", base | 0x08, base, base, base | 0x0C | 0x60, {.online = false, .paper = Paper::out}},
      {"stopped at paper end", base | 0x08, base | 0x20, base, base, {.online = false, .paper = Paper::out}},
      {"cutter error", base | 0x08, base | 0x40, base | 0x08, base,
       {.online = false, .error = true, .recoverable = true}},
      {"unrecoverable", base | 0x08, base | 0x40, base | 0x20, base, {.online = false, .error = true}},
      {"auto-recoverable", base | 0x08, base | 0x40, base | 0x40, base,
       {.online = false, .error = true, .recoverable = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(c.printer, c.offline, c.error, c.paper), c.expected);
  }
}

TEST(EscposStatus, OnlyBytesWithTheFixedBitsAreAnswers) {
  for (std::uint8_t b : {0x12, 0x16, 0x1E, 0x7E, 0x72}) EXPECT_TRUE(is_status_byte(b)) << int(b);
  // An echo of the request, an unasked status message's first byte, noise.
  for (std::uint8_t b : {0x10, 0x04, 0x01, 0x00, 0xFF, 0x13, 0x92, 0x02, 0x41}) EXPECT_FALSE(is_status_byte(b)) << int(b);
  EXPECT_EQ(status_request(4), (std::array<std::uint8_t, 3>{0x10, 0x04, 0x04}));
}

// A device that has `unasked` bytes waiting before each request, handed over `chunk` at a time
// with `pause` between, and answers every request with an all-well status.
class ChattyLine final : public Line {
 public:
  ChattyLine(std::size_t unasked, std::size_t chunk, std::chrono::milliseconds pause)
      : unasked_(unasked), chunk_(chunk), pause_(pause), waiting_(unasked) {}
  std::optional<std::size_t> read_waiting(std::span<std::uint8_t> buffer) override {
    std::this_thread::sleep_for(pause_);
    const std::size_t got = std::min({waiting_, chunk_, buffer.size()});
    waiting_ -= got;
    return got;
  }
  bool send(std::span<const std::uint8_t>, std::chrono::steady_clock::time_point) override {
    waiting_ = unasked_;
    return true;
  }
  std::optional<std::uint8_t> receive(std::chrono::steady_clock::time_point) override { return base; }

 private:
  std::size_t unasked_, chunk_;
  std::chrono::milliseconds pause_;
  std::size_t waiting_;
};

TEST(EscposQuestion, UnaskedBytesAreDroppedUpToACapAndADeviceThatKeepsTalkingIsNotAnswering) {
  using std::chrono::milliseconds;
  constexpr std::size_t endless = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* what;
    std::size_t unasked, chunk;
    milliseconds pause;
    bool answers;
  };
  const std::vector<Case> cases{
      {"a status message of its own", 8, 8, milliseconds(0), true},
      {"up to the cap", max_unasked_bytes, 512, milliseconds(0), true},
      {"a stream without end", endless, 512, milliseconds(0), false},
      // Under the cap, but still sending when the answer's time is up.
      {"a trickle", endless, 1, milliseconds(20), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChattyLine line(c.unasked, c.chunk, c.pause);
    const auto started = std::chrono::steady_clock::now();
    const auto status = ask_over(line, milliseconds(300), started + milliseconds(1200));
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(1000));
    if (c.answers) {
      EXPECT_EQ(status, DeviceStatus{});
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error(), QueryFailure::not_a_status);
    }
  }
}

TEST(EscposQuestion, ACallWithoutADeadlineOfItsOwnIsWaitedForOnlyUntilTheDeadline) {
  using std::chrono::milliseconds;
  const auto now = [] { return std::chrono::steady_clock::now(); };
  EXPECT_EQ(run_within<int>([] { return 7; }, now() + milliseconds(2000)), 7);

  // A lookup that hangs: given up at the deadline, its result dropped once it returns.
  struct Result {
    explicit Result(std::shared_ptr<std::atomic<int>> alive) : alive_(std::move(alive)) { ++*alive_; }
    Result(Result&& other) noexcept : alive_(other.alive_) { ++*alive_; }
    ~Result() { --*alive_; }
    std::shared_ptr<std::atomic<int>> alive_;
  };
  const auto alive = std::make_shared<std::atomic<int>>(0);
  const auto started = now();
  const auto late = run_within<Result>(
      [alive] {
        std::this_thread::sleep_for(milliseconds(600));
        return Result(alive);
      },
      started + milliseconds(100));
  EXPECT_FALSE(late.has_value());
  EXPECT_LT(now() - started, milliseconds(500));
  while (alive.use_count() > 1 && now() - started < milliseconds(5000)) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(alive.use_count(), 1);
  EXPECT_EQ(*alive, 0);
}

}  // namespace
}  // namespace quorvane::printing::escpos
