#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "admin/sub_command.hpp"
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
