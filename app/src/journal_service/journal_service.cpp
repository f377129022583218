#include "journal_service/journal_service.hpp"

#include "access/access.hpp"
#include "common/log.hpp"
#include "insight/health/catalogue.hpp"
#include "insight/health/metrics.hpp"
#include "journal/commands.hpp"
#include "shell/events.hpp"

namespace quorvane {
namespace {

constexpr std::string_view area = "journal";
constexpr std::string_view tray_id = "main";

}  // namespace

namespace {
// The tray shows the main window's title: the developer build's says so.
std::string tray_title(const shell::App& app) {
  const auto* window = app.context().config.window("main");
  return window ? window->title : app.context().config.product_name;
}
}  // namespace

std::string tray_tooltip(std::string_view product, std::uint64_t pending) {
  if (pending == 0) return std::string(product);
  return std::to_string(pending) + (pending == 1 ? " sale" : " sales") + " waiting to be sent";
}

std::string connecting_page_script(std::uint64_t pending) {
  return "(function (n) {\n"
         "  function show() {\n"
         "    var kept = document.getElementById('kept');\n"
         "    if (!kept) return;\n"
         "    kept.textContent = n === 1 ? kept.dataset.one : (kept.dataset.many || '').replace('{n}', String(n));\n"
         "    kept.hidden = n === 0;\n"
         "  }\n"
         "  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', show); else show();\n"
         "})(" +
         std::to_string(pending) + ");";
}

std::shared_ptr<JournalService> JournalService::open(const std::filesystem::path& data_folder,
                                                     std::uint64_t capacity_bytes) {
  std::shared_ptr<JournalService> service(new JournalService());
  auto store = journal::Store::open(data_folder / "journal", capacity_bytes);
  if (!store) {
    service->unavailable_ = store.error();
    log::error(area, "the journal cannot be opened: " + store.error());
    return service;
  }
  log::info(area, "the journal holds " + std::to_string(store->pending_total()) + " records waiting to be sent");
  service->journal_ = std::make_unique<journal::Journal>(std::move(*store));
  return service;
}

std::shared_ptr<JournalService> JournalService::without_journal(std::string why) {
  std::shared_ptr<JournalService> service(new JournalService());
  service->unavailable_ = std::move(why);
  return service;
}

std::vector<shell::Command> JournalService::commands() {
  using shell::Command;
  using shell::Invocation;
  const auto unavailable = [self = shared_from_this()] {
    return std::unexpected("The journal is not available: " + self->unavailable_);
  };
  std::vector<Command> out;
  Command append{"journal_append", journal_permission, Command::Runs::answers_later, {}, {}};
  append.start = [self = shared_from_this(), unavailable](Invocation& i, shell::Respond respond) {
    if (!self->journal_) return respond(unavailable());
    journal::journal_append_call(*self->journal_, i.origin, i.call, std::move(respond));
  };
  out.push_back(std::move(append));
  out.push_back({"journal_pending", journal_permission, Command::Runs::on_worker,
                 [self = shared_from_this(), unavailable](Invocation& i) -> shell::Answer {
                   if (!self->journal_) return unavailable();
                   return journal::journal_pending_call(*self->journal_, i.origin, i.call);
                 }});
  out.push_back({"journal_ack", journal_permission, Command::Runs::on_worker,
                 [self = shared_from_this(), unavailable](Invocation& i) -> shell::Answer {
                   if (!self->journal_) return unavailable();
                   return journal::journal_ack_call(*self->journal_, i.origin, i.call);
                 }});
  out.push_back({"journal_stats", journal_permission, Command::Runs::on_worker,
                 [self = shared_from_this(), unavailable](Invocation& i) -> shell::Answer {
                   if (!self->journal_) return unavailable();
                   return journal::journal_stats_call(*self->journal_, i.origin);
                 }});
  return out;
}

void JournalService::start(const shell::App& app) {
  if (!journal_) return;
  health::metrics().set_level(health::metric::journal_pending, static_cast<std::int64_t>(journal_->pending_total()));
  auto weak = app.weak();
  journal_->on_pending_changed([self = shared_from_this(), weak](std::uint64_t pending) {
    if (auto app = weak.lock()) app->post([self, app = *app, pending] { self->pending_changed(app, pending); });
  });

  // The page hears of a damaged journal once, when it first listens.
  if (const auto damage = journal_->damage()) {
    app.events().set_producer_switch("journal-damaged", [self = shared_from_this(), weak, damage = *damage](bool listening) {
      if (!listening || self->damage_told_) return;
      self->damage_told_ = true;
      if (auto app = weak.lock())
        app->emit("journal-damaged", {{"recovered", damage.recovered}, {"lost_unknown", damage.lost_unknown}});
    });
  }

  app.on_main_document_shown([self = shared_from_this(), weak](std::string_view label, std::string_view address) {
    if (label != "main") return;
    self->shown_address_ = std::string(address);
    if (auto app = weak.lock()) self->show_on_connecting_page(*app);
  });
  log_stats_hourly(app);
}

void JournalService::pending_changed(const shell::App& app, std::uint64_t pending) {
  {
    std::lock_guard lock(mutex_);
    if (pending == pending_) return;
    pending_ = pending;
  }
  health::metrics().set_level(health::metric::journal_pending, static_cast<std::int64_t>(pending));
  (void)app.set_tray_tooltip(tray_id, tray_tooltip(tray_title(app), pending));
  show_on_connecting_page(app);
}

void JournalService::show_on_connecting_page(const shell::App& app) {
  if (shown_address_.empty() ||
      !std::holds_alternative<access::LocalOrigin>(access::origin_of(shown_address_, app.local_origin())))
    return;
  std::uint64_t pending;
  {
    std::lock_guard lock(mutex_);
    pending = pending_;
  }
  if (auto window = app.webview_window("main")) (void)window->eval(connecting_page_script(pending));
}

void JournalService::log_stats_hourly(const shell::App& app) {
  app.post_after(std::chrono::duration_cast<std::chrono::milliseconds>(log_interval),
                 [self = shared_from_this(), weak = app.weak()] {
                   auto app = weak.lock();
                   if (!app) return;
                   // Counts, sizes and ages only: never what a record holds.
                   if (self->journal_->pending_total() > 0)
                     log::info(area, "records waiting to be sent: " + self->journal_->summary().dump());
                   self->log_stats_hourly(*app);
                 });
}

bool JournalService::wait_for_appends(std::chrono::milliseconds limit) {
  if (!journal_) return true;
  const bool settled = journal_->wait_for_appends(limit);
  if (!settled) log::warning(area, "appends were still being written when the hand-off went ahead");
  return settled;
}

nlohmann::json JournalService::counts() {
  if (!journal_) return {{"unavailable", unavailable_}};
  return journal_->summary();
}

}  // namespace quorvane
