#pragma once
// The host commands this program adds to the shell's own: the printing bridge.
#include <vector>

#include "devices/net/service.hpp"
#include "devices/serial/service.hpp"
#include "shell/commands.hpp"
#include "shell/shell.hpp"

namespace quorvane {

std::vector<shell::Command> host_commands();

// The serial ports and scales of the counter, answered by `serial`.
std::vector<shell::Command> serial_commands(std::shared_ptr<devices::serial::SerialService> serial);
// Connects the serial service to the running shell: events to the pages, the end of a document,
// and the look for ports that came or went every two seconds.
void start_serial(shell::App& app, std::shared_ptr<devices::serial::SerialService> serial);

// The network devices of the shop's LAN, answered by `net`.
std::vector<shell::Command> net_commands(std::shared_ptr<devices::net::NetService> net);
// Connects the network service to the running shell: events to the pages and the end of a document.
void start_net(shell::App& app, std::shared_ptr<devices::net::NetService> net);

// Sends "printers-changed" with every printer's record to the pages while one listens.
void send_printer_events(shell::App& app);

}  // namespace quorvane
