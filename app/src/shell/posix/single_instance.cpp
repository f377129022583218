// The single-instance guard on Linux and other POSIX systems: a Unix-domain socket private to the user. Under
// $XDG_RUNTIME_DIR (a 0700 folder of the user's session) it is a socket file beside a lock file;
// without one it is an abstract socket whose name holds the user id. Either way both ends check
// with SO_PEERCRED that the other side is the same user.
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/handle.hpp"

namespace quorvane::shell::single_instance {
namespace {

void close_descriptor(int fd) { ::close(fd); }
using Fd = Unique<int, close_descriptor, -1>;

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
  std::string path;  // empty for an abstract socket
};

std::string safe_name(std::string_view identifier) {
  std::string out;
  for (const char c : identifier) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    out += plain ? c : '_';
  }
  return out;
}

// The session's runtime folder, if it is really the user's own: owned by us, reachable by no one else.
std::optional<std::string> runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || dir[0] != '/') return std::nullopt;
  struct stat st{};
  if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::nullopt;
  return std::string(dir);
}

std::expected<Address, std::string> address_for(std::string_view identifier) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  std::string name;
  if (const auto dir = runtime_dir()) {
    a.path = *dir + "/" + safe_name(identifier) + ".instance";
    name = a.path;
  } else {
    name = std::string(1, '\0') + "quorvane-instance-" + std::to_string(::getuid()) + "-" + safe_name(identifier);
  }
  if (name.size() >= sizeof(a.addr.sun_path)) return std::unexpected("the instance socket's name is too long");
  std::memcpy(a.addr.sun_path, name.data(), name.size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (a.path.empty() ? 0 : 1));
  return a;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

constexpr std::size_t max_launch_bytes = 1 << 20;
constexpr char ack = 'k';

enum class HandOver { taken, not_listening, failed };

// Hands `self` to the running instance: taken once it has confirmed that it took the launch.
HandOver hand_over_once(const Address& address, const Launch& self) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return HandOver::failed;
  set_timeouts(fd.get(), 5);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0)
    return errno == ENOENT || errno == ECONNREFUSED ? HandOver::not_listening : HandOver::failed;
  if (!peer_is_same_user(fd.get())) return HandOver::failed;
  const std::string text = encode_launch(self);
  if (!write_all(fd.get(), text) || ::shutdown(fd.get(), SHUT_WR) != 0) return HandOver::failed;
  char reply = 0;
  ssize_t n;
  do n = ::recv(fd.get(), &reply, 1, 0);
  while (n < 0 && errno == EINTR);
  return n == 1 && reply == ack ? HandOver::taken : HandOver::failed;
}

// The holder takes the guard a moment before it listens, so a launch in that moment finds no one
// yet: it asks again for a while before it starts without the guard. A holder that took the launch's
// text and never confirmed is not asked again: it might still run the launch.
bool hand_over(const Address& address, const Launch& self) {
  constexpr auto patience = std::chrono::seconds(1);
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const HandOver outcome = hand_over_once(address, self);
    if (outcome != HandOver::not_listening) return outcome == HandOver::taken;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<Launch> read_launch(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > max_launch_bytes) return std::nullopt;
  }
  return decode_launch(text);
}

class SocketListener final : public Listener {
 public:
  SocketListener(Fd socket, Fd lock, std::string path, std::function<void(Launch)> on_launch)
      : socket_(std::move(socket)), lock_(std::move(lock)), path_(std::move(path)), on_launch_(std::move(on_launch)) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error(system_error("pipe"));
    wake_read_ = Fd(pipe_fds[0]);
    wake_write_ = Fd(pipe_fds[1]);
    thread_ = std::thread([this] { serve(); });
  }

  ~SocketListener() override {
    const char stop = 0;
    (void)!::write(wake_write_.get(), &stop, 1);
    if (thread_.joinable()) thread_.join();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      Fd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      if (!peer_is_same_user(client.get())) continue;
      set_timeouts(client.get(), 2);
      auto launch = read_launch(client.get());
      if (!launch) continue;
      on_launch_(std::move(*launch));
      write_all(client.get(), std::string_view(&ack, 1));
    }
  }

  Fd socket_;
  Fd lock_;
  std::string path_;
  std::function<void(Launch)> on_launch_;
  Fd wake_read_, wake_write_;
  std::thread thread_;
};

// A further instance that holds no guard: later launches go to the first one.
class NoListener final : public Listener {};

// The socket bound to `address`, or the errno of the failure.
std::expected<Fd, int> bound_socket(const Address& address) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0) {
    return std::unexpected(errno);
  }
  return fd;
}

std::string describe(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

}  // namespace

std::expected<Acquired, std::string> acquire(std::string_view identifier, const Launch& self,
                                             std::function<void(Launch)> on_launch) {
  const auto address = address_for(identifier);
  if (!address) return std::unexpected(address.error());

  Fd lock;
  Fd socket;
  if (!address->path.empty()) {
    // The lock says who holds the guard; the socket file alone could be left over from a crash.
    const std::string lock_path = address->path + ".lock";
    lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return std::unexpected(system_error("open the instance lock"));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return std::unexpected(system_error("lock"));
      if (hand_over(*address, self)) return HandedOver{};
      return std::unique_ptr<Listener>(std::make_unique<NoListener>());
    }
    ::unlink(address->path.c_str());
    auto bound = bound_socket(*address);
    if (!bound) return std::unexpected(describe("bind", bound.error()));
    socket = std::move(*bound);
  } else {
    auto bound = bound_socket(*address);
    if (!bound) {
      if (bound.error() != EADDRINUSE) return std::unexpected(describe("bind", bound.error()));
      if (hand_over(*address, self)) return HandedOver{};
      return std::unique_ptr<Listener>(std::make_unique<NoListener>());
    }
    socket = std::move(*bound);
  }
  if (::listen(socket.get(), 16) != 0) return std::unexpected(system_error("listen"));
  try {
    return std::unique_ptr<Listener>(
        std::make_unique<SocketListener>(std::move(socket), std::move(lock), address->path, std::move(on_launch)));
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
}

}  // namespace quorvane::shell::single_instance
