#pragma once
// Taking one argument of a command out of a call's payload, with the texts the page receives.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "printing/print_job.hpp"
#include "shell/command_call.hpp"

namespace quorvane::printing {

// The string under `key`, unchanged (a view into the payload), or the full argument error text
// for `command`.
std::expected<std::string_view, std::string> take_string_argument(const shell::Payload& payload, std::string_view command,
                                                             std::string_view key);

// Which printer a call names: `printer` (the queue's name) or `printer_id` (the printer's stable
// id, resolved to a queue when the command runs). Giving both is refused.
std::expected<PrinterTarget, std::string> take_printer_target(const shell::Payload& payload, std::string_view command);

// The arguments of the newer commands, taken in the order the page API documents; the first
// argument that cannot be taken gives the whole answer.
std::expected<PrintJobArguments, std::string> take_print_job_arguments(const shell::Payload& payload);

// "printer" is optional: absent or null asks for every printer.
std::expected<std::optional<std::string_view>, std::string> take_printer_status_arguments(const shell::Payload& payload);

struct JobStatusArguments {
  PrinterTarget printer;
  std::uint32_t job = 0;
};
std::expected<JobStatusArguments, std::string> take_job_status_arguments(const shell::Payload& payload);

struct DeviceStatusArguments {
  PrinterTarget printer;
  DeviceProtocol protocol = DeviceProtocol::escpos;
};
// `protocol` is required: nothing is sent to a device the page has not said speaks it.
std::expected<DeviceStatusArguments, std::string> take_device_status_arguments(const shell::Payload& payload);

// How a value that is not a string is named in the "invalid type" reason ("null", "integer `5`", ...).
std::string describe_json_value(const nlohmann::json& value);

}  // namespace quorvane::printing
