#include "devices/net/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "devices/net/socket_address.hpp"

namespace quorvane::devices::net {

namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

std::expected<std::vector<Address>, std::string> lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int fault = getaddrinfo(host.c_str(), nullptr, &hints, &found); fault != 0)
    return std::unexpected(std::string(gai_strerror(fault)));
  std::vector<Address> out;
  for (auto* a = found; a; a = a->ai_next) {
    sockaddr_storage s{};
    std::memcpy(&s, a->ai_addr, a->ai_addrlen);
    if (s.ss_family == AF_INET || s.ss_family == AF_INET6) out.push_back(from_sockaddr(s).address);
  }
  freeaddrinfo(found);
  return out;
}

}  // namespace

std::expected<std::vector<Address>, std::string> resolve_host(const std::string& host, std::chrono::milliseconds limit) {
  if (const auto literal = parse_address(host)) return std::vector{*literal};
  auto task = std::make_shared<std::packaged_task<std::expected<std::vector<Address>, std::string>()>>(
      [host] { return lookup(host); });
  auto answer = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (answer.wait_for(limit) != std::future_status::ready)
    return std::unexpected("the name was not resolved within " + std::to_string(limit.count()) + " ms");
  return answer.get();
}

struct Socket::Os {
  int fd = -1;
  ~Os() {
    if (fd >= 0) ::close(fd);
  }
};

Socket::Socket(std::unique_ptr<Os> os, Protocol protocol) : os_(std::move(os)), protocol_(protocol) {}
Socket::~Socket() = default;

std::expected<std::unique_ptr<Socket>, std::string> Socket::connect(Protocol protocol, const Endpoint& to,
                                                                    std::chrono::milliseconds timeout) {
  auto os = std::make_unique<Os>();
  os->fd = ::socket(to.address.v6 ? AF_INET6 : AF_INET,
                    (protocol == Protocol::tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (os->fd < 0) return std::unexpected(os_error(errno));
  sockaddr_storage address{};
  const auto length = to_sockaddr(to, address);
  if (::connect(os->fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(os_error(errno));
    pollfd p{os->fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready == 0) return std::unexpected("no answer within " + std::to_string(timeout.count()) + " ms");
    int fault = 0;
    socklen_t size = sizeof fault;
    ::getsockopt(os->fd, SOL_SOCKET, SO_ERROR, &fault, &size);
    if (ready < 0 || fault != 0) return std::unexpected(os_error(ready < 0 ? errno : fault));
  }
  if (protocol == Protocol::tcp) {
    const int on = 1;
    ::setsockopt(os->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return std::unique_ptr<Socket>(new Socket(std::move(os), protocol));
}

Endpoint Socket::local() const {
  sockaddr_storage s{};
  socklen_t size = sizeof s;
  ::getsockname(os_->fd, reinterpret_cast<sockaddr*>(&s), &size);
  return from_sockaddr(s);
}

std::expected<std::size_t, std::string> Socket::read(std::span<std::uint8_t> into, std::chrono::milliseconds wait) {
  pollfd p{os_->fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (ready < 0) return errno == EINTR ? std::expected<std::size_t, std::string>(0) : std::unexpected(os_error(errno));
  if (ready == 0) return 0;
  const auto got = ::recv(os_->fd, into.data(), into.size(), 0);
  if (got > 0) return static_cast<std::size_t>(got);
  if (got == 0) return protocol_ == Protocol::udp ? std::expected<std::size_t, std::string>(0) : std::unexpected(std::string(peer_closed));
  if (errno == EAGAIN || errno == EINTR) return 0;
  if (errno == ECONNRESET) return std::unexpected(std::string(peer_reset));
  if (errno == ECONNREFUSED) return std::unexpected(std::string("refused by the peer"));
  return std::unexpected(os_error(errno));
}

std::expected<void, std::string> Socket::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    const auto sent = ::send(os_->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent >= 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(errno == ECONNRESET || errno == EPIPE ? std::string(peer_reset) : os_error(errno));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("the device took no data for 10 seconds"));
    pollfd p{os_->fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  } while (done < bytes.size());
  return {};
}

void Socket::interrupt() { ::shutdown(os_->fd, SHUT_RDWR); }

}  // namespace quorvane::devices::net
