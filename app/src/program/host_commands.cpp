#include "program/host_commands.hpp"

#include <future>

#include "printing/commands.hpp"
#include "printing/printer_events.hpp"
#include "shell/events.hpp"
#include "shell/shell.hpp"

namespace quorvane {
namespace {

using shell::Command;
using shell::Invocation;

// Printing may hold its thread for the whole job, so it never runs on the event loop. A failure's
// log line names the printer the page chose, never what was to be printed.
Command printing_command(std::string name, std::function<shell::Answer(Invocation&)> run) {
  return Command{std::move(name), "allow-printing", Command::Runs::on_worker, [run = std::move(run)](Invocation& i) {
                   if (const auto* args = std::get_if<nlohmann::json>(&i.call.payload); args && args->is_object()) {
                     if (const auto printer = args->find("printer"); printer != args->end() && printer->is_string()) {
                       i.detail = "printer \"" + printer->get<std::string>() + "\"";
                     }
                     if (const auto id = args->find("printer_id"); id != args->end() && id->is_string()) {
                       i.detail = "printer id \"" + id->get<std::string>() + "\"";
                     }
                   }
                   return run(i);
                 }};
}

using SerialCall = shell::Answer (devices::serial::SerialService::*)(std::string_view, const nlohmann::json&);

// A serial command: the calling window owns what it opens. Opening, closing and the signals are
// quick and keep their order on the event loop; writes and scale readings may wait on the device.
Command serial_command(std::string name, Command::Runs runs, std::shared_ptr<devices::serial::SerialService> serial,
                       SerialCall call) {
  return Command{std::move(name), "allow-serial", runs, [serial = std::move(serial), call](Invocation& i) -> shell::Answer {
                   static const nlohmann::json no_arguments = nlohmann::json::object();
                   const auto* args = std::get_if<nlohmann::json>(&i.call.payload);
                   return ((*serial).*call)(i.window_label, args ? *args : no_arguments);
                 }};
}

}  // namespace

std::vector<Command> serial_commands(std::shared_ptr<devices::serial::SerialService> serial) {
  using devices::serial::SerialService;
  const auto args_of = [](Invocation& i) -> const nlohmann::json& {
    static const nlohmann::json no_arguments = nlohmann::json::object();
    const auto* args = std::get_if<nlohmann::json>(&i.call.payload);
    return args ? *args : no_arguments;
  };
  std::vector<Command> out;
  out.push_back(Command{"serial_ports", "allow-serial", Command::Runs::on_loop,
                        [serial](Invocation& i) { return serial->ports(i.origin); }});
  // Without the policy a person at the till chooses; the call waits for them on a worker.
  out.push_back(Command{"serial_request", "allow-serial", Command::Runs::on_worker, [serial, args_of](Invocation& i) -> shell::Answer {
                          const auto& args = args_of(i);
                          if (!serial->chooses()) return serial->request(i.origin, args);
                          auto candidates = serial->candidates(args);
                          if (!candidates) return std::unexpected(candidates.error());
                          std::vector<std::string> items;
                          for (const auto& port : *candidates) {
                            const auto product = port.usb && !port.usb->product.empty() ? port.usb->product + " — " : "";
                            items.push_back(product + port.id + " (" + port.path + ")");
                          }
                          auto picked = std::make_shared<std::promise<std::optional<std::size_t>>>();
                          auto answer = picked->get_future();
                          i.app.post([app = i.app, window = std::string(i.window_label), origin = i.origin, items, picked] {
                            app.choose(window, "Choose a serial port for " + origin, items,
                                       [picked](std::optional<std::size_t> index) { picked->set_value(index); });
                          });
                          if (answer.wait_for(std::chrono::minutes(5)) != std::future_status::ready)
                            return std::unexpected(std::string("No serial port was chosen."));
                          const auto index = answer.get();
                          if (!index || *index >= candidates->size()) return std::unexpected(std::string("No serial port was chosen."));
                          return serial->remember(i.origin, (*candidates)[*index]);
                        }});
  out.push_back(Command{"serial_forget", "allow-serial", Command::Runs::on_loop,
                        [serial, args_of](Invocation& i) { return serial->forget(i.origin, args_of(i)); }});
  out.push_back(Command{"serial_open", "allow-serial", Command::Runs::on_loop, [serial, args_of](Invocation& i) {
                          const auto& args = args_of(i);
                          if (const auto id = args.find("id"); args.is_object() && id != args.end() && id->is_string())
                            i.detail = "serial port \"" + id->get<std::string>() + "\"";
                          return serial->open(i.window_label, i.origin, args);
                        }});
  out.push_back(serial_command("serial_write", Command::Runs::on_worker, serial, &SerialService::write));
  out.push_back(serial_command("serial_ack", Command::Runs::on_loop, serial, &SerialService::acknowledge));
  out.push_back(serial_command("serial_signals", Command::Runs::on_loop, serial, &SerialService::set_signals));
  out.push_back(serial_command("serial_get_signals", Command::Runs::on_loop, serial, &SerialService::get_signals));
  out.push_back(serial_command("serial_close", Command::Runs::on_loop, serial, &SerialService::close));
  out.push_back(serial_command("scale_read", Command::Runs::on_worker, serial, &SerialService::scale_read));
  return out;
}

namespace {
void look_for_serial_changes(shell::App::Weak weak, std::weak_ptr<devices::serial::SerialService> serial) {
  const auto app = weak.lock();
  const auto service = serial.lock();
  if (!app || !service) return;
  service->look_for_changes();
  app->post_after(devices::serial::port_poll_interval, [weak, serial] { look_for_serial_changes(weak, serial); });
}
}  // namespace

void start_serial(shell::App& app, std::shared_ptr<devices::serial::SerialService> serial) {
  serial->attach(devices::serial::ServiceHost{
      [weak = app.weak()](std::function<void()> work) {
        if (const auto app = weak.lock()) app->post(std::move(work));
      },
      [weak = app.weak()](std::string_view event, const nlohmann::json& payload, std::string_view window) {
        if (const auto app = weak.lock()) app->emit(event, payload, window);
      }});
  app.on_document_gone([serial](std::string_view window) { serial->document_gone(window); });
  serial->watch_system();
  look_for_serial_changes(app.weak(), serial);
}

std::vector<Command> net_commands(std::shared_ptr<devices::net::NetService> net) {
  using Call = shell::Answer (devices::net::NetService::*)(std::string_view, const nlohmann::json&);
  // Connecting and sending may wait on the device; acknowledging and closing keep their order on the loop.
  const auto command = [net](std::string name, Command::Runs runs, Call call) {
    return Command{std::move(name), "allow-network-devices", runs, [net, call](Invocation& i) -> shell::Answer {
                     static const nlohmann::json no_arguments = nlohmann::json::object();
                     const auto* args = std::get_if<nlohmann::json>(&i.call.payload);
                     return ((*net).*call)(i.window_label, args ? *args : no_arguments);
                   }};
  };
  using devices::net::NetService;
  return {command("net_connect", Command::Runs::on_worker, &NetService::connect),
          command("net_send", Command::Runs::on_worker, &NetService::send),
          command("net_ack", Command::Runs::on_loop, &NetService::acknowledge),
          command("net_close", Command::Runs::on_loop, &NetService::close)};
}

void start_net(shell::App& app, std::shared_ptr<devices::net::NetService> net) {
  net->attach(devices::net::NetHost{
      [weak = app.weak()](std::function<void()> work) {
        if (const auto app = weak.lock()) app->post(std::move(work));
      },
      [weak = app.weak()](std::string_view event, const nlohmann::json& payload, std::string_view window) {
        if (const auto app = weak.lock()) app->emit(event, payload, window);
      }});
  app.on_document_gone([net](std::string_view window) { net->document_gone(window); });
}

std::vector<Command> host_commands() {
  std::vector<Command> out;
  out.push_back(printing_command("list_printers", [](Invocation& i) { return printing::list_printers_call(i.call); }));
  out.push_back(printing_command("print_raw", [](Invocation& i) { return printing::print_raw_call(i.call); }));
  out.push_back(printing_command("print_pdf", [](Invocation& i) {
    return printing::print_pdf_call(i.call, [app = i.app] { return app.resource_dir(); });
  }));
  out.push_back(printing_command("print_job", [](Invocation& i) {
    return printing::print_job_call(
        i.call, [app = i.app] { return app.resource_dir(); },
        [app = i.app](std::string_view html, int width, int max_height) {
          return app.render_html(std::string(html), width, max_height);
        });
  }));
  out.push_back(printing_command("printer_status", [](Invocation& i) { return printing::printer_status_call(i.call); }));
  out.push_back(printing_command("job_status", [](Invocation& i) { return printing::job_status_call(i.call); }));
  out.push_back(printing_command("device_status", [](Invocation& i) { return printing::device_status_call(i.call); }));
  return out;
}

void send_printer_events(shell::App& app) {
  auto printer_events = std::make_shared<printing::PrinterEvents>(
      [weak = app.weak()](nlohmann::json payload) {
        if (const auto app = weak.lock()) app->emit("printers-changed", payload);
      },
      []() -> std::optional<nlohmann::json> {
        auto records = printing::printer_status(std::nullopt);
        if (!records) return std::nullopt;
        return std::move(*records);
      },
      printing::system_change_source);
  app.events().set_producer_switch("printers-changed", [printer_events](bool listening) { printer_events->set_listening(listening); });
}

}  // namespace quorvane
