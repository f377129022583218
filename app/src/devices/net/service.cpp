#include "devices/net/service.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "config/build_settings.hpp"
#include "devices/stream/byte_stream.hpp"

namespace quorvane::devices::net {

struct NetService::OpenSocket {
  std::string window;
  std::string host;  // as the page wrote it, for the log
  std::uint16_t port = 0;
  std::unique_ptr<Socket> socket;
  ByteStream stream;
  std::thread reader;

  OpenSocket(std::string window_, std::string host_, std::uint16_t port_, std::unique_ptr<Socket> socket_)
      : window(std::move(window_)), host(std::move(host_)), port(port_), socket(std::move(socket_)),
        stream(socket_buffer_bytes) {}
  ~OpenSocket() { stop(); }
  void stop() {
    stream.end();
    socket->interrupt();
    if (reader.joinable()) {
      if (reader.get_id() == std::this_thread::get_id()) reader.detach();
      else reader.join();
    }
  }
  std::string where() const { return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port); }
};

namespace {

constexpr std::chrono::milliseconds read_slice{250};

std::expected<Handle, std::string> take_handle(const nlohmann::json& args) {
  if (args.is_object())
    if (const auto handle = args.find("handle"); handle != args.end() && handle->is_number_unsigned() && handle->get<Handle>() > 0)
      return handle->get<Handle>();
  return std::unexpected("The argument handle must be a socket handle that net_connect answered.");
}

// A whole number that is not negative, however the JSON reader typed it.
std::optional<std::uint64_t> whole(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::string protocol_name(Protocol p) { return p == Protocol::tcp ? "tcp" : "udp"; }

// The stand-in hosts file's answer for `host`, if it names it.
std::optional<std::vector<Address>> standin_answer(const std::string& host) {
  const char* file = std::getenv("QUORVANE_STANDIN_HOSTS");
  if (!file || !*file) return std::nullopt;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name;
    if (!(words >> name) || name != host) continue;
    std::vector<Address> out;
    for (std::string word; words >> word;)
      if (const auto address = parse_address(word)) out.push_back(*address);
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::string too_many_sockets_text() {
  return "A page may have at most " + std::to_string(max_sockets_per_document) + " network sockets open; close one first.";
}

Resolver system_resolver() {
  return [](const std::string& host, std::chrono::milliseconds limit) -> std::expected<std::vector<Address>, std::string> {
    if constexpr (config::build_settings::standin_hosts)
      if (auto answer = standin_answer(host)) return *answer;
    return resolve_host(host, limit);
  };
}

std::vector<DeviceRule> device_rules(const std::vector<std::string>& entries, std::vector<std::string>& ignored) {
  std::vector<DeviceRule> out;
  for (const auto& entry : entries) {
    auto rule = parse_device_rule(entry);
    if (rule) out.push_back(std::move(*rule));
    else ignored.push_back(rule.error());
  }
  return out;
}

NetService::NetService(std::vector<DeviceRule> rules, Resolver resolve)
    : rules_(std::move(rules)), resolve_(std::move(resolve)) {}

NetService::~NetService() {
  for (auto& [handle, socket] : handles_.all()) socket->stop();
}

void NetService::attach(NetHost host) { host_ = std::move(host); }

std::expected<Endpoint, std::string> NetService::destination(const std::string& host, std::uint16_t port) {
  // Nothing is looked up for a destination no entry could allow, whatever it resolves to.
  const auto literal = parse_address(host);
  const bool named = std::ranges::any_of(rules_, [&](const DeviceRule& r) {
    if (r.network) return true;
    std::string lower = host;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return !literal && r.host == lower;
  });
  if (!named) return std::unexpected(std::string("no entry of the list names it"));
  auto addresses = resolve_(host, resolve_time_limit);
  if (!addresses) return std::unexpected("the name could not be resolved: " + addresses.error());
  if (addresses->empty()) return std::unexpected(std::string("the name resolves to no address"));
  if (!literal) {
    std::lock_guard lock(mutex_);
    auto [pinned, first] = pinned_.try_emplace(host, *addresses);
    if (!first)
      for (const auto& address : *addresses)
        if (std::ranges::find(pinned->second, address) == pinned->second.end())
          return std::unexpected("the name now resolves to " + address_text(address) + ", not to the address it had");
  }
  // Every address of the answer must be one a till may reach; the first the list allows is used.
  std::optional<std::string> first_fault;
  std::optional<Endpoint> chosen;
  for (const auto& address : *addresses) {
    if (!is_private(address)) return std::unexpected(address_text(address) + " is not a private, loopback or link-local address");
    const auto fault = destination_fault(rules_, host, port, address);
    if (!fault && !chosen) chosen = Endpoint{address, port};
    if (fault && !first_fault) first_fault = fault;
  }
  if (chosen) return *chosen;
  return std::unexpected(*first_fault);
}

Answer NetService::connect(std::string_view window, const nlohmann::json& args) {
  if (!args.is_object()) return std::unexpected(std::string("The arguments of net_connect must be an object."));
  const auto host_value = args.find("host");
  if (host_value == args.end() || !host_value->is_string() || host_value->get<std::string>().empty() ||
      host_value->get<std::string>().size() > 253)
    return std::unexpected(std::string("The argument host must be a host name or an address."));
  std::string host = host_value->get<std::string>();
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto port_value = args.find("port");
  const auto port_number = port_value == args.end() ? std::nullopt : whole(*port_value);
  if (!port_number || *port_number == 0 || *port_number > 65535)
    return std::unexpected(std::string("The argument port must be a whole number from 1 to 65535."));
  const auto port = static_cast<std::uint16_t>(*port_number);
  Protocol protocol = Protocol::tcp;
  if (const auto p = args.find("protocol"); p != args.end() && !p->is_null()) {
    if (!p->is_string() || (*p != "tcp" && *p != "udp"))
      return std::unexpected(std::string("The argument protocol must be \"tcp\" or \"udp\"."));
    protocol = *p == "udp" ? Protocol::udp : Protocol::tcp;
  }
  auto timeout = default_connect_time;
  if (const auto t = args.find("timeout_ms"); t != args.end() && !t->is_null()) {
    const auto ms = whole(*t);
    if (!ms || *ms == 0 || *ms > static_cast<std::uint64_t>(max_connect_time.count()))
      return std::unexpected(std::string("The argument timeout_ms must be a whole number of milliseconds from 1 to 30000."));
    timeout = std::chrono::milliseconds(*ms);
  }
  const std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);

  {
    std::lock_guard lock(mutex_);
    const auto open = std::ranges::count_if(handles_.all(), [&](const auto& entry) { return entry.second->window == window; });
    if (static_cast<std::size_t>(open) + opening_[std::string(window)] >= max_sockets_per_document) {
      log::warning("net", "refused " + protocol_name(protocol) + " " + where + ": the page has 16 sockets open");
      return std::unexpected(too_many_sockets_text());
    }
    ++opening_[std::string(window)];
  }
  // The connect counts as under way until its socket is among the open ones, never as both.
  struct Opening {
    NetService& self;
    std::string window;
    bool counted = true;
    void end() {  // with mutex_ held
      if (counted && --self.opening_[window] == 0) self.opening_.erase(window);
      counted = false;
    }
    ~Opening() {
      if (!counted) return;
      std::lock_guard lock(self.mutex_);
      end();
    }
  } opening{*this, std::string(window)};

  const auto to = destination(host, port);
  if (!to) {
    log::warning("net", "refused " + protocol_name(protocol) + " " + where + ": " + to.error());
    return std::unexpected(unreachable_text(host, port));
  }
  auto socket = Socket::connect(protocol, *to, timeout);
  if (!socket) {
    log::warning("net", "connect " + protocol_name(protocol) + " " + where + " (" + address_text(to->address) +
                            ") failed: " + socket.error());
    return std::unexpected("The device at " + where + " could not be reached: " + socket.error());
  }
  const auto local = (*socket)->local();
  auto open = std::make_shared<OpenSocket>(std::string(window), host, port, std::move(*socket));
  Handle handle = 0;
  {
    std::lock_guard lock(mutex_);
    handle = handles_.add(window, open);
    opening.end();
  }
  std::weak_ptr<NetService> weak = weak_from_this();
  open->reader = std::thread([weak, handle, post = host_.post, raw = open.get()] {
    const bool datagrams = raw->socket->protocol() == Protocol::udp;
    std::vector<std::uint8_t> buffer(datagrams ? max_datagram + 2 : 64 * 1024);
    for (;;) {
      const auto room = datagrams ? raw->stream.wait_for_room(buffer.size()) : raw->stream.wait_for_room();
      if (room == 0) return;
      // A datagram reaches the page behind its length in two bytes (big endian), so its bounds survive.
      const auto into = datagrams ? std::span(buffer.data() + 2, max_datagram) : std::span(buffer.data(), std::min(room, buffer.size()));
      const auto got = raw->socket->read(into, read_slice);
      if (!got) {
        // What came before the end reaches the page first.
        while (raw->stream.buffered() > 0 && !raw->stream.ended()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!raw->stream.ended())
          post([weak, handle, reason = got.error()] {
            if (const auto self = weak.lock()) self->peer_gone(handle, reason);
          });
        return;
      }
      if (*got == 0) continue;
      std::span<const std::uint8_t> bytes(buffer.data(), *got);
      if (datagrams) {
        buffer[0] = static_cast<std::uint8_t>(*got >> 8);
        buffer[1] = static_cast<std::uint8_t>(*got);
        bytes = std::span<const std::uint8_t>(buffer.data(), *got + 2);
      }
      if (raw->stream.put(bytes))
        post([weak, handle] {
          if (const auto self = weak.lock()) self->send_data(handle);
        });
    }
  });
  log::info("net", "connected " + protocol_name(protocol) + " " + where + " (" + address_text(to->address) + ")");
  return nlohmann::json{{"handle", handle},
                        {"remote_address", address_text(to->address)},
                        {"remote_port", port},
                        {"local_address", address_text(local.address)},
                        {"local_port", local.port}};
}

void NetService::send_data(Handle handle) {
  const auto window = handles_.window_of(handle);
  auto socket = handles_.find(window, handle);
  if (!socket) return;
  const auto bytes = (*socket)->stream.take_for_page();
  if (bytes.empty()) return;
  if (host_.emit) host_.emit("net-data", {{"handle", handle}, {"data", encode_base64(bytes)}}, window);
}

Answer NetService::acknowledge(std::string_view window, const nlohmann::json& args) {
  const auto handle = take_handle(args);
  if (!handle) return std::unexpected(handle.error());
  auto socket = handles_.find(window, *handle);
  if (!socket) return std::unexpected(socket.error());
  const auto bytes = args.find("bytes");
  if (bytes == args.end() || !bytes->is_number_unsigned())
    return std::unexpected(std::string("The argument bytes must be the number of bytes the page has read."));
  if ((*socket)->stream.acknowledge(bytes->get<std::size_t>())) send_data(*handle);
  return nullptr;
}

Answer NetService::send(std::string_view window, const nlohmann::json& args) {
  const auto handle = take_handle(args);
  if (!handle) return std::unexpected(handle.error());
  auto socket = handles_.find(window, *handle);
  if (!socket) return std::unexpected(socket.error());
  const auto data = args.find("data");
  const auto bytes = data != args.end() && data->is_string() ? decode_base64(data->get<std::string>()) : std::nullopt;
  if (!bytes) return std::unexpected(std::string("The argument data must be Base64."));
  if ((*socket)->socket->protocol() == Protocol::udp && bytes->size() > max_datagram)
    return std::unexpected("A datagram holds at most " + std::to_string(max_datagram) + " bytes.");
  if (auto sent = (*socket)->socket->write(*bytes); !sent)
    return std::unexpected("The device at " + (*socket)->where() + " took no data: " + sent.error());
  return nullptr;
}

void NetService::close_socket(std::shared_ptr<OpenSocket> socket, std::string_view reason) {
  socket->stop();
  log::info("net", "closed " + socket->where() + " (" + std::string(reason) + ")");
}

Answer NetService::close(std::string_view window, const nlohmann::json& args) {
  const auto handle = take_handle(args);
  if (!handle) return std::unexpected(handle.error());
  auto socket = handles_.find(window, *handle);
  if (!socket) return std::unexpected(socket.error());
  if (auto taken = handles_.remove(*handle)) close_socket(std::move(taken), "closed by the page");
  return nullptr;
}

void NetService::peer_gone(Handle handle, const std::string& reason) {
  const auto window = handles_.window_of(handle);
  auto socket = handles_.remove(handle);
  if (!socket) return;
  close_socket(socket, reason);
  if (host_.emit) host_.emit("net-closed", {{"handle", handle}, {"reason", reason}}, window);
}

void NetService::document_gone(std::string_view window) {
  for (auto& [handle, socket] : handles_.document_gone(window)) close_socket(std::move(socket), "its document went");
}

}  // namespace quorvane::devices::net
