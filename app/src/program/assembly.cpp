#include "program/assembly.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "common/data_folder.hpp"
#include "common/end_process.hpp"
#include "common/fatal.hpp"
#include "common/log.hpp"
#include "config/build_settings.hpp"
#include "context.hpp"
#include "insight/crash/test_crash.hpp"
#include "insight/diagnostics/bundle.hpp"
#include "insight/diagnostics/gather.hpp"
#include "insight/health/catalogue.hpp"
#include "insight/health/health_service.hpp"
#include "insight/health/metrics.hpp"
#include "journal/limits.hpp"
#include "program/crash_reports.hpp"
#include "program/developer.hpp"
#include "program/host_commands.hpp"
#include "program/machine_policy.hpp"
#include "program/main_window.hpp"
#include "shell/backend.hpp"
#include "shell/single_instance.hpp"
#include "program/startup.hpp"
#include "program/tray.hpp"
#include "update_service/update_commands.hpp"
#include "update_service/update_service.hpp"
#include "update_service/trial_run.hpp"

namespace quorvane {
namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// The built-in context, made on a thread with a larger stack than the main thread's.
Context create_context_or_exit() {
  std::optional<std::expected<Context, std::string>> created;
  const bool started = run_on_thread_with_stack(context_stack_bytes, [&created] {
    try {
      created = create_context();
    } catch (const std::exception& e) {
      created = std::unexpected(std::string(e.what()));
    } catch (...) {
      created = std::unexpected(std::string("unknown failure"));
    }
  });
  if (!started) fatal("unable to create thread with 8MiB stack");
  if (!created || !*created) {
    exit_with(101, "the generated context failed during creation: " +
                       (created ? created->error() : std::string("the thread ended abnormally")));
  }
  return std::move(**created);
}

std::shared_ptr<const update::Updater> updater_or_exit(const config::Config& config,
                                                       const config::Policies& policies) {
  const auto settings = config.plugins.find("updater");
  if (settings == config.plugins.end()) fatal("error while running the quorvane app: the updater has no settings");
  auto updater =
      update::set_up(updater_settings_under(settings->second, policies), config.version, config.product_name);
  if (!updater) fatal("error while running the quorvane app: updater: " + updater.error());
  return std::make_shared<const update::Updater>(std::move(*updater));
}

// The SerialPorts policy as port rules; an entry that is not a rule is logged and left out.
std::optional<std::vector<devices::serial::PortRule>> serial_port_rules(const config::Policies& policies) {
  if (!policies.serial_ports) return std::nullopt;
  std::vector<devices::serial::PortRule> rules;
  for (const auto& entry : *policies.serial_ports) {
    auto rule = devices::serial::parse_port_rule(entry);
    if (rule) rules.push_back(std::move(*rule));
    else log::warning("policy", "policy SerialPorts: entry ignored: " + rule.error());
  }
  return rules;
}

// The bundle "Save diagnostics…" writes, with what the running program knows.
DiagnosticsWriter diagnostics_writer(std::shared_ptr<const ProgramFacts> facts, std::shared_ptr<JournalService> journal) {
  if (!facts) return {};
  return [facts, journal](const std::filesystem::path& file) -> std::expected<void, std::string> {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto counts = journal ? journal->counts() : nlohmann::json{{"unavailable", "no journal in this program"}};
    const auto bundle = insight::diagnostics::gather_facts(facts->data_folder, facts->version, facts->policies,
                                                           std::move(counts));
    auto written = insight::diagnostics::write_bundle(file, bundle, now);
    if (!written) return std::unexpected(written.error());
    return {};
  };
}

// The network devices pages may reach: the NetworkDevices policy's list, else the build's.
std::vector<devices::net::DeviceRule> network_device_rules(const config::Config& config, const config::Policies& policies) {
  std::vector<std::string> ignored;
  auto rules = devices::net::device_rules(policies.network_devices.value_or(config.network_devices), ignored);
  const std::string source = policies.network_devices ? "policy NetworkDevices" : "networkDevices of the build";
  for (const auto& why : ignored) log::warning("policy", source + ": entry ignored: " + why);
  log::info("net", source + ": " + std::to_string(rules.size()) + " network device entries");
  return rules;
}

// What the web view's permission requests are answered with.
shell::PermissionSettings permission_settings(const config::Config& config, const config::Policies& policies,
                                              bool network_devices) {
  shell::PermissionSettings out{config.app_host, config.vendor_domain, {}, network_devices};
  for (const auto& name : policies.granted_permissions.value_or(std::vector<std::string>{})) {
    if (const auto kind = shell::grantable_permission_named(name)) out.granted.push_back(*kind);
    else log::warning("policy", "policy GrantedPermissions: entry \"" + name + "\" ignored: no such permission");
  }
  return out;
}

}  // namespace

shell::Builder assemble(std::shared_ptr<UpdateService> updates, std::shared_ptr<JournalService> journal,
                        std::shared_ptr<devices::serial::SerialService> serial,
                        std::shared_ptr<devices::net::NetService> net,
                        std::shared_ptr<const ProgramFacts> facts) {
  shell::Builder builder;
  // The guard comes first, so a later launch hands over before anything else starts.
  builder.plugin(shell::single_instance_plugin(on_second_instance));
  builder.commands(host_commands());
  builder.commands(update_commands(updates));
  if (journal) builder.commands(journal->commands());
  builder.commands(serial_commands(serial));
  if (net) builder.commands(net_commands(net));
  builder.setup([updates, journal, serial, net, facts](shell::App& app) {
    return setup(app, updates, journal, serial, net, facts);
  });
  return builder;
}

void on_second_instance(shell::App& app, std::vector<std::string>, std::string) { show_main_window(app); }

std::expected<void, std::string> setup(shell::App& app, std::shared_ptr<UpdateService> updates,
                                       std::shared_ptr<JournalService> journal,
                                       std::shared_ptr<devices::serial::SerialService> serial,
                                       std::shared_ptr<devices::net::NetService> net,
                                       std::shared_ptr<const ProgramFacts> facts) {
  UpdateRoutine update = [updates](shell::App run_app) { updates->run(std::move(run_app), RunKind::asked); };
  // The main window and its web view are being made now.
  apply_test_fault(app.context().config.version, "webview");
  if (auto tray = create_tray(app, update, diagnostics_writer(facts, journal)); !tray) return tray;
  send_printer_events(app);
  if (journal) journal->start(app);
  if (serial) start_serial(app, serial);
  if (net) start_net(app, net);
  if (updates) updates->start(app);
  if (facts) watch_crashes(app, facts->last_crash, facts->data_folder, facts->version);
  insight::crash::apply_test_crash();
  return {};
}

void run_program(std::vector<std::string> args) {
  Context context = create_context_or_exit();
  const auto data_folder = quorvane::data_folder(context.config.identifier);
  log::open(data_folder);
  log::info("start", "quorvane " + context.config.version + " starting");
  auto last_crash = start_crash_reports(data_folder, context.config.version);
  take_app_url(context, args, config::build_settings::developer);
  std::vector<std::string> ignored_policies;
  const auto policies = apply_machine_policies(context.config, &ignored_policies);
  context.till = till_settings(policies);
  auto updater = updater_or_exit(context.config, policies);
  const auto executable = update::current_executable_path();
  const auto mode = update_mode(policies, update::this_platform().bundle_type,
                                executable && installed_per_machine(*executable));
  auto updates =
      std::make_shared<UpdateService>(updater, data_folder,
                                      timing_under(update_timing(updater->settings()), policies), mode,
                                      policies.managed() || mode == UpdateMode::check_only);

  const auto capacity_mib =
      static_cast<std::uint64_t>(policies.journal_capacity_mib.value_or(journal::default_capacity_mib));
  auto journal = JournalService::open(data_folder, capacity_mib * 1024 * 1024);
  health::metrics().watch_level(health::metric::update_state, [weak = std::weak_ptr(updates)] {
    const auto self = weak.lock();
    const auto status = self ? self->status() : shell::Answer(std::unexpected(""));
    if (!status || !status->contains("state")) return std::vector<health::Reading>{};
    return std::vector<health::Reading>{{{{}, "state", status->at("state").get<std::string>()}, 1}};
  });
  // An update's hand-off never cuts an append in half.
  updates->set_before_hand_off([journal] { journal->wait_for_appends(JournalService::hand_off_wait); });
  auto serial = std::make_shared<devices::serial::SerialService>(
      serial_port_rules(policies), devices::serial::serial_device_folder(), data_folder / "serial-ports.json");

  const std::string version = context.config.version;
  auto backend = shell::make_backend(context);
  const auto config = context.config;
  auto facts = std::make_shared<const ProgramFacts>(ProgramFacts{data_folder, version, std::move(last_crash), policies});
  auto net = std::make_shared<devices::net::NetService>(network_device_rules(context.config, policies));
  auto builder = assemble(updates, journal, serial, net, facts);
  builder.permissions(permission_settings(context.config, policies, !net->rules().empty()));
  auto app = builder.build(std::move(context), std::move(args), std::move(backend));
  if (!app) fatal("error while running the quorvane app: " + app.error());
  // Past the single-instance guard: this start is the one that runs, and the one that reports.
  const auto reports = health::start_health_reports(config, policies, std::move(ignored_policies), data_folder);
  const auto trial = TrialRun::begin(data_folder, version);
  if (trial) {
    app->on_main_document_shown([trial, origin = app->local_origin()](std::string_view label, std::string_view address) {
      if (label == main_window_label) trial->page_shown(page_counts_for_health(address, origin));
    });
  }
  apply_test_fault(version, "start");
  const int code = app->run_loop();
  if (trial) trial->orderly_end();
  // Quitting (the tray or the window) with an update ready installs it instead of a plain exit.
  updates->hand_off_at_quit(*app);
  app->cleanup_before_exit();
  // Update runs and page calls may still be running on worker threads; nothing waits for them.
  end_process(code);
}

}  // namespace quorvane
