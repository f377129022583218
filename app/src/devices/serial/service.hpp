#pragma once
// The serial ports as pages use them: which ports a page may see and open, the open ports with
// their reader threads, the data events with back-pressure, the scale readings, and the ports
// that come and go. Commands answer a JSON value or an error text.
//
// Threads: ports, open, acknowledge, signals, close, request, document_gone and look_for_changes
// run on the event loop; write and scale_read may block and run on a worker.
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/serial/hotplug.hpp"
#include "devices/serial/ports.hpp"
#include "devices/stream/document_handles.hpp"

namespace quorvane::devices::serial {

using Answer = std::expected<nlohmann::json, std::string>;

// What the service needs of the program: running work on the event loop, and sending an event to
// one window's page.
struct ServiceHost {
  std::function<void(std::function<void()>)> post;
  std::function<void(std::string_view event, const nlohmann::json& payload, std::string_view window)> emit;
};

// How long a scale has to answer a weight request.
inline constexpr std::chrono::milliseconds scale_answer_time{2000};
// How often the port listing is looked at for ports that came or went.
inline constexpr std::chrono::milliseconds port_poll_interval{2000};

class SerialService : public std::enable_shared_from_this<SerialService> {
 public:
  // `rules`: the SerialPorts policy. Without it a page may use the ports a person at the till chose
  // for its origin, kept in `choices_file` (none kept when empty).
  SerialService(std::optional<std::vector<PortRule>> rules, std::filesystem::path device_folder,
                std::filesystem::path choices_file = {},
                std::function<std::vector<PortFacts>(const std::filesystem::path&)> list = system_ports);
  ~SerialService();

  void attach(ServiceHost host);

  // Whether a person chooses the ports (no policy decides).
  bool chooses() const { return !rules_; }

  // `origin`: the calling page's scheme, host and port.
  Answer ports(std::string_view origin);
  // With the policy: the first allowed port matching the filters. Without: see candidates.
  Answer request(std::string_view origin, const nlohmann::json& args);
  // The connected ports that match the filters, for a person to choose from.
  std::expected<std::vector<PortInfo>, std::string> candidates(const nlohmann::json& args);
  // Keeps `port` as chosen for `origin`; its record for the page.
  Answer remember(std::string_view origin, const PortInfo& port);
  Answer forget(std::string_view origin, const nlohmann::json& args);
  Answer open(std::string_view window, std::string_view origin, const nlohmann::json& args);
  Answer write(std::string_view window, const nlohmann::json& args);
  Answer acknowledge(std::string_view window, const nlohmann::json& args);
  Answer set_signals(std::string_view window, const nlohmann::json& args);
  Answer get_signals(std::string_view window, const nlohmann::json& args);
  Answer close(std::string_view window, const nlohmann::json& args);
  Answer scale_read(std::string_view window, const nlohmann::json& args);

  // The window's document is gone: its ports close.
  void document_gone(std::string_view window);
  // Compares the listing with the last one: serial-connected / serial-disconnected, and an open
  // port whose device went ends with serial-closed {reason: "disconnected"}.
  void look_for_changes();
  // Also looks at once whenever the system says a port came or went, where it can.
  void watch_system();

  struct OpenPort;

 private:
  std::vector<PortInfo> allowed_ports(std::optional<std::string_view> origin);  // nothing: any origin's
  bool chosen(std::optional<std::string_view> origin, const std::string& id) const;
  void save_choices() const;  // with choices_mutex_ held
  void send_data(Handle handle);
  void device_gone(Handle handle);
  void close_port(Handle handle, std::shared_ptr<OpenPort> port, std::string_view reason);

  std::optional<std::vector<PortRule>> rules_;
  std::filesystem::path device_folder_;
  std::filesystem::path choices_file_;
  mutable std::mutex choices_mutex_;
  std::map<std::string, std::set<std::string>, std::less<>> choices_;  // origin -> chosen ids
  std::function<std::vector<PortFacts>(const std::filesystem::path&)> list_;
  ServiceHost host_;
  DocumentHandles<OpenPort> handles_;
  std::set<std::string> open_ids_;            // event loop only
  std::map<std::string, PortInfo> known_;      // every allowed port seen in this run, by id
  std::set<std::string> present_;              // the ids present at the last look
  bool looked_ = false;
  std::unique_ptr<HotplugWatch> hotplug_;
};

}  // namespace quorvane::devices::serial
