// The version a package was signed as, read from its trusted comment's fields.
#include <gtest/gtest.h>

#include "update/client/minisign.hpp"
#include "update/client/updater.hpp"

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

TEST(SignedVersion, MustNameTheOfferedVersionAndIsRequiredWhereUnversionedPackagesAreRefused) {
  const auto check = [](const char* comment, const char* offered, UnversionedPackages unversioned) {
    Signature signature;
    signature.trusted_comment = comment;
    return check_signed_version(signature, offered, unversioned);
  };
  struct Case {
    const char* comment;
    bool passes;
  };
  const Case versioned[] = {
      {"timestamp:1\tfile:q.deb\tversion:0.1.1", false},
      {"timestamp:1\tfile:q.deb\tversion:0.2.0", true},
      {"timestamp:1\tfile:q.deb\tversion:v0.2.0", true},  // written as manifests may write it
      {"version:0.2.0+1", false},                         // build metadata is part of it
      {"version:0.2.0-beta", false},
      {"version:", false},
      {"version:latest", false},
      {"version:0.2.0 ", false},
  };
  for (const auto unversioned : {UnversionedPackages::accepted, UnversionedPackages::refused}) {
    for (const auto& c : versioned) EXPECT_EQ(check(c.comment, "0.2.0", unversioned).has_value(), c.passes) << c.comment;
  }
  // Signed elsewhere, without the field: only a build that accepts such packages takes it.
  for (const char* comment : {"timestamp:1\tfile:q.deb", "quorvane 0.2.0", "myversion:0.2.0"}) {
    EXPECT_TRUE(check(comment, "0.2.0", UnversionedPackages::accepted)) << comment;
    const auto refused = check(comment, "0.2.0", UnversionedPackages::refused);
    ASSERT_FALSE(refused) << comment;
    EXPECT_EQ(refused.error(),
              "the package's signature names no version, so it could be any release offered as 0.2.0");
  }
}

}  // namespace
}  // namespace quorvane::update
