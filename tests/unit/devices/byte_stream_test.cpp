#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "devices/stream/byte_stream.hpp"

namespace quorvane::devices {
namespace {

std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t first = 0) {
  std::vector<std::uint8_t> out(count);
  std::iota(out.begin(), out.end(), first);
  return out;
}

TEST(ByteStream, HoldsNoMoreThanItsCapacityAndThePageNoMoreThanItsCredit) {
  ByteStream stream(10);
  EXPECT_EQ(stream.wait_for_room(), 10u);
  EXPECT_TRUE(stream.put(bytes(6)));    // the page side is woken once
  EXPECT_FALSE(stream.put(bytes(6, 6)));  // already woken; only 4 of these fit
  EXPECT_EQ(stream.buffered(), 10u);

  EXPECT_EQ(stream.take_for_page(), bytes(10));
  EXPECT_EQ(stream.in_flight(), 10u);
  EXPECT_EQ(stream.wait_for_room(), 10u);
  EXPECT_FALSE(stream.put(bytes(5, 10)));  // the page has no room: nothing is sent
  EXPECT_TRUE(stream.take_for_page().empty());

  EXPECT_TRUE(stream.acknowledge(4));  // room for 4 of the 5 waiting
  EXPECT_EQ(stream.take_for_page(), bytes(4, 10));
  EXPECT_TRUE(stream.acknowledge(10));  // the byte left waiting goes as soon as there is room
  EXPECT_EQ(stream.take_for_page(), bytes(1, 14));
  EXPECT_EQ(stream.in_flight(), 1u);
}

TEST(ByteStream, AFullStreamStopsTheReaderUntilThePageTakesAndEndingWakesIt) {
  ByteStream stream(4);
  stream.put(bytes(4));
  std::size_t room = 99;
  std::thread reader([&] { room = stream.wait_for_room(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(room, 99u);  // still waiting
  stream.take_for_page();
  reader.join();
  EXPECT_EQ(room, 4u);

  stream.put(bytes(4));
  std::thread ended([&] { room = stream.wait_for_room(); });
  stream.end();
  ended.join();
  EXPECT_EQ(room, 0u);
  EXPECT_FALSE(stream.put(bytes(1)));
}

TEST(ByteStream, AHoldTakesTheBytesFromThePageAndStartsClean) {
  ByteStream stream(16);
  stream.put(bytes(3));
  stream.hold();
  EXPECT_EQ(stream.buffered(), 0u);
  EXPECT_FALSE(stream.put(bytes(2, 7)));  // the page is not woken while held
  EXPECT_TRUE(stream.take_for_page().empty());
  EXPECT_EQ(stream.take_held(std::chrono::steady_clock::now() + std::chrono::seconds(1)), bytes(2, 7));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(stream.take_held(started + std::chrono::milliseconds(50)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
  stream.release_hold();
  EXPECT_TRUE(stream.put(bytes(1, 9)));
  EXPECT_EQ(stream.take_for_page(), bytes(1, 9));
}

}  // namespace
}  // namespace quorvane::devices
