#include <gtest/gtest.h>

#include "update/client/manifest.hpp"
#include "update/client/platform.hpp"
#include "update/client/updater.hpp"

namespace quorvane::update {
namespace {

using nlohmann::json;

const json entry = {{"url", "https://downloads.example.com/quorvane-0.2.0-setup.exe"}, {"signature", "c2ln"}};

TEST(Manifest, ReadsTheStaticAndDynamicForms) {
  struct Case {
    const char* name;
    json manifest;
    std::string version;
    bool static_form;
  };
  const Case cases[] = {
      {"static", {{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", entry}}}}, "0.2.0", true},
      {"leading v", {{"version", "v0.2.0"}, {"platforms", {{"windows-x86_64", entry}}}}, "0.2.0", true},
      {"several v", {{"version", "vvv0.2.0"}, {"platforms", json::object()}}, "0.2.0", true},
      {"under name", {{"name", "v0.2.0"}, {"platforms", json::object()}}, "0.2.0", true},
      {"version wins over name", {{"name", "9.9.9"}, {"version", "0.2.0"}, {"platforms", json::object()}}, "0.2.0",
       true},
      {"dynamic", {{"version", "0.2.0+7"}, {"url", entry["url"]}, {"signature", "c2ln"}}, "0.2.0+7", false},
      {"null notes and date", {{"version", "0.2.0"}, {"notes", nullptr}, {"pub_date", nullptr}, {"url", entry["url"]},
                               {"signature", "c2ln"}}, "0.2.0", false},
      {"platforms ignore bad top-level fields",
       {{"version", "0.2.0"}, {"url", 5}, {"signature", false}, {"platforms", {{"linux-x86_64", entry}}}}, "0.2.0",
       true},
      {"unknown members ignored", {{"version", "0.2.0"}, {"extra", {1, 2}}, {"platforms", json::object()}}, "0.2.0",
       true},
  };
  for (const auto& c : cases) {
    const auto m = read_manifest(c.manifest);
    ASSERT_TRUE(m) << c.name << ": " << m.error();
    EXPECT_EQ(m->version.text(), c.version) << c.name;
    EXPECT_EQ(m->platforms.has_value(), c.static_form) << c.name;
  }

  const auto full = read_manifest({{"version", "0.2.0"}, {"notes", "Fixes."}, {"pub_date", "2024-05-01T10:00:00Z"},
                                   {"url", entry["url"]}, {"signature", "c2ln"}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->notes, "Fixes.");
  EXPECT_EQ(full->pub_date, "2024-05-01T10:00:00Z");
  EXPECT_EQ(full->everywhere->url, entry["url"]);
  EXPECT_EQ(full->everywhere->signature, "c2ln");
}

TEST(Manifest, RejectsMissingMembersWrongTypesAndBadValues) {
  const json url = entry["url"];
  struct Case {
    const char* name;
    json manifest;
  };
  const Case cases[] = {
      {"not an object", json::array({1})},
      {"no version", {{"url", url}, {"signature", "s"}}},
      {"version not text", {{"version", 2}, {"url", url}, {"signature", "s"}}},
      {"version not semver", {{"version", "0.2"}, {"url", url}, {"signature", "s"}}},
      {"upper-case V", {{"version", "V0.2.0"}, {"url", url}, {"signature", "s"}}},
      {"neither platforms nor url", {{"version", "0.2.0"}}},
      {"url without signature", {{"version", "0.2.0"}, {"url", url}}},
      {"signature not text", {{"version", "0.2.0"}, {"url", url}, {"signature", 1}}},
      {"url not text", {{"version", "0.2.0"}, {"url", json::array()}, {"signature", "s"}}},
      {"relative url", {{"version", "0.2.0"}, {"url", "/downloads/setup.exe"}, {"signature", "s"}}},
      {"notes not text", {{"version", "0.2.0"}, {"notes", 3}, {"url", url}, {"signature", "s"}}},
      {"bare date", {{"version", "0.2.0"}, {"pub_date", "2024-05-01"}, {"url", url}, {"signature", "s"}}},
      {"word date", {{"version", "0.2.0"}, {"pub_date", "yesterday"}, {"url", url}, {"signature", "s"}}},
      {"date not text", {{"version", "0.2.0"}, {"pub_date", 20240501}, {"url", url}, {"signature", "s"}}},
      {"platforms not object", {{"version", "0.2.0"}, {"platforms", json::array()}}},
      {"platforms null", {{"version", "0.2.0"}, {"platforms", nullptr}, {"url", url}, {"signature", "s"}}},
      {"entry not object", {{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", "x"}}}}},
      {"entry without signature", {{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", {{"url", url}}}}}}},
      {"entry without url", {{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", {{"signature", "s"}}}}}}},
      {"entry url not absolute",
       {{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", {{"url", "setup.exe"}, {"signature", "s"}}}}}}},
      {"other platform's entry broken",
       {{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", entry}, {"linux-x86_64", {{"url", 1}}}}}}},
  };
  for (const auto& c : cases) EXPECT_FALSE(read_manifest(c.manifest)) << c.name;
}

TEST(Manifest, DateTimesFollowRfc3339) {
  for (const char* good : {"2024-05-01T10:00:00Z", "2024-05-01t10:00:00z", "2024-02-29T23:59:60.123456+01:00",
                           "2000-02-29T00:00:00-23:59", "1999-12-31T23:59:59.5Z"}) {
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  }
  for (const char* bad : {"2024-05-01", "2024-05-01T10:00:00", "2024-05-01 10:00:00Z", "2023-02-29T00:00:00Z",
                          "1900-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-04-31T00:00:00Z",
                          "2024-05-01T24:00:00Z", "2024-05-01T10:60:00Z", "2024-05-01T10:00:00.Z",
                          "2024-05-01T10:00:00+0100", "2024-05-01T10:00:00+24:00", "2024-05-01T10:00:00Zjunk",
                          "24-05-01T10:00:00Z", "now", ""}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

TEST(Manifest, PlatformKeysAreTriedInOrderAndMatchExactly) {
  const Platform windows{"windows", "x86_64", "nsis"};
  const Platform linux_deb{"linux", "x86_64", "deb"};
  const Platform unknown{"windows", "x86_64", "unknown"};
  EXPECT_EQ(windows.keys(), (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(linux_deb.keys(), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(unknown.keys(), (std::vector<std::string>{"windows-x86_64"}));
  EXPECT_EQ(known_bundle_type("nsis"), "nsis");
  EXPECT_EQ(known_bundle_type("NSIS"), "unknown");
  EXPECT_EQ(known_bundle_type(""), "unknown");

  const json nsis = {{"url", "https://d.example/nsis.exe"}, {"signature", "n"}};
  const json plain = {{"url", "https://d.example/plain.exe"}, {"signature", "p"}};
  const auto both = read_manifest({{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", plain}, {"windows-x86_64-nsis", nsis}}}});
  ASSERT_TRUE(both);
  EXPECT_EQ(choose_entry(*both, windows.keys())->signature, "n");
  EXPECT_EQ(choose_entry(*both, unknown.keys())->signature, "p");
  EXPECT_FALSE(choose_entry(*both, linux_deb.keys()));

  // A developer build and a shop's program never take each other's packages.
  const Platform developer{"linux", "x86_64", "deb", "developer"};
  EXPECT_EQ(developer.keys(), (std::vector<std::string>{"developer-linux-x86_64-deb", "developer-linux-x86_64"}));
  const auto shop = read_manifest({{"version", "0.2.0"}, {"platforms", {{"linux-x86_64-deb", plain}, {"linux-x86_64", plain}}}});
  ASSERT_TRUE(shop);
  EXPECT_FALSE(choose_entry(*shop, developer.keys()));
  const auto developers = read_manifest({{"version", "0.2.0"}, {"platforms", {{"developer-linux-x86_64-deb", nsis}}}});
  ASSERT_TRUE(developers);
  EXPECT_EQ(choose_entry(*developers, developer.keys())->signature, "n");
  EXPECT_FALSE(choose_entry(*developers, linux_deb.keys()));

  const auto other_case = read_manifest({{"version", "0.2.0"}, {"platforms", {{"Windows-x86_64", plain}}}});
  ASSERT_TRUE(other_case);
  EXPECT_FALSE(choose_entry(*other_case, windows.keys()));

  const auto dynamic = read_manifest({{"version", "0.2.0"}, {"url", "https://d.example/any"}, {"signature", "d"}});
  ASSERT_TRUE(dynamic);
  EXPECT_EQ(choose_entry(*dynamic, linux_deb.keys())->signature, "d");
}

TEST(Manifest, ThisBuildReportsItsTarget) {
  const auto& platform = this_platform();
  EXPECT_EQ(platform.arch, "x86_64");
#ifdef _WIN32
  EXPECT_EQ(platform.keys(), (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
#else
  EXPECT_EQ(platform.keys(), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
#endif
}

// The release folder serves the way back only: a faulty one must not cost the till its update.
TEST(Manifest, TheReleaseFolderIsReadAndAFaultyOneLeavesTheRestUsable) {
  struct Case {
    const char* name;
    json releases;  // null: the member is left out
    std::optional<std::string> read;
    bool faulty;
  };
  const Case cases[] = {
      {"absent", nullptr, std::nullopt, false},
      {"a folder", "https://downloads.example.com/downloads/releases/", "https://downloads.example.com/downloads/releases/",
       false},
      {"not a text", 5, std::nullopt, true},
      {"not an absolute URL", "releases/", std::nullopt, true},
  };
  for (const auto& c : cases) {
    json value = {{"version", "0.2.0"}, {"platforms", {{"linux-x86_64-deb", entry}}}};
    if (!c.releases.is_null()) value["releases"] = c.releases;
    const auto m = read_manifest(value);
    ASSERT_TRUE(m) << c.name << ": " << m.error();
    EXPECT_EQ(m->version.text(), "0.2.0") << c.name;
    EXPECT_EQ(!m->releases, c.faulty) << c.name;
    if (m->releases) EXPECT_EQ(*m->releases, c.read) << c.name;
  }
  EXPECT_EQ(release_manifest_address("https://d.example/downloads/releases/", "0.1.1"),
            "https://d.example/downloads/releases/0.1.1.json");
  EXPECT_EQ(release_manifest_address("https://d.example/releases", "0.1.1+build.5"),
            "https://d.example/releases/0.1.1%2Bbuild.5.json");
}

TEST(Endpoint, PlaceholdersAreFilledInOrder) {
  const Platform windows{"windows", "x86_64", "nsis"};
  struct Case {
    const char* endpoint;
    const char* version;
    const char* expected;
  };
  const Case cases[] = {
      {"https://d.example/latest.json", "0.1.1", "https://d.example/latest.json"},
      {"https://d.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D?b=%7B%7Bbundle_type%7D%7D",
       "0.1.1", "https://d.example/windows/x86_64/0.1.1?b=nsis"},
      {"https://d.example/{{target}}-{{arch}}/{{current_version}}/{{bundle_type}}/{{target}}", "0.1.1",
       "https://d.example/windows-x86_64/0.1.1/nsis/windows"},
      {"https://d.example/u?v={{current_version}}", "0.1.1+build.5", "https://d.example/u?v=0.1.1%2Bbuild.5"},
      {"https://d.example/u?v=%7B%7Bcurrent_version%7D%7D", "1.0.0-rc.1", "https://d.example/u?v=1.0.0-rc.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(substitute_placeholders(c.endpoint, c.version, windows), c.expected) << c.endpoint;
  EXPECT_EQ(substitute_placeholders("https://d.example/{{bundle_type}}", "0.1.1", {"windows", "x86_64", "unknown"}),
            "https://d.example/unknown");
}

}  // namespace
}  // namespace quorvane::update
