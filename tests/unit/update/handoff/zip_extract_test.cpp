#include <gtest/gtest.h>

#include <filesystem>

#include "scratch_folder.hpp"
#include "update/handoff/zip_extract.hpp"
#include "zip_builder.hpp"

namespace quorvane::update::handoff {
namespace {

using testing::build_zip;
using testing::read_file;
using testing::ScratchFolder;
using testing::TestEntry;

TEST(ZipEntryNames, RefusesEveryNameThatCouldLeaveTheFolder) {
  for (const char* bad : {"", "/etc/passwd", "/", "../x.exe", "a/../../x.exe", "a/..", "..", "./x.exe", "a/./b",
                          "a//b", "..\\x.exe", "a\\..\\..\\x.exe", "a\\b.exe", "\\x.exe", "C:x.exe", "C:/x.exe",
                          "c:\\x.exe", "x.exe:stream", "x.exe.", "x.exe ", "...", ".. /x", "a/.../b", "CON",
                          "nul.txt", "a/aux", "con.d/x", "com1.exe", "LPT9", "COM\xC2\xB9", "a\x01.exe", "a?.exe", "a*.exe",
                          "a<b", "a|b", "a\"b"}) {
    EXPECT_FALSE(check_entry_name(bad)) << bad;
  }
  for (const char* good : {"setup.exe", "a/b/c.txt", "docs/", ".hidden", "a..b", "console.exe", "com10",
                           "lpt", "caf\xC3\xA9.msi", "x y/z w.exe"}) {
    EXPECT_TRUE(check_entry_name(good)) << good;
  }
}

TEST(ZipEntryNames, RefusesLinksSpecialFilesAndClashingNames) {
  const auto entries_of = [](const std::vector<TestEntry>& list) { return read_zip_directory(build_zip(list)).value(); };
  struct Case {
    const char* what;
    std::vector<TestEntry> entries;
    bool safe;
  };
  const std::vector<Case> cases = {
      {"regular Unix files", {{"setup.exe", "MZ", false, 0100755}, {"d/", "", false, 040755}}, true},
      {"symbolic link", {{"link", "/etc", false, 0120777}}, false},
      {"named pipe", {{"fifo", "", false, 010644}}, false},
      {"same name twice", {{"setup.exe", "MZ"}, {"setup.exe", "MZ"}}, false},
      {"same name in another case", {{"Setup.exe", "MZ"}, {"setup.EXE", "MZ"}}, false},
      {"file then folder of that name", {{"a", "x"}, {"a/b", "y"}}, false},
      {"folder then file of that name", {{"a/b", "y"}, {"a", "x"}}, false},
      {"folder entry with contents", {{"a/", "x"}}, false},
      {"folder listed twice", {{"a/", ""}, {"a/", ""}, {"a/b", "y"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(check_entries(entries_of(c.entries)).has_value(), c.safe) << c.what;
}

TEST(ZipExtract, WritesEveryEntryWithItsFolders) {
  ScratchFolder folder;
  const std::string big(100000, 'z');
  const auto archive = build_zip({{"setup.exe", "MZ setup"}, {"docs/deep/readme.txt", big, true}, {"empty/", ""}});
  const auto extracted = extract_zip(archive, folder.text());
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ(folder.contents(),
            (std::vector<std::string>{"docs/", "docs/deep/", "docs/deep/readme.txt", "empty/", "setup.exe"}));
  EXPECT_EQ(read_file(folder.path() / "setup.exe"), "MZ setup");
  EXPECT_EQ(read_file(folder.path() / "docs" / "deep" / "readme.txt"), big);
}

TEST(ZipExtract, WritesNothingWhenAnyEntryIsUnsafe) {
  for (const char* bad : {"../x.exe", "/abs.exe", "sub/../../x.exe", "..\\x.exe", "C:\\x.exe"}) {
    ScratchFolder parent;
    const std::filesystem::path inside = parent.path() / "inside";
    std::filesystem::create_directory(inside);
    // A harmless entry first: nothing may be written before the unsafe one is seen.
    const auto archive = build_zip({{"setup.exe", "MZ"}, {bad, "MZ evil"}});
    const auto extracted = extract_zip(archive, testing::utf8(inside));
    ASSERT_FALSE(extracted) << bad;
    EXPECT_NE(extracted.error().find("unsafe entry"), std::string::npos) << extracted.error();
    EXPECT_EQ(parent.contents(), std::vector<std::string>{"inside/"}) << bad;
  }
}

TEST(ZipExtract, StopsAtACorruptEntryLeavingWhatCameBefore) {
  ScratchFolder folder;
  auto archive = build_zip({{"first.txt", "good"}, {"second.txt", "will be corrupted"}});
  archive[testing::find_bytes(archive, "will be")] ^= 0x20;
  const auto extracted = extract_zip(archive, folder.text());
  ASSERT_FALSE(extracted);
  EXPECT_NE(extracted.error().find("CRC-32"), std::string::npos) << extracted.error();
  EXPECT_EQ(folder.contents(), std::vector<std::string>{"first.txt"});
}

TEST(ZipExtract, PicksTheFirstTopLevelExeOrMsiInListingOrder) {
  struct Case {
    std::vector<FolderEntry> listing;
    std::optional<std::string> name;
    PackageKind kind;
  };
  const std::vector<Case> cases = {
      {{{"readme.txt"}, {"b.msi"}, {"a.exe"}}, "b.msi", PackageKind::msi},
      {{{"a.exe"}, {"b.msi"}}, "a.exe", PackageKind::nsis_setup},
      {{{"setup.EXE"}, {"setup.Msi"}, {"exe"}, {"x.exe.txt"}}, std::nullopt, {}},
      {{{"tools.exe", true}, {"real.exe"}}, "real.exe", PackageKind::nsis_setup},
      {{{"sub", true}}, std::nullopt, {}},
      {{}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    const auto choice = pick_installer(c.listing);
    ASSERT_EQ(choice.has_value(), c.name.has_value());
    if (choice) {
      EXPECT_EQ(choice->name, *c.name);
      EXPECT_EQ(choice->kind, c.kind);
    }
  }
}

}  // namespace
}  // namespace quorvane::update::handoff
