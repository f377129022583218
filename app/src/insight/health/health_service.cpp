/*
 * Decides at start-up whether health reports run, and wires them up if so. Policy, endpoint and
 * install id are checked in turn, and the first that fails ends in a null result, with no thread
 * started and no sink installed. Otherwise the reporter is built, connected to the program-wide
 * notes and started, and the caller shares its ownership.
 */
#include "insight/health/health_service.hpp"

#include "common/log.hpp"
#include "insight/health/resource.hpp"
#include "insight/health/sender.hpp"
#include "update/client/install_id.hpp"

namespace quorvane::health {

std::shared_ptr<HealthReporter> start_health_reports(const config::Config& config, const config::Policies& policies,
                                                     std::vector<std::string> ignored,
                                                     const std::filesystem::path& data_folder) {
  constexpr std::string_view area = "health";
  // A policy that is not set counts as off, and this exit logs nothing.
  if (!policies.health_reports.value_or(false)) return nullptr;
  if (!policies.health_endpoint) {
    log::info(area, "HealthReports is 1 but no usable HealthEndpoint is set: no health report is sent");
    return nullptr;
  }
  const auto destination = destination_of(*policies.health_endpoint);
  if (!destination) {
    log::warning(area, "the health endpoint cannot be used: " + destination.error());
    return nullptr;
  }
  const auto install_id = update::load_or_create_install_id(data_folder);
  if (!install_id) {
    // Without a kept id the instance id would change at every start and pass for a new till.
    log::warning(area, "no health report is sent: " + install_id.error());
    return nullptr;
  }
  auto reporter = std::make_shared<HealthReporter>(ReporterSetup{
      .data_folder = data_folder,
      .destination = *destination,
      .resource = make_resource(config.version, instance_id(*install_id, destination->host())),
      .timing = health_timing(),
      .version = config.version,
      .policy_notes = std::move(ignored),
      .send = https_sender(config.version),
  });
  // The sink lives in a static until it is replaced, so a shared pointer there would keep the
  // reporter and its thread alive after the caller let go. Once the reporter is gone, notes are
  // simply ignored.
  std::weak_ptr<HealthReporter> weak = reporter;
  set_note_sink([weak](const Note& note) {
    if (const auto r = weak.lock()) r->note(note);
  });
  reporter->start();
  log::info(area, "health reports go to " + destination->logs.host + " (" + destination->logs.text() + " and " +
                      destination->metrics.text() + ")");
  return reporter;
}

}  // namespace quorvane::health
