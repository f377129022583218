// The network service against real sockets on loopback; a resolver of the test's own stands in
// for the names.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>

#include "common/base64.hpp"
#include "devices/net/service.hpp"

namespace quorvane::devices::net {
namespace {

using namespace std::chrono_literals;

// A TCP or UDP socket on 127.0.0.1 at a port the system picks.
struct Peer {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Peer(int type) {
    fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (type == SOCK_STREAM) ::listen(fd, 512);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
  }
  ~Peer() { ::close(fd); }
  int accept() const { return ::accept(fd, nullptr, nullptr); }
};

std::string read_exactly(int fd, std::size_t count) {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const auto n = ::recv(fd, out.data() + got, count - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// Runs what the service posts, and keeps what it sends to pages.
struct Loop {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> work;
  std::vector<std::pair<std::string, nlohmann::json>> events;

  NetHost host() {
    return {[this](std::function<void()> w) {
              std::lock_guard lock(mutex);
              work.push_back(std::move(w));
              wake.notify_all();
            },
            [this](std::string_view event, const nlohmann::json& payload, std::string_view) {
              events.emplace_back(std::string(event), payload);
            }};
  }
  // Runs posted work until `done` holds or the time is up.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::unique_lock lock(mutex);
      if (!wake.wait_until(lock, end, [this] { return !work.empty(); })) return done();
      auto next = std::move(work.front());
      work.pop_front();
      lock.unlock();
      next();
    }
    return true;
  }
  std::string data_of(Handle handle) const {
    std::string out;
    for (const auto& [name, payload] : events)
      if (name == "net-data" && payload["handle"] == handle) {
        const auto bytes = *decode_base64(payload["data"].get<std::string>());
        out.append(bytes.begin(), bytes.end());
      }
    return out;
  }
};

std::vector<DeviceRule> rules_of(std::initializer_list<std::string> entries) {
  std::vector<DeviceRule> out;
  for (const auto& e : entries) out.push_back(*parse_device_rule(e));
  return out;
}

// A resolver answering from a table that the test may change between lookups.
struct Names {
  std::map<std::string, std::vector<std::string>> table;
  Resolver resolver() {
    return [this](const std::string& host, std::chrono::milliseconds) -> std::expected<std::vector<Address>, std::string> {
      if (const auto literal = parse_address(host)) return std::vector{*literal};
      const auto found = table.find(host);
      if (found == table.end()) return std::unexpected(std::string("unknown name"));
      std::vector<Address> out;
      for (const auto& a : found->second) out.push_back(*parse_address(a));
      return out;
    };
  }
};

nlohmann::json connect_args(std::string host, std::uint16_t port, std::string protocol = "tcp") {
  return {{"host", std::move(host)}, {"port", port}, {"protocol", std::move(protocol)}};
}

TEST(NetService, ExchangesEveryByteValueAndEndsWithThePeersReason) {
  Peer listener(SOCK_STREAM);
  Names names;
  names.table["terminal.lan"] = {"127.0.0.1"};
  Loop loop;
  auto service = std::make_shared<NetService>(rules_of({"terminal.lan:" + std::to_string(listener.port)}), names.resolver());
  service->attach(loop.host());

  const auto opened = service->connect("main", connect_args("terminal.lan", listener.port));
  ASSERT_TRUE(opened) << opened.error();
  const Handle handle = (*opened)["handle"];
  EXPECT_EQ((*opened)["remote_address"], "127.0.0.1");
  EXPECT_EQ((*opened)["remote_port"], listener.port);
  EXPECT_EQ((*opened)["local_address"], "127.0.0.1");
  const int peer = listener.accept();

  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  ASSERT_TRUE(service->send("main", {{"handle", handle}, {"data", encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(all.data()), all.size()))}}));
  EXPECT_EQ(read_exactly(peer, 256), all);
  ASSERT_EQ(::send(peer, all.data(), all.size(), 0), 256);
  EXPECT_TRUE(loop.run_until([&] { return loop.data_of(handle).size() == 256; }));
  EXPECT_EQ(loop.data_of(handle), all);

  ::close(peer);
  EXPECT_TRUE(loop.run_until([&] { return !loop.events.empty() && loop.events.back().first == "net-closed"; }));
  EXPECT_EQ(loop.events.back().second, (nlohmann::json{{"handle", handle}, {"reason", "closed by the peer"}}));
  EXPECT_EQ(service->send("main", {{"handle", handle}, {"data", "AA=="}}).error(), no_such_handle_text(handle));
}

TEST(NetService, AResetEndsTheSocketWithItsReasonAfterWhatCameBefore) {
  Peer listener(SOCK_STREAM);
  Loop loop;
  auto service = std::make_shared<NetService>(rules_of({"127.0.0.0/8:1-65535"}), Names{}.resolver());
  service->attach(loop.host());
  const auto opened = service->connect("main", connect_args("127.0.0.1", listener.port));
  ASSERT_TRUE(opened) << opened.error();
  const Handle handle = (*opened)["handle"];
  const int peer = listener.accept();
  ::send(peer, "\x02" "AB", 3, 0);
  EXPECT_TRUE(loop.run_until([&] { return loop.data_of(handle).size() == 3; }));
  const linger abort{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(peer);
  EXPECT_TRUE(loop.run_until([&] { return !loop.events.empty() && loop.events.back().first == "net-closed"; }));
  EXPECT_EQ(loop.events.back().second["reason"], "reset by the peer");
}

TEST(NetService, APageThatDoesNotReadStopsTheReading) {
  Peer listener(SOCK_STREAM);
  Loop loop;
  auto service = std::make_shared<NetService>(rules_of({"127.0.0.1:1-65535"}), Names{}.resolver());
  service->attach(loop.host());
  const auto opened = service->connect("main", connect_args("127.0.0.1", listener.port));
  ASSERT_TRUE(opened);
  const Handle handle = (*opened)["handle"];
  const int peer = listener.accept();
  std::atomic<std::size_t> sent = 0;
  std::thread flood([&] {
    const std::string chunk(64 * 1024, 'x');
    const timeval limit{0, 200000};
    ::setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    for (int stalls = 0; sent < 8u * 1024 * 1024 && stalls < 5;) {
      const auto n = ::send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n), stalls = 0;
      else ++stalls;
    }
  });
  flood.join();
  loop.run_until([] { return false; }, 300ms);
  // The page holds at most one buffer's worth, the program another; the rest stays with the peer.
  EXPECT_EQ(loop.data_of(handle).size(), socket_buffer_bytes);
  EXPECT_LT(sent.load(), 8u * 1024 * 1024);

  ASSERT_TRUE(service->acknowledge("main", {{"handle", handle}, {"bytes", socket_buffer_bytes}}));
  loop.run_until([&] { return loop.data_of(handle).size() >= 2 * socket_buffer_bytes; }, 2s);
  EXPECT_EQ(loop.data_of(handle).size(), 2 * socket_buffer_bytes);
  ::close(peer);
}

TEST(NetService, RefusesWhatTheListDoesNotAllowWithOneText) {
  Peer listener(SOCK_STREAM);
  Names names;
  names.table["terminal.lan"] = {"127.0.0.1"};
  names.table["public.lan"] = {"93.184.216.34"};
  names.table["mixed.lan"] = {"127.0.0.1", "8.8.8.8"};
  const auto port = std::to_string(listener.port);
  Loop loop;
  auto service = std::make_shared<NetService>(
      rules_of({"terminal.lan:" + port, "public.lan:" + port, "mixed.lan:" + port, "127.0.0.1:" + port, "8.8.8.0/24:53"}),
      names.resolver());
  service->attach(loop.host());
  struct Case {
    std::string host;
    std::uint16_t port;
  };
  for (const auto& c : std::vector<Case>{{"other.lan", listener.port},
                                         {"public.lan", listener.port},
                                         {"mixed.lan", listener.port},
                                         {"127.0.0.1", static_cast<std::uint16_t>(listener.port + 1)},
                                         {"127.0.0.2", listener.port},
                                         {"8.8.8.8", 53}}) {
    const auto refused = service->connect("main", connect_args(c.host, c.port));
    ASSERT_FALSE(refused) << c.host;
    EXPECT_EQ(refused.error(), unreachable_text(c.host, c.port));
  }
  // A name that answers another address the next time is not followed there.
  ASSERT_TRUE(service->connect("main", connect_args("terminal.lan", listener.port)));
  names.table["terminal.lan"] = {"127.0.0.2"};
  EXPECT_EQ(service->connect("main", connect_args("terminal.lan", listener.port)).error(),
            unreachable_text("terminal.lan", listener.port));

  for (const auto& [args, text] : std::vector<std::pair<nlohmann::json, std::string>>{
           {{{"port", 1}}, "The argument host must be a host name or an address."},
           {{{"host", "127.0.0.1"}, {"port", 0}}, "The argument port must be a whole number from 1 to 65535."},
           {{{"host", "127.0.0.1"}, {"port", 70000}}, "The argument port must be a whole number from 1 to 65535."},
           {{{"host", "127.0.0.1"}, {"port", 1}, {"protocol", "sctp"}}, "The argument protocol must be \"tcp\" or \"udp\"."},
           {{{"host", "127.0.0.1"}, {"port", 1}, {"timeout_ms", 30001}},
            "The argument timeout_ms must be a whole number of milliseconds from 1 to 30000."},
       })
    EXPECT_EQ(service->connect("main", args).error(), text) << args.dump();
}

TEST(NetService, ADocumentHoldsAtMostSixteenSocketsAndLosesThemWhenItGoes) {
  Peer listener(SOCK_STREAM);
  Loop loop;
  auto service = std::make_shared<NetService>(rules_of({"127.0.0.1:" + std::to_string(listener.port)}), Names{}.resolver());
  service->attach(loop.host());
  std::vector<Handle> handles;
  for (std::size_t i = 0; i < max_sockets_per_document; ++i) {
    const auto opened = service->connect("main", connect_args("127.0.0.1", listener.port));
    ASSERT_TRUE(opened) << i << ": " << opened.error();
    handles.push_back((*opened)["handle"]);
  }
  EXPECT_EQ(service->connect("main", connect_args("127.0.0.1", listener.port)).error(), too_many_sockets_text());
  EXPECT_TRUE(service->connect("other", connect_args("127.0.0.1", listener.port)));
  ASSERT_TRUE(service->close("main", {{"handle", handles.back()}}));
  EXPECT_TRUE(service->connect("main", connect_args("127.0.0.1", listener.port)));

  service->document_gone("main");
  EXPECT_EQ(service->send("main", {{"handle", handles.front()}, {"data", "AA=="}}).error(),
            earlier_document_handle_text(handles.front()));
  EXPECT_TRUE(service->connect("main", connect_args("127.0.0.1", listener.port)));
}

TEST(NetService, SixteenConnectsAtOnceAllSucceed) {
  Peer listener(SOCK_STREAM);
  Loop loop;
  auto service = std::make_shared<NetService>(rules_of({"127.0.0.1:" + std::to_string(listener.port)}), Names{}.resolver());
  service->attach(loop.host());
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> connecting;
    std::atomic<int> refused = 0;
    for (std::size_t i = 0; i < max_sockets_per_document; ++i)
      connecting.emplace_back([&] {
        if (!service->connect("main", connect_args("127.0.0.1", listener.port))) ++refused;
      });
    for (auto& t : connecting) t.join();
    ASSERT_EQ(refused.load(), 0) << "round " << round;
    service->document_gone("main");
  }
}

TEST(NetService, DatagramsKeepTheirBounds) {
  Peer device(SOCK_DGRAM);
  Loop loop;
  auto service = std::make_shared<NetService>(rules_of({"127.0.0.1:" + std::to_string(device.port)}), Names{}.resolver());
  service->attach(loop.host());
  const auto opened = service->connect("main", connect_args("127.0.0.1", device.port, "udp"));
  ASSERT_TRUE(opened) << opened.error();
  const Handle handle = (*opened)["handle"];
  ASSERT_TRUE(service->send("main", {{"handle", handle}, {"data", encode_base64(std::vector<std::uint8_t>{'h', 'i'})}}));
  sockaddr_in from{};
  socklen_t size = sizeof from;
  char got[16];
  ASSERT_EQ(::recvfrom(device.fd, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &size), 2);
  ::sendto(device.fd, "abc", 3, 0, reinterpret_cast<sockaddr*>(&from), size);
  ::sendto(device.fd, "", 0, 0, reinterpret_cast<sockaddr*>(&from), size);
  ::sendto(device.fd, "de", 2, 0, reinterpret_cast<sockaddr*>(&from), size);
  // An empty datagram carries nothing a page could read, so it is not passed on.
  EXPECT_TRUE(loop.run_until([&] { return loop.data_of(handle).size() == 9; }));
  EXPECT_EQ(loop.data_of(handle), std::string("\0\3abc\0\2de", 9));
}

}  // namespace
}  // namespace quorvane::devices::net
