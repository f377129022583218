#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin/sub_command.hpp"
#include "common/data_folder.hpp"
#include "context.hpp"
#include "scratch_folder.hpp"
#include "config/policies.hpp"
#include "shell/exit_pin.hpp"

namespace quorvane::admin {
namespace {

using ::testing::HasSubstr;

struct Run {
  int code;
  std::string out, err;
};

Run run(std::vector<std::string> args, std::string input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  Streams streams{in, out, err};
  const int code = run_admin(args, streams);
  return {code, out.str(), err.str()};
}

TEST(Admin, HashPinPrintsAHashTheProgramTakesAndChecks) {
  for (const char* input : {"2468\n", "2468\r\n", "2468"}) {
    const auto done = run({"hash-pin"}, input);
    ASSERT_EQ(done.code, 0) << done.err;
    ASSERT_TRUE(done.out.ends_with("\n"));
    const std::string hash = done.out.substr(0, done.out.size() - 1);
    EXPECT_TRUE(config::is_pin_hash(hash)) << hash;
    EXPECT_TRUE(shell::pin_matches(hash, "2468"));
    EXPECT_FALSE(shell::pin_matches(hash, "2469"));
    EXPECT_THAT(done.out, ::testing::Not(HasSubstr("2468")));
  }
  // Each hash has a salt of its own.
  EXPECT_NE(run({"hash-pin"}, "2468\n").out, run({"hash-pin"}, "2468\n").out);
}

// The support bundle of a till whose program is not running: written from the built-in
// configuration's data folder, its entries listed.
TEST(Admin, DiagnosticsWritesTheBundleOfThisUsersTill) {
  unit::Scratch scratch;
#ifdef _WIN32
  _putenv_s("LOCALAPPDATA", scratch.path().string().c_str());
#else
  setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);
#endif
  const auto folder = data_folder(create_context().value().config.identifier);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "quorvane.log") << "2027-01-03T05:00:00.000Z INFO  start: quorvane 0.1.1 starting\n";
  const auto file = scratch.path() / "support.zip";
  const auto done = run({"diagnostics", file.string()});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_THAT(done.out, HasSubstr("about.json"));
  EXPECT_THAT(done.out, HasSubstr("log/quorvane.log"));
  EXPECT_GT(std::filesystem::file_size(file), 0u);
  // Under a file, no folder can be made for it.
  const auto unwritable = run({"diagnostics", (file / "inner.zip").string()});
  EXPECT_EQ(unwritable.code, 1);
  EXPECT_THAT(unwritable.err, HasSubstr("inner.zip"));
}

TEST(Admin, CommandLinesAndPinsItCannotUse) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
    const char* said;
  };
  for (const auto& c : std::vector<Case>{
           {{}, "", 2, "usage: quorvane-admin"},
           {{"diagnose"}, "", 2, "no command diagnose"},
           {{"hash-pin", "2468"}, "", 2, "takes no arguments"},
           {{"diagnostics"}, "", 2, "takes one argument"},
           {{"diagnostics", "a.zip", "b.zip"}, "", 2, "takes one argument"},
           {{"hash-pin"}, "", 1, "no PIN was given"},
           {{"hash-pin"}, "123\n", 1, "at least 4 characters"},
           {{"hash-pin"}, "12\t34\n", 1, "no control characters"},
       }) {
    const auto done = run(c.args, c.input);
    EXPECT_EQ(done.code, c.code) << c.said;
    EXPECT_THAT(done.err, HasSubstr(c.said));
    EXPECT_EQ(done.out, "");
  }
  const auto help = run({"help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_THAT(help.out, HasSubstr("hash-pin"));
}

}  // namespace
}  // namespace quorvane::admin
