#pragma once
// One open socket to a network device, TCP or connected UDP: connecting within a time limit to one
// address already judged, bytes in and out, waking a waiting read. One implementation per target
// (BSD sockets / Winsock).
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "devices/net/destinations.hpp"

namespace quorvane::devices::net {

enum class Protocol { tcp, udp };

struct Endpoint {
  Address address;
  std::uint16_t port = 0;
};

// The largest datagram a UDP socket takes or gives.
inline constexpr std::size_t max_datagram = 65507;

// The texts a read ends with when the peer ends the connection.
inline constexpr const char* peer_closed = "closed by the peer";
inline constexpr const char* peer_reset = "reset by the peer";

// The system's answer for `host`, waiting no longer than `limit` (the lookup is left to finish on
// its own when it overruns). A literal address is its own answer.
std::expected<std::vector<Address>, std::string> resolve_host(const std::string& host, std::chrono::milliseconds limit);

class Socket {
 public:
  static std::expected<std::unique_ptr<Socket>, std::string> connect(Protocol protocol, const Endpoint& to,
                                                                     std::chrono::milliseconds timeout);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  Protocol protocol() const { return protocol_; }
  Endpoint local() const;

  // Waits up to `wait` and reads what is there (one whole datagram for UDP); 0 when nothing came;
  // an error naming the reason once the connection has ended (peer_closed, peer_reset, or the system's).
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> into, std::chrono::milliseconds wait);
  // Sends every byte (one datagram for UDP).
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
  // Makes a waiting read return at once and ends the connection, from any thread.
  void interrupt();

  struct Os;

 private:
  Socket(std::unique_ptr<Os> os, Protocol protocol);
  std::unique_ptr<Os> os_;
  Protocol protocol_;
};

}  // namespace quorvane::devices::net
