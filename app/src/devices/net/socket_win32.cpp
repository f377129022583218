#include "devices/net/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "devices/net/socket_address.hpp"

namespace quorvane::devices::net {

namespace {

std::string os_error(int code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    message.resize(size > 0 ? static_cast<std::size_t>(size - 1) : 0);
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, message.data(), size, nullptr, nullptr);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) message.pop_back();
  }
  if (message.empty()) message = "Winsock error";
  return message + " (os error " + std::to_string(code) + ")";
}

void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::expected<std::vector<Address>, std::string> lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int fault = getaddrinfo(host.c_str(), nullptr, &hints, &found); fault != 0) return std::unexpected(os_error(fault));
  std::vector<Address> out;
  for (auto* a = found; a; a = a->ai_next) {
    sockaddr_storage s{};
    std::memcpy(&s, a->ai_addr, a->ai_addrlen);
    if (s.ss_family == AF_INET || s.ss_family == AF_INET6) out.push_back(from_sockaddr(s).address);
  }
  freeaddrinfo(found);
  return out;
}

// Waits up to `wait` for the socket to become readable (or writable); negative on failure.
int wait_for(SOCKET s, bool write, std::chrono::milliseconds wait) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  fd_set faults;
  FD_ZERO(&faults);
  FD_SET(s, &faults);
  timeval limit{static_cast<long>(wait.count() / 1000), static_cast<long>((wait.count() % 1000) * 1000)};
  return select(0, write ? nullptr : &set, write ? &set : nullptr, &faults, &limit);
}

}  // namespace

std::expected<std::vector<Address>, std::string> resolve_host(const std::string& host, std::chrono::milliseconds limit) {
  if (const auto literal = parse_address(host)) return std::vector{*literal};
  start_winsock();
  auto task = std::make_shared<std::packaged_task<std::expected<std::vector<Address>, std::string>()>>(
      [host] { return lookup(host); });
  auto answer = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (answer.wait_for(limit) != std::future_status::ready)
    return std::unexpected("the name was not resolved within " + std::to_string(limit.count()) + " ms");
  return answer.get();
}

struct Socket::Os {
  SOCKET s = INVALID_SOCKET;
  ~Os() {
    if (s != INVALID_SOCKET) closesocket(s);
  }
};

Socket::Socket(std::unique_ptr<Os> os, Protocol protocol) : os_(std::move(os)), protocol_(protocol) {}
Socket::~Socket() = default;

std::expected<std::unique_ptr<Socket>, std::string> Socket::connect(Protocol protocol, const Endpoint& to,
                                                                    std::chrono::milliseconds timeout) {
  start_winsock();
  auto os = std::make_unique<Os>();
  os->s = ::socket(to.address.v6 ? AF_INET6 : AF_INET, protocol == Protocol::tcp ? SOCK_STREAM : SOCK_DGRAM,
                   protocol == Protocol::tcp ? IPPROTO_TCP : IPPROTO_UDP);
  if (os->s == INVALID_SOCKET) return std::unexpected(os_error(WSAGetLastError()));
  u_long nonblocking = 1;
  ioctlsocket(os->s, FIONBIO, &nonblocking);
  sockaddr_storage address{};
  const int length = to_sockaddr(to, address);
  if (::connect(os->s, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    const int fault = WSAGetLastError();
    if (fault != WSAEWOULDBLOCK) return std::unexpected(os_error(fault));
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_SET(os->s, &writable);
    FD_ZERO(&failed);
    FD_SET(os->s, &failed);
    timeval limit{static_cast<long>(timeout.count() / 1000), static_cast<long>((timeout.count() % 1000) * 1000)};
    const int ready = select(0, nullptr, &writable, &failed, &limit);
    if (ready == 0) return std::unexpected("no answer within " + std::to_string(timeout.count()) + " ms");
    int error = 0;
    int size = sizeof error;
    getsockopt(os->s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    if (ready < 0 || FD_ISSET(os->s, &failed) || error != 0)
      return std::unexpected(os_error(ready < 0 ? WSAGetLastError() : error ? error : WSAECONNREFUSED));
  }
  if (protocol == Protocol::tcp) {
    const BOOL on = TRUE;
    setsockopt(os->s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  }
  return std::unique_ptr<Socket>(new Socket(std::move(os), protocol));
}

Endpoint Socket::local() const {
  sockaddr_storage s{};
  int size = sizeof s;
  getsockname(os_->s, reinterpret_cast<sockaddr*>(&s), &size);
  return from_sockaddr(s);
}

std::expected<std::size_t, std::string> Socket::read(std::span<std::uint8_t> into, std::chrono::milliseconds wait) {
  const int ready = wait_for(os_->s, false, wait);
  if (ready < 0) return std::unexpected(os_error(WSAGetLastError()));
  if (ready == 0) return 0;
  const int got = recv(os_->s, reinterpret_cast<char*>(into.data()), static_cast<int>(into.size()), 0);
  if (got > 0) return static_cast<std::size_t>(got);
  if (got == 0) {
    if (protocol_ == Protocol::udp) return 0;
    return std::unexpected(std::string(peer_closed));
  }
  const int fault = WSAGetLastError();
  if (fault == WSAEWOULDBLOCK || fault == WSAEMSGSIZE) return 0;
  if (fault == WSAECONNRESET) return std::unexpected(std::string(protocol_ == Protocol::udp ? "refused by the peer" : peer_reset));
  return std::unexpected(os_error(fault));
}

std::expected<void, std::string> Socket::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    const int sent = send(os_->s, reinterpret_cast<const char*>(bytes.data() + done), static_cast<int>(bytes.size() - done), 0);
    if (sent >= 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    const int fault = WSAGetLastError();
    if (fault != WSAEWOULDBLOCK)
      return std::unexpected(fault == WSAECONNRESET || fault == WSAECONNABORTED ? std::string(peer_reset) : os_error(fault));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("the device took no data for 10 seconds"));
    wait_for(os_->s, true, left);
  } while (done < bytes.size());
  return {};
}

void Socket::interrupt() { shutdown(os_->s, SD_BOTH); }

}  // namespace quorvane::devices::net
