#include "program/assembly.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "common/data_folder.hpp"
#include "common/end_process.hpp"
#include "common/fatal.hpp"
#include "common/log.hpp"
#include "context.hpp"
#include "journal/limits.hpp"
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

}  // namespace

shell::Builder assemble(std::shared_ptr<UpdateService> updates, std::shared_ptr<JournalService> journal,
                        std::shared_ptr<devices::serial::SerialService> serial) {
  shell::Builder builder;
  // The guard comes first, so a later launch hands over before anything else starts.
  builder.plugin(shell::single_instance_plugin(on_second_instance));
  builder.commands(host_commands());
  builder.commands(update_commands(updates));
  if (journal) builder.commands(journal->commands());
  builder.commands(serial_commands(serial));
  builder.setup([updates, journal, serial](shell::App& app) { return setup(app, updates, journal, serial); });
  return builder;
}

void on_second_instance(shell::App& app, std::vector<std::string>, std::string) { show_main_window(app); }

std::expected<void, std::string> setup(shell::App& app, std::shared_ptr<UpdateService> updates,
                                       std::shared_ptr<JournalService> journal,
                                       std::shared_ptr<devices::serial::SerialService> serial) {
  UpdateRoutine update = [updates](shell::App run_app) { updates->run(std::move(run_app), RunKind::asked); };
  // The main window and its web view are being made now.
  apply_test_fault(app.context().config.version, "webview");
  if (auto tray = create_tray(app, update); !tray) return tray;
  send_printer_events(app);
  if (journal) journal->start(app);
  if (serial) start_serial(app, serial);
  if (updates) updates->start(app);
  return {};
}

void run_program(std::vector<std::string> args) {
  Context context = create_context_or_exit();
  const auto data_folder = quorvane::data_folder(context.config.identifier);
  log::open(data_folder);
  log::info("start", "quorvane " + context.config.version + " starting");
  const auto policies = apply_machine_policies(context.config);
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
  // An update's hand-off never cuts an append in half.
  updates->set_before_hand_off([journal] { journal->wait_for_appends(JournalService::hand_off_wait); });
  auto serial = std::make_shared<devices::serial::SerialService>(
      serial_port_rules(policies), devices::serial::serial_device_folder(), data_folder / "serial-ports.json");

  const std::string version = context.config.version;
  auto backend = shell::make_backend(context);
  auto app = assemble(updates, journal, serial).build(std::move(context), std::move(args), std::move(backend));
  if (!app) fatal("error while running the quorvane app: " + app.error());
  // Past the single-instance guard: this start is the one that runs.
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
