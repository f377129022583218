// Asking an ESC/POS device on its raw TCP port. One connection per question, closed before the
// answer goes back; every wait is bounded, so an unplugged or silent printer costs at most the
// time-outs, never a hang.
#include "printing/escpos.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <mutex>

#include "common/handle.hpp"
#include "printing/within_deadline.hpp"

namespace quorvane::printing::escpos {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket no_socket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
bool set_non_blocking(Socket s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}
bool connect_pending() { return WSAGetLastError() == WSAEWOULDBLOCK; }
constexpr int send_flags = 0;
int wait_for(Socket s, short events, int timeout_ms) {
  WSAPOLLFD entry{s, events, 0};
  const int ready = WSAPoll(&entry, 1, timeout_ms);
  return ready > 0 ? entry.revents : ready;
}
bool start_sockets() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}
#else
using Socket = int;
constexpr Socket no_socket = -1;
void close_socket(Socket s) { ::close(s); }
bool set_non_blocking(Socket s) { return fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) == 0; }
bool connect_pending() { return errno == EINPROGRESS; }
// A device that resets the connection must cost an error, not the program (SIGPIPE).
constexpr int send_flags = MSG_NOSIGNAL;
int wait_for(Socket s, short events, int timeout_ms) {
  pollfd entry{s, events, 0};
  const int ready = ::poll(&entry, 1, timeout_ms);
  return ready > 0 ? entry.revents : ready;
}
bool start_sockets() { return true; }
#endif

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

using Addresses = Unique<addrinfo*, freeaddrinfo>;

// The addresses of `device`, looked up by `deadline`: a name server that does not answer would
// otherwise hold the question past every bound.
Addresses look_up(const RawEndpoint& device, Clock::time_point deadline) {
  auto found = run_within<Addresses>(
      [host = device.host, port = std::to_string(device.port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return Addresses();
        return Addresses(list);
      },
      deadline);
  return found ? std::move(*found) : Addresses();
}

// A connected socket to the first address of `device` that takes the connection in time.
std::optional<Socket> connect_to(const RawEndpoint& device, Clock::time_point deadline) {
  const Addresses found = look_up(device, deadline);
  if (!found) return std::nullopt;
  std::optional<Socket> connected;
  for (addrinfo* a = found.get(); a != nullptr && !connected; a = a->ai_next) {
    const Socket s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == no_socket) continue;
    bool ok = set_non_blocking(s);
    if (ok && ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      ok = connect_pending() && (wait_for(s, POLLOUT, remaining_ms(deadline)) & POLLOUT) != 0;
      int error = 0;
      socklen_t size = sizeof error;
      if (ok) ok = getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 && error == 0;
    }
    if (ok) connected = s;
    else close_socket(s);
  }
  return connected;
}

class SocketLine final : public Line {
 public:
  explicit SocketLine(Socket s) : socket_(s) {}
  SocketLine(const SocketLine&) = delete;
  SocketLine& operator=(const SocketLine&) = delete;
  ~SocketLine() override { close_socket(socket_); }

  std::optional<std::size_t> read_waiting(std::span<std::uint8_t> buffer) override {
    if ((wait_for(socket_, POLLIN, 0) & POLLIN) == 0) return 0;
    const int got = ::recv(socket_, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
    if (got <= 0) return std::nullopt;
    return static_cast<std::size_t>(got);
  }
  bool send(std::span<const std::uint8_t> bytes, Clock::time_point) override {
    // A few bytes on a fresh connection: the socket's buffer takes them at once.
    return ::send(socket_, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), send_flags) ==
           static_cast<int>(bytes.size());
  }
  std::optional<std::uint8_t> receive(Clock::time_point deadline) override {
    const int ready = wait_for(socket_, POLLIN, remaining_ms(deadline));
    if (ready <= 0 || (ready & (POLLIN | POLLHUP)) == 0) return std::nullopt;
    char byte = 0;
    if (::recv(socket_, &byte, 1, 0) != 1) return std::nullopt;
    return static_cast<std::uint8_t>(byte);
  }

 private:
  Socket socket_;
};

}  // namespace

std::expected<DeviceStatus, QueryFailure> ask(const RawEndpoint& device, milliseconds per_answer, milliseconds total) {
  const auto started = Clock::now();
  const auto deadline = started + total;
  if (!start_sockets()) return std::unexpected(QueryFailure::no_answer);
  const auto socket = connect_to(device, std::min(deadline, started + per_answer));
  if (!socket) return std::unexpected(QueryFailure::no_answer);
  SocketLine line(*socket);
  return ask_over(line, per_answer, deadline);
}

}  // namespace quorvane::printing::escpos
