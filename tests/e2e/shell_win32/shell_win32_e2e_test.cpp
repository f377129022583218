// The real program and the backend's tray, driven from outside as a user (or Explorer) would.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/text.hpp"
#include "shell/win32/command_line.hpp"

namespace {

using namespace std::chrono_literals;

// A started program whose standard output is read line by line.
class Program {
 public:
  explicit Program(const std::wstring& path) : output_(std::make_shared<Output>()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    CreatePipe(&read_end, &write_end, &inherit, 0);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    std::wstring line = quorvane::shell::win32::quote_argument(path);
    PROCESS_INFORMATION info{};
    started_ = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
    CloseHandle(write_end);
    process_ = info.hProcess;
    if (info.hThread) CloseHandle(info.hThread);
    id_ = info.dwProcessId;
    // Detached: processes the program starts (Wine's desktop) may keep the pipe open after it ends.
    std::thread([output = output_, read_end] {
      char buffer[256];
      DWORD got = 0;
      std::string partial;
      while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        partial.append(buffer, got);
        for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
          std::string text = partial.substr(0, end);
          if (!text.empty() && text.back() == '\r') text.pop_back();
          partial.erase(0, end + 1);
          std::lock_guard lock(output->mutex);
          output->lines.push_back(text);
          output->changed.notify_all();
        }
      }
      CloseHandle(read_end);
    }).detach();
  }

  ~Program() {
    if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
    if (process_) CloseHandle(process_);
  }

  bool started() const { return started_; }
  DWORD id() const { return id_; }

  // The next line of output, or nothing within `timeout`.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout) {
    std::unique_lock lock(output_->mutex);
    if (!output_->changed.wait_for(lock, timeout, [this] { return !output_->lines.empty(); })) return std::nullopt;
    std::string line = output_->lines.front();
    output_->lines.pop_front();
    return line;
  }

  // The exit code once the program ended within `timeout`, or nothing.
  std::optional<DWORD> wait_exit(std::chrono::milliseconds timeout) {
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }

 private:
  struct Output {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> lines;
  };
  bool started_ = false;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  std::shared_ptr<Output> output_;
};

std::wstring text_of(HWND window) {
  wchar_t buffer[2048] = {};
  DWORD_PTR length = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000,
                      &length);
  return std::wstring(buffer, length);
}

std::wstring class_of(HWND window) {
  wchar_t buffer[256] = {};
  int length = GetClassNameW(window, buffer, static_cast<int>(std::size(buffer)));
  return std::wstring(buffer, length > 0 ? length : 0);
}

// A top-level window of `process` that satisfies `wanted`, waiting up to `timeout` for it.
template <class Wanted>
HWND find_window(DWORD process, Wanted wanted, std::chrono::milliseconds timeout) {
  struct Search {
    DWORD process;
    Wanted* wanted;
    HWND found = nullptr;
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    Search search{process, &wanted};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* search = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          if (owner == search->process && (*search->wanted)(window)) {
            search->found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    std::this_thread::sleep_for(100ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return nullptr;
}

std::vector<HWND> children_of(HWND window) {
  std::vector<HWND> children;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

TEST(RuntimeMissing, TheProgramExplainsItEndsOnOkAndASecondLaunchHandsOver) {
  Program first(QUORVANE_EXE);
  ASSERT_TRUE(first.started());
  HWND dialog = find_window(
      first.id(), [](HWND window) { return IsWindowVisible(window) && text_of(window) == L"Error"; }, 60s);
  ASSERT_NE(dialog, nullptr) << "no dialog titled \"Error\" appeared; the program "
                             << (first.wait_exit(0ms) ? "had ended with " + std::to_string(*first.wait_exit(0ms))
                                                      : std::string("still runs"))
                             << ": " << first.next_line(1s).value_or("");

  std::wstring texts;
  HWND ok = nullptr;
  for (HWND child : children_of(dialog)) {
    const std::wstring text = text_of(child);
    texts += text + L"\n";
    if (text == L"OK" || text == L"&OK") ok = child;
  }
  const std::string all = quorvane::from_wide(texts);
  EXPECT_NE(all.find("Could not find the WebView2 Runtime."), std::string::npos) << all;
  EXPECT_NE(all.find("Make sure it is installed or download it"), std::string::npos) << all;
  EXPECT_NE(all.find("https://developer.microsoft.com/en-us/microsoft-edge/webview2/"), std::string::npos) << all;
  EXPECT_NE(all.find("You may have it installed on another user account, but it is not available for this one."),
            std::string::npos)
      << all;
  ASSERT_NE(ok, nullptr) << all;

  // While the first instance runs (showing the dialog), a second launch hands over and ends.
  {
    Program second(QUORVANE_EXE);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_exit(30s), std::optional<DWORD>(0));
  }
  EXPECT_TRUE(IsWindow(dialog));

  SendMessageTimeoutW(ok, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
  const auto code = first.wait_exit(30s);
  ASSERT_TRUE(code.has_value()) << "the program did not end after OK";
  EXPECT_EQ(*code, 1u);
}

TEST(LoaderMissing, AnInstallWithoutTheLoaderSaysItIsDamagedAndEndsWithTwo) {
  // A copy of the program in a folder of its own, without WebView2Loader.dll beside it.
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  const std::filesystem::path folder =
      std::filesystem::path(temp) / (L"quorvane-no-loader-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path exe = folder / L"quorvane.exe";
  std::filesystem::copy_file(QUORVANE_EXE, exe);
  struct Cleanup {
    std::filesystem::path folder;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } cleanup{folder};

  Program program(exe.wstring());
  ASSERT_TRUE(program.started());
  HWND dialog = find_window(
      program.id(), [](HWND window) { return IsWindowVisible(window) && text_of(window) == L"Error"; }, 60s);
  ASSERT_NE(dialog, nullptr) << "no dialog titled \"Error\" appeared";
  std::wstring texts;
  HWND ok = nullptr;
  for (HWND child : children_of(dialog)) {
    const std::wstring text = text_of(child);
    texts += text + L"\n";
    if (text == L"OK" || text == L"&OK") ok = child;
  }
  const std::string all = quorvane::from_wide(texts);
  EXPECT_NE(all.find("quorvane is damaged: WebView2Loader.dll is missing; reinstall it"), std::string::npos) << all;
  EXPECT_EQ(all.find("WebView2 Runtime"), std::string::npos) << all;
  ASSERT_NE(ok, nullptr) << all;
  SendMessageTimeoutW(ok, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
  const auto code = program.wait_exit(30s);
  ASSERT_TRUE(code.has_value()) << "the program did not end after OK";
  EXPECT_EQ(*code, 2u);
  // The same words go to the standard error stream, with the system's reason after them.
  const auto line = program.next_line(5s).value_or("");
  EXPECT_TRUE(line.starts_with("quorvane is damaged: WebView2Loader.dll is missing; reinstall it (")) << line;
}

TEST(LoaderMissing, AnUpdatesTrialStartEndsWithTwoWithoutWaitingForAClick) {
  // The same broken install, started as the first start after an update: the watcher is there to
  // take the version back, so no dialog keeps it waiting.
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  const std::filesystem::path folder =
      std::filesystem::path(temp) / (L"quorvane-trial-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::remove_all(folder);
  const std::filesystem::path data = folder / L"local" / L"com.quorvane.pos";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(folder / L"program");
  const std::filesystem::path exe = folder / L"program" / L"quorvane.exe";
  std::filesystem::copy_file(QUORVANE_EXE, exe);
  {
    FILE* trial = _wfopen((data / L"trial.json").c_str(), L"wb");
    ASSERT_NE(trial, nullptr);
    std::fputs("{\"version\":\"" QUORVANE_VERSION_TEXT "\",\"previous\":\"0.0.1\",\"failures\":0,\"start\":null,"
               "\"good\":false,\"revert_attempted\":false,\"last_failure\":\"\"}",
               trial);
    std::fclose(trial);
  }
  struct Cleanup {
    std::filesystem::path folder;
    std::wstring local;
    ~Cleanup() {
      _wputenv_s(L"LOCALAPPDATA", local.c_str());
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } cleanup{folder, _wgetenv(L"LOCALAPPDATA") ? _wgetenv(L"LOCALAPPDATA") : L""};
  _wputenv_s(L"LOCALAPPDATA", (folder / L"local").c_str());

  Program program(exe.wstring());
  ASSERT_TRUE(program.started());
  const auto code = program.wait_exit(60s);
  ASSERT_TRUE(code.has_value()) << "the trial start waits for something";
  EXPECT_EQ(*code, 2u);
  // The start stays open in the record: the watcher, or the next start, counts it as failed.
  FILE* trial = _wfopen((data / L"trial.json").c_str(), L"rb");
  ASSERT_NE(trial, nullptr);
  char text[512] = {};
  std::fread(text, 1, sizeof text - 1, trial);
  std::fclose(trial);
  EXPECT_NE(std::string(text).find("\"start\":{"), std::string::npos) << text;
}

TEST(Tray, IconReportsClicksAndItsMenuChoosesByItemId) {
  Program harness(TRAY_HARNESS_EXE);
  ASSERT_TRUE(harness.started());
  ASSERT_EQ(harness.next_line(60s), std::optional<std::string>("ready"));
  // The notification area exists, so the icon was really added (creation fails otherwise).
  EXPECT_NE(FindWindowW(L"Shell_TrayWnd", nullptr), nullptr);

  HWND tray = find_window(harness.id(), [](HWND window) { return class_of(window) == L"quorvane-tray"; }, 10s);
  ASSERT_NE(tray, nullptr);
  // What Explorer sends for a NOTIFYICON_VERSION_4 icon: event and icon id in lParam, anchor in wParam.
  const UINT callback = WM_APP + 10;
  const WPARAM anchor = MAKEWPARAM(200, 200);
  PostMessageW(tray, callback, anchor, MAKELPARAM(WM_LBUTTONDOWN, 1));
  PostMessageW(tray, callback, anchor, MAKELPARAM(WM_LBUTTONUP, 1));
  PostMessageW(tray, callback, anchor, MAKELPARAM(WM_RBUTTONUP, 1));
  EXPECT_EQ(harness.next_line(10s), std::optional<std::string>("tray click left pressed"));
  EXPECT_EQ(harness.next_line(10s), std::optional<std::string>("tray click left released"));
  EXPECT_EQ(harness.next_line(10s), std::optional<std::string>("tray click right released"));
  // No menu opened for those clicks.
  EXPECT_EQ(find_window(harness.id(), [](HWND window) { return class_of(window) == L"#32768" && IsWindowVisible(window); }, 500ms),
            nullptr);

  PostMessageW(tray, callback, anchor, MAKELPARAM(WM_CONTEXTMENU, 1));
  HWND menu = find_window(
      harness.id(), [](HWND window) { return class_of(window) == L"#32768" && IsWindowVisible(window); }, 10s);
  ASSERT_NE(menu, nullptr) << "the context menu did not open";
  // The last item is "Quit quorvane": one step up from the top wraps to it.
  PostMessageW(menu, WM_KEYDOWN, VK_UP, 0);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(harness.next_line(10s), std::optional<std::string>("menu quit"));
  EXPECT_EQ(harness.wait_exit(10s), std::optional<DWORD>(0));
}

}  // namespace
