/*
 * Collects what a diagnostics bundle needs from this machine and hands it to write_bundle.
 * gather_facts asks for the printers' status and the system description and puts them beside the
 * policies and the journal counts its caller passes in. write_diagnostics is the route for a
 * caller with only a Config: it loads the policies itself and puts a note where the counts would
 * be.
 */
#include "insight/diagnostics/gather.hpp"

#include <chrono>
#include <cstdio>

#include "common/data_folder.hpp"
#include "insight/crash/handler.hpp"
#include "printing/commands.hpp"

namespace quorvane::insight::diagnostics {
namespace {

// The window's ends are minutes counted from midnight: 1320 and 300 give "22:00-05:00".
std::string window_text(const config::InstallWindow& window) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d-%02d:%02d", window.start_minute / 60, window.start_minute % 60,
                window.end_minute / 60, window.end_minute % 60);
  return text;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Switches are written as 1 or 0, not true or false; with no policy set the result is an empty
// object, not null.
nlohmann::json policies_json(const config::Policies& p) {
  auto out = nlohmann::json::object();
  if (p.updates_enabled) out["UpdatesEnabled"] = *p.updates_enabled ? 1 : 0;
  if (p.update_check_minutes) out["UpdateCheckMinutes"] = *p.update_check_minutes;
  if (p.update_install_window) out["UpdateInstallWindow"] = window_text(*p.update_install_window);
  if (p.update_endpoint) out["UpdateEndpoint"] = *p.update_endpoint;
  if (p.start_at_logon) out["StartAtLogon"] = *p.start_at_logon ? 1 : 0;
  if (p.journal_capacity_mib) out["JournalCapacityMiB"] = *p.journal_capacity_mib;
  if (p.serial_ports) out["SerialPorts"] = *p.serial_ports;
  return out;
}

BundleFacts gather_facts(const std::filesystem::path& data_folder, std::string version,
                         const config::Policies& policies, nlohmann::json journal) {
  auto printers = printing::printer_status(std::nullopt);
  // A failed printer query becomes an {"error": text} value, so the other facts still reach the
  // bundle.
  return BundleFacts{data_folder,
                     std::move(version),
                     crash::os_description(),
                     policies_json(policies),
                     printers ? *printers : nlohmann::json{{"error", printers.error()}},
                     std::move(journal)};
}

std::expected<std::vector<std::string>, std::string> write_diagnostics(const std::filesystem::path& file,
                                                                       const config::Config& config) {
  const auto reading = config::load_policies({config.download_host, config.vendor_domain});
  auto facts = gather_facts(data_folder(config.identifier), config.version, reading.policies,
                            {{"not_read", "the journal's counts are read by the running program"}});
  return write_bundle(file, facts, unix_now());
}

}  // namespace quorvane::insight::diagnostics
