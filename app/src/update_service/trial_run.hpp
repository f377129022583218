#pragma once
// The first starts of a version that an update has just installed are trial starts: each is noted
// in the data folder, and the version is marked good once a start has shown its page (the
// application, or the connecting page when the shop cannot be reached) and kept running for
// 30 s. A start that shows no page within 90 s ends itself; one that ends any other way than an
// orderly quit is counted by the next start or by the watcher. A version that failed twice is
// taken back by the watcher (update/watch.hpp).
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvane {

class TrialRun : public std::enable_shared_from_this<TrialRun> {
 public:
  // Notes this start. Nothing when it is no trial start; a version due to be taken back hands over
  // to the watcher and ends the process here.
  static std::shared_ptr<TrialRun> begin(const std::filesystem::path& data_folder, const std::string& version);

  // A main document committed; `counts` when it is the application or the connecting page.
  void page_shown(bool counts);
  // The program quits in order during its trial: neither a failure nor a success.
  void orderly_end();

  TrialRun(std::filesystem::path data_folder, std::string version);

 private:
  void watch();
  const std::filesystem::path data_folder_;
  const std::string version_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool shown_ = false;
  bool ended_ = false;
};

// Whether a main document at `address` shows that the program works: anything but the page that
// says the page's process kept stopping.
bool page_counts_for_health(std::string_view address, std::string_view local_origin);

// Test builds: QUORVANE_TEST_FAULT="<version>:<exit|abort|hang|no-webview>" makes that version
// fail at start as asked. Release builds ignore it.
void apply_test_fault(std::string_view version, std::string_view stage);

}  // namespace quorvane
