#pragma once
// An endpoint as the socket calls take it and give it back. The address structs are the same under
// BSD sockets and Winsock, so both targets share this one translation.
#include "devices/net/socket.hpp"

struct sockaddr_storage;

namespace quorvane::devices::net {

// Fills `out` and returns the length of the address written into it.
int to_sockaddr(const Endpoint& e, sockaddr_storage& out);
// An address of another family than IPv4 or IPv6 is read as IPv4.
Endpoint from_sockaddr(const sockaddr_storage& s);

}  // namespace quorvane::devices::net
