#include "program/host_commands.hpp"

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

}  // namespace

std::vector<Command> host_commands() {
  std::vector<Command> out;
  out.push_back(printing_command("list_printers", [](Invocation& i) { return printing::list_printers_call(i.call); }));
  out.push_back(printing_command("print_raw", [](Invocation& i) { return printing::print_raw_call(i.call); }));
  out.push_back(printing_command("print_pdf", [](Invocation& i) {
    return printing::print_pdf_call(i.call, [app = i.app] { return app.resource_dir(); });
  }));
  out.push_back(printing_command("print_job", [](Invocation& i) {
    return printing::print_job_call(i.call, [app = i.app] { return app.resource_dir(); });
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
  app.events().watch_listeners("printers-changed", [printer_events](bool listening) { printer_events->set_listening(listening); });
}

}  // namespace quorvane
