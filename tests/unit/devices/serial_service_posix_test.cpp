#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "common/base64.hpp"
#include "devices/serial/service.hpp"

namespace quorvane::devices::serial {
namespace {

// A pty pair standing in for one device: the service opens the port side by its path, the test
// writes and reads the other.
struct StandInDevice {
  int master = -1, port = -1;
  std::string path;
  StandInDevice() {
    char name[128];
    EXPECT_EQ(openpty(&master, &port, name, nullptr, nullptr), 0);
    path = name;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~StandInDevice() {
    ::close(master);
    ::close(port);
  }
  // Writes what the pty takes without waiting; how many bytes it took.
  std::size_t offer(std::span<const std::uint8_t> bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const auto n = ::write(master, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }
  std::vector<std::uint8_t> read_some(std::size_t count) const {
    std::vector<std::uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (out.size() < count && std::chrono::steady_clock::now() < end) {
      std::uint8_t buffer[256];
      const auto n = ::read(master, buffer, sizeof buffer);
      if (n > 0) out.insert(out.end(), buffer, buffer + n);
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
  }
};

struct Event {
  std::string name;
  nlohmann::json payload;
  std::string window;
};

// The event loop as the service sees it: work posted from the reader threads waits in a queue the
// test runs, and the events it sends are kept.
struct Loop {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  std::vector<Event> events;

  ServiceHost host() {
    return {[this](std::function<void()> work) {
              std::lock_guard lock(mutex);
              queue.push_back(std::move(work));
            },
            [this](std::string_view name, const nlohmann::json& payload, std::string_view window) {
              events.push_back({std::string(name), payload, std::string(window)});
            }};
  }
  void run_for(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex);
        if (!queue.empty()) {
          work = std::move(queue.front());
          queue.pop_front();
        }
      }
      if (work) work();
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Every serial-data payload's bytes for `handle`, in order, each chunk's size beside.
  std::vector<std::uint8_t> data_for(Handle handle, std::vector<std::size_t>* chunks = nullptr) const {
    std::vector<std::uint8_t> out;
    for (const auto& e : events)
      if (e.name == "serial-data" && e.payload["handle"] == handle) {
        const auto bytes = decode_base64(e.payload["data"].get<std::string>());
        out.insert(out.end(), bytes->begin(), bytes->end());
        if (chunks) chunks->push_back(bytes->size());
      }
    return out;
  }
  std::size_t count(std::string_view name) const {
    return static_cast<std::size_t>(std::ranges::count(events, name, &Event::name));
  }
};

constexpr std::string_view origin = "https://pos.quorvane.test";

struct ServiceWithTwoPorts : ::testing::Test {
  StandInDevice allowed, other;
  std::vector<PortFacts> present{{allowed.path, "usb-Maker_Scale_01-if00", {}}, {other.path, "usb-Maker_Display_02-if00", {}}};
  std::mutex present_mutex;
  Loop loop;
  std::shared_ptr<SerialService> service;

  void SetUp() override {
    service = std::make_shared<SerialService>(
        std::vector<PortRule>{*parse_port_rule("usb-Maker_Scale_01-if00")}, "", "", [this](const std::filesystem::path&) {
          std::lock_guard lock(present_mutex);
          return present;
        });
    service->attach(loop.host());
  }
  Answer open(std::string_view window, std::string_view id, std::size_t buffer_size = 4096) {
    return service->open(window, origin, {{"id", id}, {"baud_rate", 9600u}, {"buffer_size", buffer_size}});
  }
};

TEST_F(ServiceWithTwoPorts, HandlesBelongToTheirDocumentAndEachRefusalSaysWhy) {
  const auto opened = open("till", "usb-Maker_Scale_01-if00");
  ASSERT_TRUE(opened) << opened.error();
  const Handle handle = (*opened)["handle"];

  const struct {
    Answer answer;
    std::string text;
  } refusals[] = {
      {open("other-window", "usb-Maker_Scale_01-if00"), "The serial port \"usb-Maker_Scale_01-if00\" is already open."},
      {open("till", "usb-Maker_Display_02-if00"), "The serial port \"usb-Maker_Display_02-if00\" is not allowed on this till."},
      {open("till", "usb-Nobody-if00"), "There is no serial port \"usb-Nobody-if00\"."},
      {service->open("till", origin, {{"id", "usb-Maker_Scale_01-if00"}, {"baud_rate", 0u}}),
       "The serial setting baud_rate must be a whole number from 1 to 4000000."},
      {service->write("other-window", {{"handle", handle}, {"data", "AA=="}}),
       "There is no open device handle " + std::to_string(handle) + "."},
      {service->write("till", {{"handle", handle}, {"data", "not base64!"}}), "The argument data must be Base64."},
      {service->close("till", {{"handle", "1"}}), "The argument handle must be a device handle that serial_open answered."},
  };
  for (const auto& [answer, text] : refusals) {
    ASSERT_FALSE(answer) << text;
    EXPECT_EQ(answer.error(), text);
  }

  ASSERT_TRUE(service->write("till", {{"handle", handle}, {"data", "cXVvcnZhbmU="}}));
  EXPECT_EQ(allowed.read_some(8), (std::vector<std::uint8_t>{'q', 'u', 'o', 'r', 'v', 'a', 'n', 'e'}));

  // The document goes: its handle is refused as an earlier document's, and the port is free again.
  service->document_gone("till");
  const auto late = service->write("till", {{"handle", handle}, {"data", "AA=="}});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "The device handle " + std::to_string(handle) +
                              " belonged to a document that was replaced or reloaded; open the device again.");
  const auto again = open("till", "usb-Maker_Scale_01-if00");
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE((*again)["handle"], handle);
  EXPECT_TRUE(service->close("till", *again));
  EXPECT_FALSE(service->close("till", *again));
}

TEST_F(ServiceWithTwoPorts, APageThatDoesNotAcknowledgeStopsTheReadsAndThenGetsEverythingInOrder) {
  constexpr std::size_t capacity = 512;
  const auto opened = open("till", "usb-Maker_Scale_01-if00", capacity);
  ASSERT_TRUE(opened) << opened.error();
  const Handle handle = (*opened)["handle"];

  std::vector<std::uint8_t> sent(64 * 1024);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  std::size_t offered = allowed.offer(sent);
  loop.run_for(std::chrono::milliseconds(300));
  // Unacknowledged: the page holds at most one buffer's worth, the program one more, the rest
  // stays in the device (here the pty, which then takes no more).
  std::vector<std::size_t> chunks;
  EXPECT_LE(loop.data_for(handle, &chunks).size(), capacity);
  for (const auto size : chunks) EXPECT_LE(size, capacity);
  offered += allowed.offer(std::span(sent).subspan(offered));
  EXPECT_LT(offered, sent.size()) << "the pty should have filled up while nobody read it";

  // The page reads on: everything arrives, in order, never more than the buffer in flight.
  std::size_t acknowledged = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (loop.data_for(handle).size() < sent.size() && std::chrono::steady_clock::now() < end) {
    const auto received = loop.data_for(handle).size();
    ASSERT_LE(received - acknowledged, capacity);
    if (received > acknowledged) {
      ASSERT_TRUE(service->acknowledge("till", {{"handle", handle}, {"bytes", received - acknowledged}}));
      acknowledged = received;
    }
    offered += allowed.offer(std::span(sent).subspan(offered));
    loop.run_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(loop.data_for(handle), sent);
  EXPECT_TRUE(service->close("till", {{"handle", handle}}));
}

TEST_F(ServiceWithTwoPorts, APortThatGoesEndsItsOpenHandleAndIsAnnouncedWhenItComesBack) {
  service->look_for_changes();
  const auto opened = open("till", "usb-Maker_Scale_01-if00");
  ASSERT_TRUE(opened) << opened.error();
  const Handle handle = (*opened)["handle"];
  {
    std::lock_guard lock(present_mutex);
    present.erase(present.begin());
  }
  service->look_for_changes();
  ASSERT_EQ(loop.count("serial-closed"), 1u);
  ASSERT_EQ(loop.count("serial-disconnected"), 1u);
  EXPECT_EQ(loop.events.front().payload, (nlohmann::json{{"handle", handle}, {"reason", "disconnected"}}));
  EXPECT_EQ(loop.events.front().window, "till");
  EXPECT_EQ(loop.events.back().payload, (nlohmann::json{{"id", "usb-Maker_Scale_01-if00"}}));
  EXPECT_FALSE(service->write("till", {{"handle", handle}, {"data", "AA=="}}));
  const auto away = open("till", "usb-Maker_Scale_01-if00");
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error(), "The serial port \"usb-Maker_Scale_01-if00\" is not connected.");
  const auto listed = service->ports(origin);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["connected"], false);

  {
    std::lock_guard lock(present_mutex);
    present.insert(present.begin(), PortFacts{allowed.path, "usb-Maker_Scale_01-if00", {}});
  }
  service->look_for_changes();
  EXPECT_EQ(loop.count("serial-connected"), 1u);
  EXPECT_TRUE(open("till", "usb-Maker_Scale_01-if00"));
}

}  // namespace
}  // namespace quorvane::devices::serial
