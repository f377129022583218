#include "devices/serial/service.hpp"

#include <algorithm>
#include <thread>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "devices/scale/scale_protocols.hpp"
#include "devices/serial/device.hpp"
#include "devices/stream/byte_stream.hpp"

namespace quorvane::devices::serial {

struct SerialService::OpenPort {
  std::string id;
  std::string window;
  std::unique_ptr<Device> device;
  ByteStream stream;
  std::thread reader;
  std::mutex scale_mutex;  // one scale reading at a time

  OpenPort(std::string id_, std::string window_, std::unique_ptr<Device> device_, std::size_t capacity)
      : id(std::move(id_)), window(std::move(window_)), device(std::move(device_)), stream(capacity) {}
  ~OpenPort() { stop(); }
  void stop() {
    stream.end();
    device->interrupt();
    if (reader.joinable()) {
      if (reader.get_id() == std::this_thread::get_id()) reader.detach();
      else reader.join();
    }
  }
};

namespace {

std::string in_quotes(std::string_view id) { return "\"" + std::string(id) + "\""; }

std::expected<Handle, std::string> take_handle(const nlohmann::json& args) {
  if (args.is_object())
    if (const auto handle = args.find("handle"); handle != args.end() && handle->is_number_unsigned() && handle->get<Handle>() > 0)
      return handle->get<Handle>();
  return std::unexpected("The argument handle must be a device handle that serial_open answered.");
}

std::expected<std::string, std::string> take_text(const nlohmann::json& args, std::string_view key) {
  if (args.is_object())
    if (const auto value = args.find(key); value != args.end() && value->is_string()) return value->get<std::string>();
  return std::unexpected("The argument " + std::string(key) + " must be a text.");
}

std::string settings_line(const LineSettings& s) {
  return std::to_string(s.baud_rate) + " " + std::to_string(s.data_bits) +
         (s.parity == Parity::none ? "N" : s.parity == Parity::even ? "E" : "O") + std::to_string(s.stop_bits) +
         (s.flow_control == FlowControl::hardware ? " hardware flow control" : "");
}

bool matches_filter(const nlohmann::json& filter, const PortInfo& port) {
  if (!filter.is_object()) return false;
  for (const auto& [key, field] : {std::pair{"usb_vendor_id", 0}, std::pair{"usb_product_id", 1}}) {
    const auto wanted = filter.find(key);
    if (wanted == filter.end() || wanted->is_null()) continue;
    if (!port.usb || !wanted->is_number_unsigned()) return false;
    if (wanted->get<std::uint32_t>() != (field == 0 ? port.usb->vendor_id : port.usb->product_id)) return false;
  }
  return true;
}

}  // namespace

SerialService::SerialService(std::optional<std::vector<PortRule>> rules, std::filesystem::path device_folder,
                             std::filesystem::path choices_file,
                             std::function<std::vector<PortFacts>(const std::filesystem::path&)> list)
    : rules_(std::move(rules)), device_folder_(std::move(device_folder)), choices_file_(std::move(choices_file)),
      list_(std::move(list)) {
  if (choices_file_.empty()) return;
  // {"<origin>": ["<id>", ...]}; anything else in the file is passed over.
  const auto text = read_small_file(choices_file_);
  const auto kept = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  if (!kept.is_object()) return;
  for (const auto& [origin, ids] : kept.items())
    if (ids.is_array())
      for (const auto& id : ids)
        if (id.is_string()) choices_[origin].insert(id.get<std::string>());
}

void SerialService::save_choices() const {
  if (choices_file_.empty()) return;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [origin, ids] : choices_)
    if (!ids.empty()) out[origin] = ids;
  if (auto written = write_file_atomically(choices_file_, out.dump(1)); !written)
    log::warning("serial", "the chosen ports could not be kept: " + written.error());
}

bool SerialService::chosen(std::optional<std::string_view> origin, const std::string& id) const {
  std::lock_guard lock(choices_mutex_);
  for (const auto& [who, ids] : choices_)
    if ((!origin || who == *origin) && ids.contains(id)) return true;
  return false;
}

void SerialService::watch_system() {
  hotplug_ = watch_hotplug([weak = weak_from_this(), post = host_.post] {
    post([weak] {
      if (const auto self = weak.lock()) self->look_for_changes();
    });
  });
  log::info("serial", hotplug_ ? "ports are watched through the system's device events and looked at every 2 s"
                               : "ports are looked at every 2 s");
}

SerialService::~SerialService() {
  hotplug_.reset();
  for (auto& [handle, port] : handles_.all()) port->stop();
}

void SerialService::attach(ServiceHost host) { host_ = std::move(host); }

std::vector<PortInfo> SerialService::allowed_ports(std::optional<std::string_view> origin) {
  std::vector<PortInfo> out;
  for (const auto& facts : list_(device_folder_)) {
    auto info = port_info(facts);
    if (rules_ ? port_allowed(*rules_, info) : chosen(origin, info.id)) out.push_back(std::move(info));
  }
  return out;
}

Answer SerialService::ports(std::string_view origin) {
  const auto present = allowed_ports(origin);
  for (const auto& port : present) known_[port.id] = port;
  auto list = nlohmann::json::array();
  for (const auto& port : present) list.push_back(port_json(port));
  // A port seen earlier in this run that is away now, so a page can wait for it to come back.
  for (const auto& [id, port] : known_) {
    if (std::ranges::any_of(present, [&id](const PortInfo& p) { return p.id == id; })) continue;
    if (!rules_ && !chosen(origin, id)) continue;
    auto away = port;
    away.connected = false;
    list.push_back(port_json(away));
  }
  return list;
}

namespace {
bool matches_any(const nlohmann::json& args, const PortInfo& port) {
  nlohmann::json filters = nlohmann::json::array();
  if (args.is_object())
    if (const auto given = args.find("filters"); given != args.end() && given->is_array()) filters = *given;
  return filters.empty() || std::ranges::any_of(filters, [&port](const nlohmann::json& f) { return matches_filter(f, port); });
}
}  // namespace

Answer SerialService::request(std::string_view origin, const nlohmann::json& args) {
  for (const auto& port : allowed_ports(origin))
    if (matches_any(args, port)) return port_json(port);
  return std::unexpected(std::string("No serial port allowed on this till matches the filters."));
}

std::expected<std::vector<PortInfo>, std::string> SerialService::candidates(const nlohmann::json& args) {
  std::vector<PortInfo> out;
  for (const auto& facts : list_(device_folder_))
    if (auto info = port_info(facts); matches_any(args, info)) out.push_back(std::move(info));
  if (out.empty()) return std::unexpected(std::string("No serial port on this till matches the filters."));
  return out;
}

Answer SerialService::remember(std::string_view origin, const PortInfo& port) {
  std::lock_guard lock(choices_mutex_);
  if (choices_[std::string(origin)].insert(port.id).second) {
    save_choices();
    log::info("serial", "port " + in_quotes(port.id) + " chosen for " + std::string(origin));
  }
  return port_json(port);
}

Answer SerialService::forget(std::string_view origin, const nlohmann::json& args) {
  const auto id = take_text(args, "id");
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(choices_mutex_);
  if (const auto kept = choices_.find(origin); kept != choices_.end() && kept->second.erase(*id)) save_choices();
  return nullptr;
}

Answer SerialService::open(std::string_view window, std::string_view origin, const nlohmann::json& args) {
  const auto id = take_text(args, "id");
  if (!id) return std::unexpected(id.error());
  const auto settings = take_line_settings(args);
  if (!settings) return std::unexpected(settings.error());
  const auto ports = allowed_ports(origin);
  const auto port = std::ranges::find(ports, *id, &PortInfo::id);
  if (port == ports.end()) {
    if ((rules_ || chosen(origin, *id)) && known_.contains(*id)) return std::unexpected("The serial port " + in_quotes(*id) + " is not connected.");
    const bool exists = std::ranges::any_of(list_(device_folder_), [&](const PortFacts& f) { return port_id(f) == *id; });
    if (exists) return std::unexpected("The serial port " + in_quotes(*id) + " is not allowed on this till.");
    return std::unexpected("There is no serial port " + in_quotes(*id) + ".");
  }
  known_[port->id] = *port;
  if (open_ids_.contains(*id)) return std::unexpected("The serial port " + in_quotes(*id) + " is already open.");
  auto device = Device::open(port->path, *id, *settings);
  if (!device) {
    log::warning("serial", "open of " + in_quotes(*id) + " at " + settings_line(*settings) + " refused: " + device.error());
    return std::unexpected(device.error());
  }
  auto open = std::make_shared<OpenPort>(*id, std::string(window), std::move(*device), settings->buffer_size);
  const Handle handle = handles_.add(window, open);
  open_ids_.insert(*id);
  std::weak_ptr<SerialService> weak = weak_from_this();
  open->reader = std::thread([weak, handle, post = host_.post, raw = open.get()] {
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
      const auto room = raw->stream.wait_for_room();
      if (room == 0) return;
      const auto got = raw->device->read(std::span(buffer.data(), std::min(room, buffer.size())), std::chrono::milliseconds(250));
      if (!got) {
        if (!raw->stream.ended())
          post([weak, handle] {
            if (const auto self = weak.lock()) self->device_gone(handle);
          });
        return;
      }
      if (*got && raw->stream.put(std::span(buffer.data(), *got)))
        post([weak, handle] {
          if (const auto self = weak.lock()) self->send_data(handle);
        });
    }
  });
  log::info("serial", "opened " + in_quotes(*id) + " at " + settings_line(*settings));
  return nlohmann::json{{"handle", handle}};
}

void SerialService::send_data(Handle handle) {
  const auto window = handles_.window_of(handle);
  auto port = handles_.find(window, handle);
  if (!port) return;
  const auto bytes = (*port)->stream.take_for_page();
  if (bytes.empty()) return;
  if (host_.emit) host_.emit("serial-data", {{"handle", handle}, {"data", encode_base64(bytes)}}, window);
}

Answer SerialService::acknowledge(std::string_view window, const nlohmann::json& args) {
  const auto handle = take_handle(args);
  if (!handle) return std::unexpected(handle.error());
  auto port = handles_.find(window, *handle);
  if (!port) return std::unexpected(port.error());
  const auto bytes = args.find("bytes");
  if (bytes == args.end() || !bytes->is_number_unsigned())
    return std::unexpected(std::string("The argument bytes must be the number of bytes the page has read."));
  if ((*port)->stream.acknowledge(bytes->get<std::size_t>())) send_data(*handle);
  return nullptr;
}

Answer SerialService::write(std::string_view window, const nlohmann::json& args) {
  const auto handle = take_handle(args);
  if (!handle) return std::unexpected(handle.error());
  auto port = handles_.find(window, *handle);
  if (!port) return std::unexpected(port.error());
  const auto data = take_text(args, "data");
  if (!data) return std::unexpected(data.error());
  const auto bytes = decode_base64(*data);
  if (!bytes) return std::unexpected(std::string("The argument data must be Base64."));
  if (auto written = (*port)->device->write(*bytes); !written) return std::unexpected(written.error());
  return nullptr;
}

Answer SerialService::set_signals(std::string_view window, const nlohmann::json& args) {
  const auto handle = take_handle(args);
  if (!handle) return std::unexpected(handle.error());
  auto port = handles_.find(window, *handle);
  if (!port) return std::unexpected(port.error());
  SignalChange change;
  for (const auto& [key, slot] : {std::pair{"data_terminal_ready", &change.data_terminal_ready},
                                  std::pair{"request_to_send", &change.request_to_send}, std::pair{"break", &change.break_signal}}) {
    const auto value = args.find(key);
    if (value == args.end() || value->is_null()) continue;
    if (!value->is_boolean()) return std::unexpected("The signal " + std::string(key) + " must be true or false.");
    *slot = value->get<bool>();
  }
  if (auto done = (*port)->device->set_signals(change); !done) return std::unexpected(done.error());
  return nullptr;
}

Answer SerialService::get_signals(std::string_view window, const nlohmann::json& args) {
  const auto handle = take_handle(args);
  if (!handle) return std::unexpected(handle.error());
  auto port = handles_.find(window, *handle);
  if (!port) return std::unexpected(port.error());
  const auto signals = (*port)->device->signals();
  if (!signals) return std::unexpected(signals.error());
  return nlohmann::json{{"clear_to_send", signals->clear_to_send},
                        {"data_set_ready", signals->data_set_ready},
                        {"data_carrier_detect", signals->data_carrier_detect},
                        {"ring_indicator", signals->ring_indicator}};
}

void SerialService::close_port(Handle, std::shared_ptr<OpenPort> port, std::string_view reason) {
  port->stop();
  open_ids_.erase(port->id);
  log::info("serial", "closed " + in_quotes(port->id) + " (" + std::string(reason) + ")");
}

Answer SerialService::close(std::string_view window, const nlohmann::json& args) {
  const auto handle = take_handle(args);
  if (!handle) return std::unexpected(handle.error());
  auto port = handles_.find(window, *handle);
  if (!port) return std::unexpected(port.error());
  if (auto taken = handles_.remove(*handle)) close_port(*handle, std::move(taken), "closed by the page");
  return nullptr;
}

void SerialService::device_gone(Handle handle) {
  const auto window = handles_.window_of(handle);
  auto port = handles_.remove(handle);
  if (!port) return;
  close_port(handle, port, "disconnected");
  if (host_.emit) host_.emit("serial-closed", {{"handle", handle}, {"reason", "disconnected"}}, window);
}

void SerialService::document_gone(std::string_view window) {
  for (auto& [handle, port] : handles_.document_gone(window)) close_port(handle, std::move(port), "its document went");
}

void SerialService::look_for_changes() {
  const auto present = allowed_ports(std::nullopt);
  std::set<std::string> ids;
  for (const auto& port : present) ids.insert(port.id);
  if (looked_) {
    for (const auto& id : present_)
      if (!ids.contains(id)) {
        log::info("serial", "port " + in_quotes(id) + " disconnected");
        for (const auto& [handle, port] : handles_.all())
          if (port->id == id) device_gone(handle);
        if (host_.emit) host_.emit("serial-disconnected", {{"id", id}}, {});
      }
    for (const auto& port : present)
      if (!present_.contains(port.id)) {
        known_[port.id] = port;
        log::info("serial", "port " + in_quotes(port.id) + " connected");
        if (host_.emit) host_.emit("serial-connected", {{"id", port.id}}, {});
      }
  }
  looked_ = true;
  present_ = std::move(ids);
}

Answer SerialService::scale_read(std::string_view window, const nlohmann::json& args) {
  const auto handle = take_handle(args);
  if (!handle) return std::unexpected(handle.error());
  auto found = handles_.find(window, *handle);
  if (!found) return std::unexpected(found.error());
  const auto name = take_text(args, "protocol");
  const auto protocol = name ? scale::protocol_named(*name) : std::nullopt;
  if (!protocol) return std::unexpected(std::string("The argument protocol must be \"toledo-8217\" or \"nci\"."));
  scale::Assumed assumed;
  if (const auto unit = args.find("unit"); unit != args.end() && !unit->is_null()) {
    const auto named = unit->is_string() ? scale::unit_named(unit->get<std::string>()) : std::nullopt;
    if (!named) return std::unexpected(std::string("The argument unit must be \"kg\", \"g\", \"lb\" or \"oz\"."));
    assumed.unit = *named;
  }
  assumed.decimals = scale::default_decimals(assumed.unit);
  if (const auto decimals = args.find("decimals"); decimals != args.end() && !decimals->is_null()) {
    if (!decimals->is_number_unsigned() || decimals->get<std::uint64_t>() > 6)
      return std::unexpected(std::string("The argument decimals must be a whole number from 0 to 6."));
    assumed.decimals = decimals->get<int>();
  }
  auto& port = **found;
  std::lock_guard one_at_a_time(port.scale_mutex);
  port.stream.hold();
  struct Release {
    ByteStream& stream;
    ~Release() { stream.release_hold(); }
  } release{port.stream};
  const auto request = scale::weight_request(*protocol);
  if (auto sent = port.device->write(std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size())); !sent)
    return std::unexpected(sent.error());
  std::vector<std::uint8_t> answer;
  const auto deadline = std::chrono::steady_clock::now() + scale_answer_time;
  for (;;) {
    const auto bytes = port.stream.take_held(deadline);
    if (!bytes) {
      if (port.stream.ended()) return std::unexpected("The serial port " + in_quotes(port.id) + " closed while the scale was read.");
      return std::unexpected("The scale on " + in_quotes(port.id) + " did not answer within 2 seconds.");
    }
    answer.insert(answer.end(), bytes->begin(), bytes->end());
    const auto decoded = scale::decode(*protocol, answer, assumed);
    if (const auto* reading = std::get_if<scale::Reading>(&decoded)) return scale::reading_json(*reading);
    if (const auto* fault = std::get_if<std::string>(&decoded)) return std::unexpected(*fault);
  }
}

}  // namespace quorvane::devices::serial
