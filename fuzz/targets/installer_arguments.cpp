// The installer command lines as a round trip: the program's own arguments, escaped by the NSIS and
// MSI rules and joined into the parameter text, must come back unchanged (as text, invalid UTF-8 as
// U+FFFD) when the receiving side splits them. The input is the arguments, separated by NUL bytes
// (a command line cannot carry a NUL).
//
// The reference splitter follows Microsoft's documented rules for splitting a command line
// (CommandLineToArgvW and the C runtime):
// - arguments are separated by spaces and tabs outside double quotes;
// - a double quote starts or ends a quoted part, which may sit inside an argument;
// - 2n backslashes before a double quote give n backslashes and the quote delimits; 2n+1 give n
//   backslashes and a literal quote; backslashes before anything else are literal;
// - inside a quoted part, two double quotes give one literal double quote;
// - a command line that ends inside a quoted part ends the last argument.
// The first argument (the program) is read up to the first blank or between quotes, with no escapes.
//
// MSI: msiexec reads the property LAUNCHAPPARGS="..." with "" standing for one double quote; the
// value is the command line tail the program is started with.
#include <string>
#include <vector>

#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "update/handoff/installer_arguments.hpp"

namespace {

using namespace quorvane::update::handoff;
using quorvane::fuzz::check;

struct Split {
  std::vector<std::string> arguments;
  std::vector<bool> starts_unquoted_slash;  // the argument's first character is a "/" outside quotes
};

Split split_command_line(std::string_view line) {
  Split out;
  std::size_t i = 0;
  // The program name.
  if (i < line.size() && line[i] == '"') {
    const auto close = line.find('"', i + 1);
    i = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string argument;
    bool quoted = false;
    out.starts_unquoted_slash.push_back(line[i] == '/');
    while (i < line.size()) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          argument.append(n / 2, '\\');
          if (n % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      argument += c;
      ++i;
    }
    out.arguments.push_back(std::move(argument));
  }
  return out;
}

// The value of NAME="..." at the end of an msiexec parameter text, "" read as one quote; nothing
// when the quoted value does not run to the end of the text.
std::optional<std::string> msi_property(std::string_view text, std::string_view name) {
  const std::string opening = " " + std::string(name) + "=\"";
  const auto at = text.find(opening);
  if (at == std::string_view::npos) return std::nullopt;
  std::string value;
  for (std::size_t i = at + opening.size(); i < text.size(); ++i) {
    if (text[i] != '"') {
      value += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      value += '"';
      ++i;
    } else {
      return i + 1 == text.size() ? std::optional(value) : std::nullopt;
    }
  }
  return std::nullopt;
}

std::string as_text(std::string_view argument) {
  return quorvane::utf16_to_utf8(quorvane::utf8_to_utf16(argument));
}

// The MSI rule cannot carry every argument: it leaves an argument with a tab (and no space or
// quote) unquoted, leaves the part before "=" of a "-key=value" argument unquoted, and does not
// double backslashes before a quote. Those arguments are left out of the MSI round trip.
bool msi_rule_carries(std::string_view argument) {
  const bool quoted = argument.find_first_of(" \"") != std::string_view::npos;
  if (!quoted) return argument.find('\t') == std::string_view::npos;
  const auto equals = argument.find('=');
  if (argument.starts_with('-') && equals != std::string_view::npos &&
      argument.substr(0, equals).find_first_of(" \t\"") != std::string_view::npos)
    return false;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] != '\\') continue;
    std::size_t j = i;
    while (j < argument.size() && argument[j] == '\\') ++j;
    if (j == argument.size() || argument[j] == '"') return false;
    i = j;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto program = quorvane::fuzz::split(std::string_view(reinterpret_cast<const char*>(data), size), '\0');
  std::vector<std::string> expected;
  for (const auto& argument : program) expected.push_back(as_text(argument));

  // NSIS: the setup program's own switches, then the arguments, and none of them reads as a switch.
  const WindowsInstallSettings settings{InstallMode::passive, {}};
  const std::string nsis = "setup.exe " + join_arguments(nsis_arguments(settings, program));
  const auto split = split_command_line(nsis);
  check(split.arguments.size() == expected.size() + 4, "NSIS: another number of arguments in", nsis);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    check(split.arguments[i + 4] == expected[i], "NSIS: an argument changed in", nsis);
    check(!split.starts_unquoted_slash[i + 4], "NSIS: an argument reads as a switch in", nsis);
  }

  // MSI: msiexec's property, then the program's command line.
  const std::string msi = "msiexec.exe " + join_arguments(msi_arguments(R"(C:\Temp\q.msi)", settings, program));
  const auto value = msi_property(msi, "LAUNCHAPPARGS");
  check(value.has_value(), "MSI: LAUNCHAPPARGS is not one property value at the end of", msi);
  bool carried = true;
  for (const auto& argument : expected) carried = carried && msi_rule_carries(argument);
  if (carried) {
    const auto launched = split_command_line("quorvane.exe " + *value);
    check(launched.arguments == expected, "MSI: the program is started with other arguments:", msi);
  }
  return 0;
}
