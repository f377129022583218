#include <gtest/gtest.h>

#include "update/client/version.hpp"

namespace quorvane::update {
namespace {

struct Newer {
  const char* offered;
  const char* current;
  bool newer;
};

TEST(VersionRule, OrdersBySemverPrecedenceThenBuildMetadata) {
  const Newer cases[] = {
      {"0.1.1", "0.1.1", false},
      {"0.1.2", "0.1.1", true},
      {"0.1.0", "0.1.1", false},
      {"0.2.0", "0.1.9", true},
      {"1.0.0", "0.99.99", true},
      {"0.1.10", "0.1.9", true},  // numbers, not text
      {"0.1.1+1", "0.1.1", true},
      {"0.1.1", "0.1.1+1", false},
      {"0.1.1+1", "0.1.1+1", false},
      {"0.1.1+2", "0.1.1+1", true},
      {"0.1.1+10", "0.1.1+9", true},
      {"0.1.1+a", "0.1.1+9", true},    // alphanumeric above numeric
      {"0.1.1+1.1", "0.1.1+1", true},  // longer list above the list it begins with
      {"0.1.1+b", "0.1.1+a", true},
      {"0.1.1-beta", "0.1.1", false},
      {"0.1.2-beta", "0.1.1", true},
      {"0.1.1", "0.1.1-beta", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},
      {"1.0.0-beta", "1.0.0-alpha.beta", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"1.0.0-rc.1", "1.0.0-beta.11", true},
      {"1.0.0-Beta", "1.0.0-beta", false},  // ASCII order: upper case first
      {"1.0.0-alpha+2", "1.0.0-alpha+1", true},
      {"1.0.0-alpha+99", "1.0.0-alpha.1", false},
      {"0.1.1-99999999999999999999999", "0.1.1-99999999999999999999998", true},
  };
  for (const auto& c : cases) {
    const auto offered = parse_version(c.offered);
    const auto current = parse_version(c.current);
    ASSERT_TRUE(offered && current) << c.offered << " / " << c.current;
    EXPECT_EQ(is_newer(*offered, *current), c.newer) << c.offered << " against " << c.current;
  }
}

TEST(VersionRule, ReadsOnlyStrictSemanticVersions) {
  for (const char* good : {"0.0.0", "1.2.3", "10.20.30", "1.2.3-0", "1.2.3-0a.1", "1.2.3+001", "1.2.3-rc-1+build.5",
                           "18446744073709551615.0.0"}) {
    const auto v = parse_version(good);
    ASSERT_TRUE(v) << good << ": " << v.error();
    EXPECT_EQ(v->text(), good);
  }
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+",
                          "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3 ", " 1.2.3", "1.2.x", "-1.2.3",
                          "18446744073709551616.0.0", "1.2.3+a+b"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvane::update
