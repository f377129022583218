#pragma once
// The network devices as pages use them: which destinations a page may reach, the open sockets
// with their reader threads, the data events with back-pressure, and the end of a connection.
// Commands answer a JSON value or an error text.
//
// Threads: connect and send may block and run on a worker; acknowledge, close and document_gone
// run on the event loop.
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/net/destinations.hpp"
#include "devices/net/socket.hpp"
#include "devices/stream/document_handles.hpp"

namespace quorvane::devices::net {

using Answer = std::expected<nlohmann::json, std::string>;
using Resolver = std::function<std::expected<std::vector<Address>, std::string>(const std::string& host,
                                                                                std::chrono::milliseconds limit)>;

// What the service needs of the program: running work on the event loop, and sending an event to
// one window's page.
struct NetHost {
  std::function<void(std::function<void()>)> post;
  std::function<void(std::string_view event, const nlohmann::json& payload, std::string_view window)> emit;
};

inline constexpr std::size_t max_sockets_per_document = 16;
inline constexpr std::chrono::milliseconds default_connect_time{5000};
inline constexpr std::chrono::milliseconds max_connect_time{30000};
inline constexpr std::chrono::milliseconds resolve_time_limit{2000};
// Bytes of one socket held for a page that does not read (and as many again on their way to it).
inline constexpr std::size_t socket_buffer_bytes = 256 * 1024;

std::string too_many_sockets_text();

// The system's lookup; in stand-in builds, the QUORVANE_STANDIN_HOSTS file first.
Resolver system_resolver();

// The rules of the NetworkDevices policy when it is set, else of the build's networkDevices; an
// entry that is not a rule is named in `ignored`.
std::vector<DeviceRule> device_rules(const std::vector<std::string>& entries, std::vector<std::string>& ignored);

class NetService : public std::enable_shared_from_this<NetService> {
 public:
  explicit NetService(std::vector<DeviceRule> rules, Resolver resolve = system_resolver());
  ~NetService();

  void attach(NetHost host);
  const std::vector<DeviceRule>& rules() const { return rules_; }

  Answer connect(std::string_view window, const nlohmann::json& args);
  Answer send(std::string_view window, const nlohmann::json& args);
  Answer acknowledge(std::string_view window, const nlohmann::json& args);
  Answer close(std::string_view window, const nlohmann::json& args);
  // The window's document is gone: its sockets close.
  void document_gone(std::string_view window);

  struct OpenSocket;

 private:
  std::expected<Endpoint, std::string> destination(const std::string& host, std::uint16_t port);
  void send_data(Handle handle);
  void peer_gone(Handle handle, const std::string& reason);
  void close_socket(std::shared_ptr<OpenSocket> socket, std::string_view reason);

  std::vector<DeviceRule> rules_;
  Resolver resolve_;
  NetHost host_;
  DocumentHandles<OpenSocket> handles_;
  std::mutex mutex_;
  std::map<std::string, std::size_t, std::less<>> opening_;          // window -> connects under way
  std::map<std::string, std::vector<Address>, std::less<>> pinned_;  // name -> what it first resolved to
};

}  // namespace quorvane::devices::net
