#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#ifdef _WIN32
#include <windows.h>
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
    Effects effects{[this](const std::string& program, const std::string& parameters) {
                      events_.push_back("open");
                      program_ = program;
                      parameters_ = parameters;
                    },
                    [this] { events_.push_back("exit"); }};
    return install(request, effects);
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
};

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
