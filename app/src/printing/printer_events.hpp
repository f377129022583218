#pragma once
// Telling pages that the printers changed: a thread that runs only while a page listens, wakes
// when the spooler says something changed (or a poll comes due), and delivers the whole list of
// printer records when it differs from the last one, at most once a second.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <nlohmann/json.hpp>

namespace quorvane::printing {

// Something that tells that the printers may have changed.
class ChangeSource {
 public:
  virtual ~ChangeSource() = default;
  // Waits at most about `limit`; true when the printers may have changed since the last call.
  virtual bool wait(std::chrono::milliseconds limit) = 0;
};

// The spooler's own notification: a CUPS pull subscription (renewed, made again after the
// server restarts) or the Windows spooler's change notification, else a poll.
std::unique_ptr<ChangeSource> system_change_source();

// The Windows spooler's change notification as the source sees it, so the choice between it and
// the poll can be checked without a spooler that has (or lacks) one.
class SpoolerChanges {
 public:
  enum class Wait { changed, timed_out, failed };
  // FindFirstPrinterChangeNotification on the local print server; false where it is not
  // available (Wine answers INVALID_HANDLE_VALUE).
  virtual bool open() = 0;
  // Waits for the notification and re-arms it (FindNextPrinterChangeNotification).
  virtual Wait wait(std::chrono::milliseconds limit) = 0;
  virtual void close() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;

 protected:
  ~SpoolerChanges() = default;
};

inline constexpr std::chrono::milliseconds spooler_poll_interval{2000};

// The notification while it works; a poll every 2 s where it cannot be had or stops working.
class WindowsChangeSource final : public ChangeSource {
 public:
  explicit WindowsChangeSource(SpoolerChanges& changes) : changes_(changes) {}
  ~WindowsChangeSource() override;
  bool wait(std::chrono::milliseconds limit) override;
  bool polling() const { return mode_ == Mode::poll; }

 private:
  enum class Mode { unopened, notification, poll };
  SpoolerChanges& changes_;
  Mode mode_ = Mode::unopened;
  std::chrono::milliseconds since_poll_{0};
};

class PrinterEvents {
 public:
  using Deliver = std::function<void(nlohmann::json payload)>;
  // The printer records as printer_status lists them, nullopt when the spooler cannot be asked.
  using Snapshot = std::function<std::optional<nlohmann::json>()>;
  using MakeSource = std::function<std::unique_ptr<ChangeSource>()>;

  PrinterEvents(Deliver deliver, Snapshot snapshot, MakeSource make_source);
  PrinterEvents(const PrinterEvents&) = delete;
  PrinterEvents& operator=(const PrinterEvents&) = delete;
  ~PrinterEvents();

  // Starts a thread when a page listens, tells it to stop when none does. Nothing here waits for
  // a thread: one that is told to stop ends by itself once the spooler lets go of it (a print
  // server that accepts and never answers holds it for a minute), delivering nothing more.
  void set_listening(bool listening);

 private:
  struct Parts {
    Deliver deliver;
    Snapshot snapshot;
    MakeSource make_source;
  };
  static void run(const std::shared_ptr<const Parts>& parts, std::stop_token stop);
  std::shared_ptr<const Parts> parts_;
  std::stop_source running_{std::nostopstate};
};

inline constexpr std::chrono::milliseconds min_change_interval{1000};

}  // namespace quorvane::printing
