// printers-changed against the private CUPS: the printer events with the real subscription see
// queues added, paused, resumed and removed, go on after cupsd restarts, and send nothing once
// nobody listens. Under Wine, the poll over Wine's spooler sees printers come and go.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#include <winspool.h>
#endif

#include "printing/commands.hpp"
#include "printing/printer_events.hpp"
#include "printing_support.hpp"

namespace quorvane::printing {
namespace {

using namespace test_support;
using Clock = std::chrono::steady_clock;

class Received {
 public:
  void add(nlohmann::json payload) {
    const std::scoped_lock lock(mutex_);
    payloads_.push_back({Clock::now(), std::move(payload)});
    changed_.notify_all();
  }
  // Waits for a payload from `from` on in which `queue` is `state` ("" for: absent).
  bool wait_for(std::size_t from, const std::string& queue, const std::string& state) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (std::size_t i = from; i < payloads_.size(); ++i) {
        std::string found;
        for (const auto& record : payloads_[i].second.at("printers"))
          if (record.at("name") == queue) found = record.at("state");
        if (found == state) return true;
      }
      return false;
    });
  }
  std::size_t count() {
    const std::scoped_lock lock(mutex_);
    return payloads_.size();
  }
  std::vector<Clock::time_point> times() {
    const std::scoped_lock lock(mutex_);
    std::vector<Clock::time_point> out;
    for (const auto& p : payloads_) out.push_back(p.first);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<Clock::time_point, nlohmann::json>> payloads_;
};

// Printer events over the system's change source, listening from its first snapshot on.
class ListeningPrinterEvents {
 public:
  ListeningPrinterEvents()
      : events_([this](nlohmann::json payload) { received.add(std::move(payload)); },
               [this]() -> std::optional<nlohmann::json> {
                 auto records = printer_status(std::nullopt);
                 ++snapshots_;
                 return records ? std::optional(std::move(*records)) : std::nullopt;
               },
               system_change_source) {
    events_.set_listening(true);
    // The first snapshot is what later ones are compared with: a change made while it is still being
    // taken (a first listing under Wine can take seconds on a busy machine) may already be in it,
    // and would then never be reported as one.
    while (snapshots_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  void stop() { events_.set_listening(false); }
  Received received;

 private:
  std::atomic<int> snapshots_ = 0;
  PrinterEvents events_;
};

#ifdef _WIN32

// A printer added through the spooler itself, deleted again at the end whatever happened.
class AddedPrinter {
 public:
  AddedPrinter(std::wstring name, std::wstring cups_queue)
      : name_(std::move(name)), port_(L"CUPS:" + cups_queue), driver_(std::move(cups_queue)) {}
  ~AddedPrinter() { remove(); }
  bool add() {
    wchar_t raw[] = L"RAW", processor[] = L"wineps", empty[] = L"";
    PRINTER_INFO_2W info{};
    info.pPrinterName = name_.data();
    info.pPortName = port_.data();
    info.pDriverName = driver_.data();
    info.pDatatype = raw;
    info.pPrintProcessor = processor;
    info.pParameters = info.pShareName = info.pSepFile = info.pComment = info.pLocation = empty;
    const HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    if (printer == nullptr) return false;
    ClosePrinter(printer);
    return true;
  }
  bool remove() {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(name_.data(), &printer, &access)) return false;
    const bool deleted = DeletePrinter(printer) != FALSE;
    ClosePrinter(printer);
    return deleted;
  }

 private:
  std::wstring name_, port_, driver_;
};

// Wine's spooler takes the CUPS queues in once, when the first program of the session loads it,
// so a queue made with lpadmin now would stay unknown to this running program (and to any Windows
// program beside it) until all of them have ended: nothing printer events can change. The queue here is
// added as a Windows user adds one, through the spooler, on a CUPS queue's port; Wine stubs the
// change notification, so what sees it is the poll.
TEST(PrintersChangedWine, ThePollSeesAPrinterAddedAndRemovedWhileTheProgramRuns) {
  ListeningPrinterEvents events;
  const std::string queue = "quorvane-added";
  AddedPrinter printer(L"quorvane-added", L"quorvane-receipt");
  std::size_t from = events.received.count();
  ASSERT_TRUE(printer.add());
  EXPECT_TRUE(events.received.wait_for(from, queue, "idle")) << "added";
  from = events.received.count();
  ASSERT_TRUE(printer.remove());
  EXPECT_TRUE(events.received.wait_for(from, queue, "")) << "removed";
  const auto times = events.received.times();
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(990));
}

#else

TEST(PrintersChangedCups, AddPauseResumeRemoveAndAfterARestart) {
  ListeningPrinterEvents events;
  Received& received = events.received;

  const std::string queue = "quorvane-added";
  const std::string uri = "socket://127.0.0.1:9";
  std::size_t from = received.count();
  ASSERT_EQ(run_tool("lpadmin -p " + queue + " -E -v " + uri), 0);
  EXPECT_TRUE(received.wait_for(from, queue, "idle")) << "added";
  from = received.count();
  ASSERT_EQ(run_tool("cupsdisable " + queue), 0);
  EXPECT_TRUE(received.wait_for(from, queue, "paused")) << "paused";
  from = received.count();
  ASSERT_EQ(run_tool("cupsenable " + queue), 0);
  EXPECT_TRUE(received.wait_for(from, queue, "idle")) << "resumed";
  from = received.count();
  ASSERT_EQ(run_tool("lpadmin -x " + queue), 0);
  EXPECT_TRUE(received.wait_for(from, queue, "")) << "removed";

  const std::string server = std::getenv("CUPS_SERVER");
  ASSERT_EQ(run_tool(std::string(QUORVANE_SCRIPTS_DIR "/cups-standin.sh restart ") +
                     std::filesystem::path(server).parent_path().string()),
            0);
  from = received.count();
  ASSERT_EQ(run_tool("lpadmin -p " + queue + " -E -v " + uri), 0);
  EXPECT_TRUE(received.wait_for(from, queue, "idle")) << "added after the restart";

  const auto times = received.times();
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], std::chrono::milliseconds(990));

  // Nobody listens: nothing is delivered.
  events.stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  from = received.count();
  ASSERT_EQ(run_tool("lpadmin -x " + queue), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(received.count(), from);
}

#endif

}  // namespace
}  // namespace quorvane::printing
