// quorvane-watcher: sees an update through. The program being replaced copies it into the data
// folder and starts it with the plan of the update; the setup program run by hand uses it to keep
// a copy of itself for the way back.
//
//   quorvane-watcher --after-update PLAN     install, watch the trial starts, take back when due
//   quorvane-watcher --revert PLAN           take back now a version that failed its trial
//   quorvane-watcher --keep-setup DATA_FOLDER VERSION SETUP
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.hpp"
#include "common/end_process.hpp"
#include "common/log.hpp"
#include "update/way_back/shelf.hpp"
#include "update/way_back/trial_record.hpp"
#include "update/way_back/watch.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include "common/text.hpp"
#endif

namespace {

using namespace quorvane;

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc, (void)argv;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; words && i < count; ++i) out.push_back(utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(words[i]))));
  LocalFree(words);
  return out;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

std::filesystem::path as_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

int with_plan(const std::string& file, bool after_update) {
  const auto text = quorvane::read_small_file(as_path(file));
  const auto plan = text ? update::watch_plan_from_json(nlohmann::json::parse(*text, nullptr, false)) : std::nullopt;
  if (!plan) {
    std::fprintf(stderr, "quorvane-watcher: the plan %s cannot be read\n", file.c_str());
    return 64;
  }
  log::open(plan->data_folder);
  return after_update ? update::watch_update(*plan) : update::revert_now(*plan);
}

int usage() {
  std::fputs("usage: quorvane-watcher --after-update PLAN | --revert PLAN | --keep-setup DATA_FOLDER VERSION SETUP\n",
             stderr);
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = arguments(argc, argv);
  if (args.size() == 3 && args[1] == "--after-update") end_process(with_plan(args[2], true));
  if (args.size() == 3 && args[1] == "--revert") end_process(with_plan(args[2], false));
  if (args.size() == 5 && args[1] == "--keep-setup") {
    const auto data_folder = as_path(args[2]);
    log::open(data_folder);
    auto kept = update::PackageShelf(data_folder).keep_hand_run(args[3], as_path(args[4]));
    if (!kept) {
      log::warning("update", "the setup program of version " + args[3] + " is not kept: " + kept.error());
      end_process(1);
    }
    log::info("update", "the setup program of version " + args[3] + " is kept for the way back, SHA-256 " +
                            *kept->sha256_hex);
    end_process(0);
  }
  return usage();
}
