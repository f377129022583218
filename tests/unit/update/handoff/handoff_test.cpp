#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#endif

#include "scratch_folder.hpp"
#include "update/handoff/handoff.hpp"
#include "zip_builder.hpp"

namespace quorvane::update::handoff {
namespace {

using testing::build_zip;
using testing::bytes_of;
using testing::read_file;
using testing::ScratchFolder;

void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void unset_environment(const char* name) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, nullptr);
#else
  unsetenv(name);
#endif
}

// Points the hand-off's temporary folder at a scratch folder and records what it does.
class Handoff : public ::testing::Test {
 protected:
  Handoff() {
    if (const char* saved = std::getenv(temp_variable)) saved_temp_ = saved;
    set_environment(temp_variable, temp_.text());
  }
  ~Handoff() override {
    if (saved_temp_) {
      set_environment(temp_variable, *saved_temp_);
    } else {
      unset_environment(temp_variable);
    }
  }

  std::expected<void, std::string> run(const std::vector<std::uint8_t>& package, std::vector<std::string> argv = {"quorvane"},
                                       WindowsInstallSettings settings = {}, std::string version = "0.2.0") {
    package_ = package;
    InstallRequest request{package_, version, "quorvane", settings, std::move(argv), [this] { events_.push_back("hook"); }};
    return install(request, effects());
  }

  // Recording effects with a launch claim of this test's own.
  Effects effects() {
    return Effects{[this](const std::string& program, const std::string& parameters) {
                     const std::lock_guard lock(mutex_);
                     events_.push_back("open");
                     program_ = program;
                     parameters_ = parameters;
                     if (during_launch_) during_launch_(program);
                   },
                   [this] {
                     const std::lock_guard lock(mutex_);
                     events_.push_back("exit");
                   },
                   &launch_claim_};
  }

  // The one updater folder the run made.
  std::filesystem::path updater_folder(const std::string& version = "0.2.0") const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) found.push_back(entry.path());
    EXPECT_EQ(found.size(), 1u);
    if (found.empty()) return {};
    const std::regex pattern("quorvane-" + std::regex_replace(version, std::regex(R"([.+])"), R"(\$&)") +
                             "-updater-[A-Za-z0-9]{6}");
    EXPECT_TRUE(std::regex_match(testing::utf8(found[0].filename()), pattern)) << found[0];
    return found[0];
  }

#ifdef _WIN32
  static constexpr const char* temp_variable = "TMP";
#else
  static constexpr const char* temp_variable = "TMPDIR";
#endif
  const std::vector<std::string> completed{"hook", "open", "exit"};
  std::optional<std::string> saved_temp_;
  ScratchFolder temp_;
  std::vector<std::uint8_t> package_;
  std::vector<std::string> events_;
  std::string program_;
  std::string parameters_;
  std::function<void(const std::string&)> during_launch_;
  std::atomic<bool> launch_claim_{false};
  std::mutex mutex_;
};

TEST_F(Handoff, OnlyTheFirstOfTwoOverlappingRunsStartsAnInstaller) {
#ifdef _WIN32
  const auto package = bytes_of("MZ\x90 setup");
#else
  const auto package = bytes_of("!<arch>\n");
#endif
  std::vector<std::expected<void, std::string>> results(2);
  std::atomic<int> hooks{0};
  {
    std::vector<std::jthread> runs;
    for (auto& result : results) {
      runs.emplace_back([&, this] {
        InstallRequest request{package, "0.2.0", "quorvane", {}, {"quorvane"}, [&] { ++hooks; }};
        result = install(request, effects());
      });
    }
  }
  EXPECT_EQ(results[0].has_value() + results[1].has_value(), 1);
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(events_, (std::vector<std::string>{"open", "exit"}));
  for (const auto& result : results) {
    if (!result) {
      EXPECT_NE(result.error().find("already started"), std::string::npos) << result.error();
    }
  }
  // A later run is refused too, before its hook runs.
  events_.clear();
  EXPECT_FALSE(run(package));
  EXPECT_TRUE(events_.empty());

  // The real effects share one claim for the whole process.
  EXPECT_EQ(system_effects().launch_claim, &process_launch_claim());
  EXPECT_EQ(Effects{}.launch_claim, &process_launch_claim());
}

TEST_F(Handoff, UnknownOrForeignPackagesAndUnsafeVersionsWriteNothing) {
  const std::vector<std::vector<std::uint8_t>> unknown = {
      bytes_of("%PDF-1.4"), {}, {0x4D},
#ifdef _WIN32
      bytes_of("!<arch>\ndebian-binary"),
#else
      bytes_of("MZ\x90"), build_zip({{"setup.exe", "MZ"}}), {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1},
#endif
  };
  for (const auto& package : unknown) {
    const auto result = run(package);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The package is of an unknown kind.");
  }
#ifdef _WIN32
  const auto valid = bytes_of("MZ\x90");
#else
  const auto valid = bytes_of("!<arch>\n");
#endif
  EXPECT_FALSE(run(valid, {"quorvane"}, {}, "../../0.2.0"));
  EXPECT_FALSE(run(valid, {"quorvane"}, {}, ""));
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(temp_.contents().empty());
}

#ifndef _WIN32
TEST_F(Handoff, DebianPackageIsWrittenUnchangedAndOpened) {
  const auto package = bytes_of(std::string("!<arch>\ndebian-binary   \0\x01\xFF", 27));
  const auto result = run(package, {"quorvane", "--ignored"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(events_, completed);
  const auto folder = updater_folder();
  EXPECT_EQ(program_, testing::utf8(folder / "quorvane-0.2.0-installer.deb"));
  EXPECT_EQ(parameters_, "");
  EXPECT_EQ(bytes_of(read_file(program_)), package);
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}
#else
TEST_F(Handoff, SetupProgramIsWrittenUnchangedAndStartedWithTheUpdateSwitches) {
  const auto package = bytes_of(std::string("MZ\x90\0setup", 9));
  const auto result = run(package, {"C:\\quorvane.exe", "C:\\My Files\\", "a/b", "plain"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(events_, completed);
  const auto folder = updater_folder();
  EXPECT_EQ(program_, testing::utf8(folder / "quorvane-0.2.0-installer.exe"));
  EXPECT_EQ(parameters_, R"(/P /R /UPDATE /ARGS "C:\My Files\\" "a/b" plain)");
  EXPECT_EQ(bytes_of(read_file(program_)), package);
}

TEST_F(Handoff, TheInstallerCannotBeChangedUntilItIsStartedAndOnlyItsOwnerHasTheFolder) {
  struct Attempts {
    DWORD write = 0, remove = 0, rename = 0;
    bool read = false;
  } during;
  during_launch_ = [&](const std::string& program) {
    const auto path = std::filesystem::path(std::u8string(program.begin(), program.end())).wstring();
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    during.write = writer == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    during.remove = DeleteFileW(path.c_str()) ? 0 : GetLastError();
    during.rename = MoveFileW(path.c_str(), (path + L".old").c_str()) ? 0 : GetLastError();
    // What starting a program asks for still works.
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    during.read = reader != INVALID_HANDLE_VALUE;
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  };
  const auto package = bytes_of("MZ\x90 held");
  ASSERT_TRUE(run(package));
  EXPECT_EQ(during.write, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(during.remove, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(during.rename, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(during.read);
  EXPECT_EQ(bytes_of(read_file(program_)), package);
  // Released once the hand-off is over (here, where ending the process returns).
  EXPECT_TRUE(DeleteFileW(std::filesystem::path(std::u8string(program_.begin(), program_.end())).wstring().c_str()));

  // The folder's access list grants the current user and nobody else. Wine keeps no protected
  // flag and reports the system account beside the owner, whose files it maps to mode 0700; the
  // default list it reports for a folder made without one grants everyone.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(updater_folder().wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<std::uint8_t> user(256);
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
  CloseHandle(token);
  std::uint8_t system_sid[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system_sid;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &system_size));
  bool owner_granted = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* sid = const_cast<DWORD*>(&allowed->SidStart);
    const bool is_owner = EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    owner_granted = owner_granted || is_owner;
    EXPECT_TRUE(is_owner || EqualSid(sid, system_sid)) << "entry " << i << " grants another account";
  }
  EXPECT_TRUE(owner_granted);
  LocalFree(descriptor);
}

TEST_F(Handoff, MsiPackageIsStartedThroughMsiexecUnderTheSystemRoot) {
  const std::string saved = std::getenv("SYSTEMROOT") ? std::getenv("SYSTEMROOT") : "";
  set_environment("SYSTEMROOT", "C:\\Fake Root");
  const auto result = run({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 7}, {"q.exe"},
                          {InstallMode::quiet, {"REBOOT=R"}});
  set_environment("SYSTEMROOT", saved);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(program_, "C:\\Fake Root\\System32\\msiexec.exe");
  const auto path = testing::utf8(updater_folder() / "quorvane-0.2.0-installer.msi");
  const auto quoted = path.find(' ') != std::string::npos ? "\"" + path + "\"" : path;
  EXPECT_EQ(parameters_, "/i " + quoted + R"( /quiet /promptrestart REBOOT=R AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
}

TEST_F(Handoff, ZipArchiveIsExtractedAndItsTopLevelInstallerStarted) {
  const auto result = run(build_zip({{"docs/readme.txt", "read me", true}, {"setup.exe", "MZ zipped", true}}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(events_, completed);
  const auto folder = updater_folder();
  EXPECT_EQ(program_, testing::utf8(folder / "setup.exe"));
  EXPECT_EQ(parameters_, "/P /R /UPDATE /ARGS");
  EXPECT_EQ(read_file(folder / "docs" / "readme.txt"), "read me");
}

TEST_F(Handoff, ZipArchiveWithTheInstallerOnlyInASubfolderFailsAndKeepsItsFiles) {
  const auto result = run(build_zip({{"sub/setup.exe", "MZ"}, {"notes.txt", "n"}}));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("no installer"), std::string::npos) << result.error();
  EXPECT_TRUE(events_.empty());
  const auto name = testing::utf8(updater_folder().filename());
  EXPECT_EQ(temp_.contents(), (std::vector<std::string>{name + "/", name + "/notes.txt", name + "/sub/",
                                                        name + "/sub/setup.exe"}));
}

TEST_F(Handoff, HostileZipArchiveCreatesNoFolderAndStartsNothing) {
  for (const char* bad : {"../x.exe", "/abs.exe", "C:\\x.exe"}) {
    const auto result = run(build_zip({{"setup.exe", "MZ"}, {bad, "MZ"}}));
    ASSERT_FALSE(result) << bad;
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(temp_.contents().empty()) << bad;
  }
}
#endif

}  // namespace
}  // namespace quorvane::update::handoff
