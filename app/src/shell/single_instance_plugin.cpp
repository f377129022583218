/*
 * Asks for the guard while the application builds and then takes one of three paths: end the
 * process after a hand-over, hold the listener as the running instance, or go on without a guard.
 * A later launch reaches the lambda on any thread, and is posted to the application before the
 * caller's callback sees it.
 */
#include <filesystem>
#include <system_error>

#include "common/end_process.hpp"
#include "common/log.hpp"
#include "shell/single_instance.hpp"

namespace quorvane::shell {
namespace {

class SingleInstance final : public Plugin {
 public:
  explicit SingleInstance(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

  std::string_view name() const override { return "single-instance"; }

  std::expected<void, std::string> initialize(App& app) override {
    std::error_code ec;
    // With an error code, a failed lookup gives an empty path instead of an exception, so the
    // launch still goes ahead.
    single_instance::Launch self{app.args(), std::filesystem::current_path(ec).string()};
    auto acquired = single_instance::acquire(
        app.context().config.identifier, self, [weak = app.weak(), callback = callback_](single_instance::Launch launch) {
          // The listener holds the application weakly; a launch that arrives after its end is
          // dropped.
          const auto app = weak.lock();
          if (!app) return;
          app->post([app = *app, callback, launch = std::move(launch)]() mutable {
            if (callback) callback(app, std::move(launch.args), std::move(launch.cwd));
          });
        });
    // A guard that cannot be set up must not keep the user from working: run as a further instance.
    if (!acquired) {
      log::warning("start", "single-instance guard unavailable, running as a further instance: " + acquired.error());
      return {};
    }
    if (std::holds_alternative<single_instance::HandedOver>(*acquired)) {
      log::info("start", "handed over to the running instance");
      end_process(0);
    }
    log::info("start", "running as the first instance");
    // Releasing the listener would free the guard, so the plug-in keeps it.
    listener_ = std::move(std::get<std::unique_ptr<single_instance::Listener>>(*acquired));
    return {};
  }

 private:
  SecondInstanceCallback callback_;
  std::unique_ptr<single_instance::Listener> listener_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<SingleInstance>(std::move(callback));
}

}  // namespace quorvane::shell
