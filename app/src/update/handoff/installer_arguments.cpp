#include "update/handoff/installer_arguments.hpp"

#include "common/command_line.hpp"

#include "common/text.hpp"

namespace quorvane::update::handoff {
namespace {

// Arguments reach us as UTF-8 that may hold invalid sequences; the installer sees them as UTF-16.
std::string as_text(std::string_view argument) { return utf16_to_utf8(utf8_to_utf16(argument)); }

bool contains_any(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

}  // namespace

std::string nsis_escape(std::string_view raw) {
  // NSIS setup programs split their command line by the same rules as CommandLineToArgvW; a "/"
  // is quoted too, so that no argument passed on reads as one of the installer's own switches.
  return quote_command_line_argument(as_text(raw), " \t/");
}

std::string msi_escape(std::string_view raw) {
  const std::string argument = as_text(raw);
  if (argument.empty()) return R"("""")";
  if (!contains_any(argument, " \"")) return argument;
  std::string quoted;
  for (const char c : argument) {
    if (c == '"') {
      quoted += R"("""")";
    } else {
      quoted.push_back(c);
    }
  }
  if (const auto equals = quoted.find('='); quoted.starts_with('-') && equals != std::string::npos) {
    return quoted.substr(0, equals) + R"(="")" + quoted.substr(equals + 1) + R"("")";
  }
  return R"("")" + quoted + R"("")";
}

std::vector<std::string> nsis_arguments(const WindowsInstallSettings& settings,
                                        std::span<const std::string> program_arguments) {
  std::vector<std::string> out;
  switch (settings.install_mode) {
    case InstallMode::basic_ui:
      break;
    case InstallMode::quiet:
      out = {"/S", "/R"};
      break;
    case InstallMode::passive:
      out = {"/P", "/R"};
      break;
  }
  if (!settings.start_program && out.size() == 2) out.pop_back();
  out.emplace_back("/UPDATE");
  out.emplace_back("/ARGS");
  for (const auto& argument : program_arguments) out.push_back(nsis_escape(argument));
  out.insert(out.end(), settings.installer_args.begin(), settings.installer_args.end());
  return out;
}

std::vector<std::string> msi_arguments(std::string_view installer_path, const WindowsInstallSettings& settings,
                                       std::span<const std::string> program_arguments) {
  std::vector<std::string> out{"/i"};
  out.push_back(contains_any(installer_path, " \t") ? "\"" + std::string(installer_path) + "\""
                                                    : std::string(installer_path));
  switch (settings.install_mode) {
    case InstallMode::basic_ui:
      out.emplace_back("/qb+");
      break;
    case InstallMode::quiet:
      out.emplace_back("/quiet");
      break;
    case InstallMode::passive:
      out.emplace_back("/passive");
      break;
  }
  out.emplace_back("/promptrestart");
  out.insert(out.end(), settings.installer_args.begin(), settings.installer_args.end());
  out.emplace_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> escaped;
  for (const auto& argument : program_arguments) escaped.push_back(msi_escape(argument));
  out.push_back("LAUNCHAPPARGS=\"" + join_arguments(escaped) + "\"");
  return out;
}

std::string join_arguments(std::span<const std::string> arguments) {
  std::string out;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += arguments[i];
  }
  return out;
}

std::string msiexec_path(const std::optional<std::string>& system_root) {
  // An empty value names no folder; the search path finds msiexec as well as it would for no value.
  if (system_root && !system_root->empty()) return *system_root + "\\System32\\msiexec.exe";
  return "msiexec.exe";
}

}  // namespace quorvane::update::handoff
