// The version a package was signed as, read from its trusted comment's fields.
#include <gtest/gtest.h>

#include "update/minisign.hpp"
#include "update/updater.hpp"

namespace quorvane::update {
namespace {

TEST(SignedVersion, FieldsAreTabSeparatedNameValuePairs) {
  struct Case {
    const char* comment;
    std::optional<std::string_view> version;
  };
  const Case cases[] = {
      {"timestamp:1714550400\tfile:quorvane_0.2.0_amd64.deb\tversion:0.2.0", "0.2.0"},
      {"version:0.2.0", "0.2.0"},
      {"version:0.2.0\ttimestamp:1", "0.2.0"},
      {"version:", ""},
      {"timestamp:1\tfile:quorvane.deb", std::nullopt},
      {"quorvane 0.2.0 – Grüße", std::nullopt},
      {"", std::nullopt},
      {"myversion:0.1.1\tfile:version:0.1.1", std::nullopt},  // a name is a whole field's start
      {"version 0.1.1", std::nullopt},
      {"timestamp:1 version:0.1.1", std::nullopt},  // only tabs separate fields
      {"version:0.2.0:extra", "0.2.0:extra"},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted_comment_field(c.comment, "version"), c.version) << c.comment;
}

TEST(SignedVersion, MustNameTheOfferedVersionWhenPresent) {
  const auto check = [](const char* comment, const char* offered) {
    Signature signature;
    signature.trusted_comment = comment;
    return check_signed_version(signature, offered).has_value();
  };
  EXPECT_FALSE(check("timestamp:1\tfile:q.deb\tversion:0.1.1", "0.2.0"));
  EXPECT_TRUE(check("timestamp:1\tfile:q.deb\tversion:0.2.0", "0.2.0"));
  EXPECT_TRUE(check("timestamp:1\tfile:q.deb\tversion:v0.2.0", "0.2.0"));  // written as manifests may write it
  EXPECT_TRUE(check("timestamp:1\tfile:q.deb", "0.2.0"));                   // signed elsewhere
  EXPECT_FALSE(check("version:0.2.0+1", "0.2.0"));                          // build metadata is part of it
  EXPECT_FALSE(check("version:0.2.0-beta", "0.2.0"));
  EXPECT_FALSE(check("version:", "0.2.0"));
  EXPECT_FALSE(check("version:latest", "0.2.0"));
  EXPECT_FALSE(check("version:0.2.0 ", "0.2.0"));
}

}  // namespace
}  // namespace quorvane::update
