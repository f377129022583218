#include "devices/net/socket_address.hpp"

// Only where the structs are declared differs between the targets.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>

namespace quorvane::devices::net {

int to_sockaddr(const Endpoint& e, sockaddr_storage& out) {
  std::memset(&out, 0, sizeof out);
  if (e.address.v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(e.port);
    std::memcpy(&in6->sin6_addr, e.address.bytes.data(), 16);
    return sizeof(sockaddr_in6);
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(&out);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(e.port);
  std::memcpy(&in4->sin_addr, e.address.bytes.data(), 4);
  return sizeof(sockaddr_in);
}

Endpoint from_sockaddr(const sockaddr_storage& s) {
  Endpoint out;
  if (s.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&s);
    out.address.v6 = true;
    std::memcpy(out.address.bytes.data(), &in6->sin6_addr, 16);
    out.port = ntohs(in6->sin6_port);
  } else {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(&s);
    std::memcpy(out.address.bytes.data(), &in4->sin_addr, 4);
    out.port = ntohs(in4->sin_port);
  }
  return out;
}

}  // namespace quorvane::devices::net
