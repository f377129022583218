#pragma once
// The sales journal in a running program: its page commands, what the people at the till see of
// it (the tray's tooltip, the connecting page), the hourly log line while records wait, the
// "journal-damaged" event, and the wait for appends in flight before an update's hand-off.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "journal/journal.hpp"
#include "shell/shell.hpp"

namespace quorvane {

inline constexpr const char* journal_permission = "allow-journal";

class JournalService : public std::enable_shared_from_this<JournalService> {
 public:
  // Opens the journal in "journal" under the data folder. A journal that cannot be opened is
  // logged, and its commands answer why.
  static std::shared_ptr<JournalService> open(const std::filesystem::path& data_folder, std::uint64_t capacity_bytes);

  // A service whose commands all answer that the journal is not available, for `why`.
  static std::shared_ptr<JournalService> without_journal(std::string why);

  std::vector<shell::Command> commands();
  // The journal's counts per origin and stream, never its records; why there is none when it is
  // not available.
  nlohmann::json counts();

  // Setup step, once the tray exists.
  void start(const shell::App& app);
  // For a hand-off: waits until no append is being written, at most `limit`.
  bool wait_for_appends(std::chrono::milliseconds limit);

  static constexpr std::chrono::milliseconds hand_off_wait{5000};
  static constexpr std::chrono::hours log_interval{1};

 private:
  JournalService() = default;
  void pending_changed(const shell::App& app, std::uint64_t pending);
  void log_stats_hourly(const shell::App& app);
  void show_on_connecting_page(const shell::App& app);

  std::unique_ptr<journal::Journal> journal_;
  std::string unavailable_;  // why there is no journal
  std::mutex mutex_;
  std::uint64_t pending_ = 0;
  bool damage_told_ = false;
  std::string shown_address_;  // the main window's document, event-loop thread only
};

// "<n> sales waiting to be sent" (one sale: "1 sale waiting to be sent"); the plain product name
// when nothing waits.
std::string tray_tooltip(std::string_view product, std::uint64_t pending);
// The script that tells the connecting page how many sales are kept on this till; the page holds
// the words, the script only the number.
std::string connecting_page_script(std::uint64_t pending);

}  // namespace quorvane
