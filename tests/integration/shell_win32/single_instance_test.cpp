#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/text.hpp"
#include "common/win32/handles.hpp"
#include "shell/single_instance.hpp"
#include "shell/win32/command_line.hpp"
#include "shell/win32/single_instance_names.hpp"

namespace quorvane::shell {
namespace {

using namespace std::chrono_literals;
using single_instance::Launch;
using quorvane::win32::UniqueFile;
using quorvane::win32::UniqueHandle;

// The probe is looked up beside the test executable, so the directory the tests are started from
// does not matter. The returned length excludes the terminator, and resizing to it drops the
// unused rest of the buffer.
std::filesystem::path own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
}

// `output` mixes standard output and standard error in the order written, since both go to one
// pipe. `took` runs from just before the process is created until it has ended, so it includes the
// probe's hold time.
struct ProbeRun {
  DWORD exit_code = 0;
  std::string output;
  std::chrono::milliseconds took{};
};

// Starts the probe as a process of its own and waits for it to end.
ProbeRun run_probe(const std::vector<std::wstring>& args, const std::filesystem::path& cwd) {
  const auto probe = own_folder() / PROBE_NAME;
  std::vector<std::wstring> all{probe.wstring()};
  all.insert(all.end(), args.begin(), args.end());
  // Not const, because CreateProcessW may write to the command line it is given.
  std::wstring line = win32::join_command_line(all);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  UniqueHandle reader(read_end), writer(write_end);
  // Both ends were created inheritable and the child inherits handles, so the read end is taken
  // out here; the child needs only the write end.
  SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writer.get();
  startup.hStdError = writer.get();
  PROCESS_INFORMATION process{};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(CreateProcessW(probe.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             cwd.c_str(), &startup, &process));
  UniqueHandle process_handle(process.hProcess), thread_handle(process.hThread);
  // The child has its own copy by now. While this one stayed open the pipe would keep a writer,
  // and the read loop below would never see its end.
  writer.reset();

  ProbeRun run;
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
  // The output is drained before this wait: a child blocked on a full pipe could not exit while
  // its parent waited for it.
  EXPECT_EQ(WaitForSingleObject(process_handle.get(), 30000), WAIT_OBJECT_0);
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  GetExitCodeProcess(process_handle.get(), &run.exit_code);
  return run;
}

// The process id keeps test runs going on at the same time from meeting at one guard, and `name`
// does the same for the tests within a run.
std::string unique_identifier(const char* name) {
  return std::string("com.quorvane.test.") + name + "." + std::to_string(GetCurrentProcessId());
}

TEST(SingleInstance, ALaterLaunchHandsOverItsArgumentsAndWorkingDirectory) {
  const std::string identifier = unique_identifier("handover");
  // Can be set only once, so this test fits exactly one delivery. It is declared before `first`
  // and so outlives the listener whose callback refers to it.
  std::promise<Launch> delivered;
  auto first = single_instance::acquire(identifier, Launch{{"first"}, "C:\\"},
                                        [&](Launch launch) { delivered.set_value(std::move(launch)); });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<single_instance::Listener>>(*first));

  const auto cwd = std::filesystem::temp_directory_path() / L"quorvane caf\u00e9 \U0001F600";
  std::filesystem::create_directories(cwd);
  // Each entry strains the quoting: a space, quotes that could split one argument into several, an
  // empty string that could vanish, and letters outside ASCII.
  const std::vector<std::wstring> extra{L"plain", L"with space", L"x\" -print-to \"y", L"", L"\u00e9t\u00e9"};
  std::vector<std::wstring> args{to_wide(identifier), L"0"};
  args.insert(args.end(), extra.begin(), extra.end());

  const auto run = run_probe(args, cwd);
  EXPECT_EQ(run.exit_code, 0u) << run.output;

  auto future = delivered.get_future();
  // A bounded wait, so a lost hand-over fails the test instead of hanging it.
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const Launch launch = future.get();
  // The probe's path, the identifier and the hold time come first. With five extras that makes
  // eight arguments, "plain" at index 3 and the last one at index 7.
  ASSERT_EQ(launch.args.size(), 3 + extra.size());
  EXPECT_EQ(launch.args[1], identifier);
  for (std::size_t i = 0; i < extra.size(); ++i) EXPECT_EQ(launch.args[3 + i], from_wide(extra[i]));
  // Compares the folders themselves, not their spelling. Both paths must still exist for that, so
  // the folder is removed only afterwards.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(to_wide(launch.cwd)), cwd)) << launch.cwd;
  std::filesystem::remove(cwd);
}

TEST(SingleInstance, SeveralLaterLaunchesAreEachDelivered) {
  const std::string identifier = unique_identifier("several");
  std::mutex mutex;
  std::vector<std::string> seen;
  auto first = single_instance::acquire(identifier, Launch{{"first"}, "C:\\"}, [&](Launch launch) {
    std::lock_guard lock(mutex);
    seen.push_back(launch.args.back());
  });
  ASSERT_TRUE(first);
  for (const wchar_t* tag : {L"one", L"two", L"three"})
    EXPECT_EQ(run_probe({to_wide(identifier), L"0", tag}, std::filesystem::temp_directory_path()).exit_code, 0u);
  // Declared after `first`, so it is released before the listener is torn down. Each probe has
  // exited before the next starts, which fixes the expected order; there is no further wait, so
  // each delivery must be complete by the time its probe exits.
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
}

TEST(SingleInstance, AHolderThatCannotBeReachedDoesNotTurnALaunchAway) {
  // The guard is taken, but nobody serves the hand-over point: as if the holder were still
  // between taking the guard and opening it.
  const std::string identifier = unique_identifier("unreachable");
  auto names = win32::guard_names(identifier);
  ASSERT_TRUE(names) << names.error();
  // FALSE leaves the mutex unowned; what the probe meets is the existing name, which lasts as long
  // as this handle is open.
  UniqueHandle guard(CreateMutexW(nullptr, FALSE, names->mutex.c_str()));
  ASSERT_TRUE(guard);

  const auto run = run_probe({to_wide(identifier), L"0"}, std::filesystem::temp_directory_path());
  EXPECT_EQ(run.exit_code, 10u) << run.output;
  EXPECT_TRUE(run.output.starts_with("running")) << run.output;
  // The hold time is 0, so this bounds how long the probe may spend trying to reach the holder
  // before it runs by itself.
  EXPECT_LT(run.took, 10s);
}

// Several tills started at once: the one that took the guard is a moment away from opening its
// hand-over point when another asks. That launch waits for it rather than start a second window.
TEST(SingleInstance, ALaunchWhileTheHolderIsAboutToListenIsHandedOver) {
  const std::string identifier = unique_identifier("starting");
  auto names = win32::guard_names(identifier);
  ASSERT_TRUE(names) << names.error();
  UniqueHandle guard(CreateMutexW(nullptr, FALSE, names->mutex.c_str()));
  ASSERT_TRUE(guard);
  std::atomic<bool> received = false;
  std::thread holder([&] {
    std::this_thread::sleep_for(300ms);
    const UniqueFile pipe(CreateNamedPipeW(names->pipe.c_str(), PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0,
                                           nullptr));
    if (!pipe || (!ConnectNamedPipe(pipe.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)) return;
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(pipe.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) return;
    received = true;
    DWORD written = 0;
    WriteFile(pipe.get(), "1", 1, &written, nullptr);
    FlushFileBuffers(pipe.get());
  });
  auto later = win32::acquire_guard(*names, Launch{{"later"}, "C:\\"}, [](Launch) {}, [](unsigned long) {});
  // A launch that gave up leaves the stand-in waiting for a client: one that connects and leaves ends it.
  if (!received) {
    const UniqueFile client(
        CreateFileW(names->pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  }
  holder.join();
  ASSERT_TRUE(later) << later.error();
  EXPECT_TRUE(std::holds_alternative<single_instance::HandedOver>(*later));
  EXPECT_TRUE(received);
}

// The holder quits while a launch waits for it to listen. That launch becomes the holder, so the
// next one is handed to it instead of opening one more window.
TEST(SingleInstance, ALaunchThatOutlivesAHolderWhichNeverListenedTakesTheGuard) {
  const std::string identifier = unique_identifier("quitting");
  auto names = win32::guard_names(identifier);
  ASSERT_TRUE(names) << names.error();
  UniqueHandle guard(CreateMutexW(nullptr, FALSE, names->mutex.c_str()));
  ASSERT_TRUE(guard);
  const auto folder = std::filesystem::temp_directory_path();
  auto waiting = std::async(std::launch::async, [&] { return run_probe({to_wide(identifier), L"8000"}, folder); });
  std::this_thread::sleep_for(1s);
  guard.reset();
  // Longer than a launch waits for a holder to listen.
  std::this_thread::sleep_for(2500ms);
  const auto later = run_probe({to_wide(identifier), L"0"}, folder);
  EXPECT_EQ(later.exit_code, 0u) << later.output;
  const auto first = waiting.get();
  EXPECT_EQ(first.exit_code, 10u) << first.output;
}

TEST(SingleInstance, TheGuardIsFreeAgainOnceReleasedAndSeparatePerIdentifier) {
  const std::string identifier = unique_identifier("release");
  {
    auto first = single_instance::acquire(identifier, Launch{{"first"}, "C:\\"}, [](Launch) {});
    ASSERT_TRUE(first);
    // Runs while `first` still holds its guard, so exit code 10 shows that the two identifiers do
    // not share one.
    const auto other = run_probe({to_wide(identifier + ".other"), L"0"}, std::filesystem::temp_directory_path());
    EXPECT_EQ(other.exit_code, 10u) << other.output;
  }
  // `first` went out of scope with the block above. Had its guard survived, the probe would have
  // handed over and exited with 0.
  const auto after = run_probe({to_wide(identifier), L"0"}, std::filesystem::temp_directory_path());
  EXPECT_EQ(after.exit_code, 10u) << after.output;
}

TEST(SingleInstance, TheSameUserInAnotherSessionRunsAnInstanceOfItsOwn) {
  const std::string identifier = unique_identifier("sessions");
  auto first_session = win32::guard_names(identifier, 1);
  auto second_session = win32::guard_names(identifier, 2);
  ASSERT_TRUE(first_session && second_session);
  // Pipe names have no namespace per session as "Local\" names do, so the session has to be part
  // of the name itself.
  EXPECT_NE(first_session->pipe, second_session->pipe);

  bool delivered = false;
  // Takes the place of the step that lets the holder come to the foreground, and does nothing.
  const auto no_grant = [](unsigned long) {};
  auto first = win32::acquire_guard(*first_session, Launch{{"first"}, "C:\\"}, [&](Launch) { delivered = true; },
                                    no_grant);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<single_instance::Listener>>(*first));
  auto second = win32::acquire_guard(*second_session, Launch{{"second"}, "C:\\"}, [](Launch) {}, no_grant);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<single_instance::Listener>>(*second));
  EXPECT_FALSE(delivered);

  // This process's own session is the one the plain names carry.
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(win32::guard_names(identifier)->pipe, win32::guard_names(identifier, session)->pipe);
}

TEST(SingleInstance, AHandOverFirstLetsTheHolderTakeTheForeground) {
  const std::string identifier = unique_identifier("foreground");
  auto names = win32::guard_names(identifier);
  ASSERT_TRUE(names) << names.error();
  std::atomic<bool> delivered = false;
  auto holder = win32::acquire_guard(*names, Launch{{"first"}, "C:\\"}, [&](Launch) { delivered = true; },
                                     [](unsigned long) {});
  ASSERT_TRUE(holder) << holder.error();

  // Keeps every call, so a second grant would fail the comparison below just as a wrong process id
  // would.
  std::vector<unsigned long> granted;
  bool delivered_before_grant = false;
  auto later = win32::acquire_guard(*names, Launch{{"later"}, "C:\\"}, [](Launch) {}, [&](unsigned long process) {
    granted.push_back(process);
    // Noted at the moment of the grant, because afterwards the flag could no longer tell which
    // came first.
    delivered_before_grant = delivered;
  });
  ASSERT_TRUE(later) << later.error();
  ASSERT_TRUE(std::holds_alternative<single_instance::HandedOver>(*later));
  // The holder here is this very process: the pipe's server.
  EXPECT_EQ(granted, std::vector<unsigned long>{GetCurrentProcessId()});
  EXPECT_FALSE(delivered_before_grant);
}

TEST(SingleInstance, GuardObjectsAreNamedPerSessionAndUser) {
  auto names = win32::guard_names("com.quorvane.pos");
  ASSERT_TRUE(names) << names.error();
  EXPECT_TRUE(names->mutex.starts_with(L"Local\\"));
  EXPECT_TRUE(names->pipe.starts_with(L"\\\\.\\pipe\\"));
  EXPECT_NE(names->mutex.find(names->user_sid), std::wstring::npos);
  EXPECT_NE(names->pipe.find(names->user_sid), std::wstring::npos);
  // A backslash in an identifier cannot leave the session namespace or split the pipe name.
  auto odd = win32::guard_names("a\\Global\\b");
  ASSERT_TRUE(odd);
  // The search starts behind "Local\", which fills positions 0 to 5; a backslash kept from the
  // identifier would be found from 6 on.
  EXPECT_EQ(odd->mutex.find(L'\\', 6), std::wstring::npos);
  // Likewise, the pipe prefix takes up the first nine characters, positions 0 to 8.
  EXPECT_EQ(odd->pipe.find(L'\\', 9), std::wstring::npos);
}

}  // namespace
}  // namespace quorvane::shell
