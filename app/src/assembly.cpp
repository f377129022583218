#include "assembly.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "context.hpp"
#include "printing/commands.hpp"
#include "shell/fatal.hpp"
#include "shell/single_instance.hpp"
#include "startup.hpp"
#include "tray.hpp"
#include "update_flow.hpp"

namespace quorvane {
namespace {

constexpr const char* main_window = "main";
// The size is also spelled out in the failure message below; change both together.
constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

std::optional<shell::Answer> handle_command(const shell::CommandCall& call, const shell::App& app) {
  return printing::handle_command(call, [app] { return app.resource_dir(); });
}

}  // namespace

shell::Builder assemble() {
  shell::Builder builder;
  // The single-instance guard comes first, so a later launch hands over before anything else starts.
  builder.plugin(shell::single_instance_plugin(on_second_instance));
  auto updater = std::make_shared<std::shared_ptr<const update::Updater>>();
  builder.plugin(std::make_unique<UpdaterPlugin>(updater));
  builder.command_handler(handle_command);
  // Plug-ins are initialised while the application builds, so the updater is ready by setup time.
  builder.setup([updater](shell::App& app) { return setup(app, *updater); });
  return builder;
}

void show_main_window(shell::App& app) {
  auto window = app.webview_window(main_window);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

// The later launch's arguments are ignored; it only brings up the main window.
void on_second_instance(shell::App& app, std::vector<std::string>, std::string) { show_main_window(app); }

std::expected<void, std::string> setup(shell::App& app, std::shared_ptr<const update::Updater> updater) {
  UpdateRoutine update = [updater](shell::App run_app) { check_and_install_update(std::move(run_app), updater); };
  if (auto tray = create_tray(app, update); !tray) return tray;
  app.spawn(update);
  return {};
}

void run_program(std::vector<std::string> args) {
  shell::Builder builder = assemble();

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
  if (!started) shell::fatal("unable to create thread with 8MiB stack");
  if (!created || !*created) {
    std::fprintf(stderr, "the generated context failed during creation: %s\n",
                 created ? created->error().c_str() : "the thread ended abnormally");
    std::fflush(stderr);
    std::exit(101);
  }

  auto app = builder.build(std::move(**created), std::move(args));
  if (!app) shell::fatal("error while running the quorvane app: " + app.error());
  app->run();
}

}  // namespace quorvane
