#include <gtest/gtest.h>

#include "update/handoff/installer_arguments.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "common/text.hpp"
#endif

namespace quorvane::update::handoff {
namespace {

struct EscapeCase {
  std::string argument;
  std::string nsis;
  std::string msi;
};

const std::vector<EscapeCase> escape_cases = {
    {R"(C:\My Files\)", R"("C:\My Files\\")", R"(""C:\My Files\"")"},
    {"a/b", R"("a/b")", "a/b"},
    {"plain", "plain", "plain"},
    {R"(C:\dir\)", R"(C:\dir\)", R"(C:\dir\)"},
    {"", R"("")", R"("""")"},
    {R"(say "hi")", R"("say \"hi\"")", R"(""say """"hi"""""")"},
    {R"(a"b)", R"(a\"b)", R"(""a""""b"")"},
    {R"(a\"b)", R"(a\\\"b)", R"(""a\""""b"")"},
    {"tab\there", "\"tab\there\"", "tab\there"},
    {"-key=value with space", R"("-key=value with space")", R"(-key=""value with space"")"},
    {"-key=a=b c", R"("-key=a=b c")", R"(-key=""a=b c"")"},
    {R"(-k="v")", R"(-k=\"v\")", R"(-k=""""""v"""""")"},
    {"-flag with space", R"("-flag with space")", R"(""-flag with space"")"},
    {"--mode=quiet", "--mode=quiet", "--mode=quiet"},
    {"\xFF", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // invalid UTF-8 becomes U+FFFD
};

TEST(InstallerArguments, EscapesEachProgramArgumentByTheNsisAndMsiRules) {
  for (const auto& c : escape_cases) {
    EXPECT_EQ(nsis_escape(c.argument), c.nsis) << c.argument;
    EXPECT_EQ(msi_escape(c.argument), c.msi) << c.argument;
  }
}

#ifdef _WIN32
// The NSIS form must come back unchanged through the system's own command-line splitter.
TEST(InstallerArguments, NsisEscapedArgumentsSplitBackIntoTheOriginals) {
  std::vector<std::string> originals;
  std::string line = "setup.exe";
  for (const auto& c : escape_cases) {
    if (c.argument == "\xFF") continue;
    originals.push_back(c.argument);
    line += " " + nsis_escape(c.argument);
  }
  int count = 0;
  wchar_t** split = CommandLineToArgvW(to_wide(line).c_str(), &count);
  ASSERT_NE(split, nullptr);
  ASSERT_EQ(count, static_cast<int>(originals.size()) + 1) << line;
  for (std::size_t i = 0; i < originals.size(); ++i) EXPECT_EQ(from_wide(split[i + 1]), originals[i]);
  LocalFree(split);
}
#endif

TEST(InstallerArguments, NsisListHasModeSwitchesUpdateArgsProgramArgumentsThenInstallerArgs) {
  EXPECT_EQ(join_arguments(nsis_arguments({}, {})), "/P /R /UPDATE /ARGS");
  EXPECT_EQ(join_arguments(nsis_arguments({InstallMode::quiet, {}}, {})), "/S /R /UPDATE /ARGS");
  EXPECT_EQ(join_arguments(nsis_arguments({InstallMode::basic_ui, {}}, {})), "/UPDATE /ARGS");

  const std::vector<std::string> program{R"(C:\My Files\)", "a/b", "plain", ""};
  const WindowsInstallSettings settings{InstallMode::passive, {R"(/D=C:\Pro gram)", "x\"y"}};
  EXPECT_EQ(nsis_arguments(settings, program),
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", R"("C:\My Files\\")", R"("a/b")", "plain",
                                      R"("")", R"(/D=C:\Pro gram)", "x\"y"}));
}

TEST(InstallerArguments, MsiListQuotesAPathWithSpaceOrTabAndEndsWithTheLaunchProperties) {
  EXPECT_EQ(join_arguments(msi_arguments(R"(C:\Temp\quorvane-0.2.0-installer.msi)", {}, {})),
            R"(/i C:\Temp\quorvane-0.2.0-installer.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  EXPECT_EQ(join_arguments(msi_arguments(R"(C:\My Temp\q.msi)", {}, {})),
            R"(/i "C:\My Temp\q.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  EXPECT_EQ(msi_arguments("C:\\a\tb\\q.msi", {}, {})[1], "\"C:\\a\tb\\q.msi\"");

  const std::vector<std::string> program{"-key=value with space", "plain", ""};
  EXPECT_EQ(join_arguments(msi_arguments(R"(C:\T\q.msi)", {InstallMode::quiet, {"REBOOT=R", "/l*v log.txt"}}, program)),
            R"(/i C:\T\q.msi /quiet /promptrestart REBOOT=R /l*v log.txt AUTOLAUNCHAPP=True )"
            R"(LAUNCHAPPARGS="-key=""value with space"" plain """"")");
  EXPECT_EQ(msi_arguments("q.msi", {InstallMode::basic_ui, {}}, {})[2], "/qb+");
}

TEST(InstallerArguments, JoinsWithSingleSpacesAndFindsMsiexecUnderTheSystemRoot) {
  EXPECT_EQ(join_arguments(std::vector<std::string>{}), "");
  EXPECT_EQ(join_arguments(std::vector<std::string>{"a"}), "a");
  EXPECT_EQ(join_arguments(std::vector<std::string>{"", "b", ""}), " b ");
  EXPECT_EQ(msiexec_path(std::string(R"(C:\Windows)")), R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(msiexec_path(std::nullopt), "msiexec.exe");
  EXPECT_EQ(msiexec_path(std::string()), "msiexec.exe");
}

}  // namespace
}  // namespace quorvane::update::handoff
