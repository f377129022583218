#include <gtest/gtest.h>

#include "update/waiting/ready_decision.hpp"

namespace quorvane::update {
namespace {

TEST(ReadyDecision, OnlyANewerVersionNotTakenBackAndSignedAsItselfIsInstalled) {
  const RevertRecord none;
  const RevertRecord reverted{{{"0.2.0", "aa11"}, {"0.3.0", ""}}, std::nullopt};
  const std::expected<void, std::string> verified;
  const std::expected<void, std::string> signed_otherwise =
      std::unexpected("the package was signed as version \"0.1.0\", not as the offered 0.2.5");
  struct Case {
    const char* name;
    const char* kept;
    const char* running;
    const RevertRecord& reverts;
    const char* sha256;
    const std::expected<void, std::string>& verified;
    ReadyVerdict expected;
    const char* why;
  };
  const Case cases[] = {
      {"newer", "0.2.0", "0.1.1", none, "aa11", verified, ReadyVerdict::install, ""},
      {"same build, newer metadata", "0.1.1+1", "0.1.1", none, "bb", verified, ReadyVerdict::install, ""},
      {"older", "0.0.9", "0.1.1", none, "bb", verified, ReadyVerdict::not_newer,
       "version 0.0.9 is not newer than the running 0.1.1"},
      {"the running version", "0.1.1", "0.1.1", none, "bb", verified, ReadyVerdict::not_newer,
       "version 0.1.1 is not newer than the running 0.1.1"},
      {"a pre-release of the running version", "0.1.1-beta", "0.1.1", none, "bb", verified, ReadyVerdict::not_newer,
       "version 0.1.1-beta is not newer than the running 0.1.1"},
      {"older and taken back", "0.0.9", "0.1.1", reverted, "aa11", verified, ReadyVerdict::not_newer,
       "version 0.0.9 is not newer than the running 0.1.1"},
      {"taken back by version", "0.3.0", "0.1.1", reverted, "cc", verified, ReadyVerdict::version_taken_back,
       "version 0.3.0 was taken back on this installation"},
      {"taken back by version and digest", "0.2.0", "0.1.1", reverted, "aa11", verified,
       ReadyVerdict::version_taken_back, "version 0.2.0 was taken back on this installation"},
      {"a package taken back, renamed", "0.2.5", "0.1.1", reverted, "aa11", verified,
       ReadyVerdict::package_taken_back, "its package was taken back on this installation"},
      {"no digest matches an unkept one", "0.2.5", "0.1.1", reverted, "", verified, ReadyVerdict::install, ""},
      {"signed as another version", "0.2.5", "0.1.1", none, "dd", signed_otherwise, ReadyVerdict::not_verified,
       "it fails verification: the package was signed as version \"0.1.0\", not as the offered 0.2.5"},
      {"unreadable version", "v0.2.0", "0.1.1", none, "dd", verified, ReadyVerdict::unreadable_version,
       "its version \"v0.2.0\" cannot be read"},
      {"no version", "", "0.1.1", none, "dd", verified, ReadyVerdict::unreadable_version,
       "its version \"\" cannot be read"},
  };
  for (const auto& c : cases) {
    const auto running = parse_version(c.running);
    ASSERT_TRUE(running) << c.name;
    const auto decision = decide_ready({c.kept, *running, c.reverts, c.sha256, c.verified});
    EXPECT_EQ(decision.verdict, c.expected) << c.name;
    EXPECT_EQ(decision.why, c.why) << c.name;
  }
}

}  // namespace
}  // namespace quorvane::update
