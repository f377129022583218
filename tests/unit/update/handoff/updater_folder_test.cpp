#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <regex>

#include "scratch_folder.hpp"
#include "update/handoff/system_files.hpp"
#include "update/handoff/updater_folder.hpp"

namespace quorvane::update::handoff {
namespace {

using testing::ScratchFolder;

// Hands out scripted bytes, then fails, so a test knows exactly which names are drawn.
RandomSource scripted(std::deque<std::uint8_t> bytes) {
  auto state = std::make_shared<std::deque<std::uint8_t>>(std::move(bytes));
  return [state](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
    if (state->size() < out.size()) return std::unexpected(std::string("out of scripted bytes"));
    for (auto& b : out) {
      b = state->front();
      state->pop_front();
    }
    return {};
  };
}

std::deque<std::uint8_t> block(std::vector<std::uint8_t> first) {
  first.resize(16, 255);  // the rest of the 16-byte draw is rejected
  return {first.begin(), first.end()};
}

TEST(UpdaterFolder, NamesFollowTheProductVersionPattern) {
  EXPECT_EQ(updater_folder_name("quorvane", "0.2.0", "Xa81Qz"), "quorvane-0.2.0-updater-Xa81Qz");
  EXPECT_EQ(installer_file_name("quorvane", "0.2.0", PackageKind::nsis_setup), "quorvane-0.2.0-installer.exe");
  EXPECT_EQ(installer_file_name("quorvane", "0.2.0", PackageKind::msi), "quorvane-0.2.0-installer.msi");
  EXPECT_EQ(installer_file_name("quorvane", "1.0.0-rc.1+b5", PackageKind::debian),
            "quorvane-1.0.0-rc.1+b5-installer.deb");
}

TEST(UpdaterFolder, AcceptsOnlyVersionCharactersInNameParts) {
  for (const char* good : {"0.2.0", "1.0.0-rc.1+build.5", "quorvane"}) EXPECT_TRUE(check_name_part("version", good)) << good;
  for (const char* bad : {"", "../0.2.0", "0.2.0/..", "..", ".hidden", "0.2\\0", "0.2.0 ", "C:0", "1..2"}) {
    EXPECT_FALSE(check_name_part("version", bad)) << bad;
  }
}

TEST(UpdaterFolder, SuffixMapsBytesBelow248AndRedrawsTheRest) {
  // 0 -> 'A', 61 -> '9', 62 -> 'A' again, 247 -> 247 % 62 = 61 -> '9'; 248..255 are skipped.
  const auto suffix = random_suffix(scripted(block({248, 0, 255, 61, 62, 247, 26, 52})));
  ASSERT_TRUE(suffix) << suffix.error();
  EXPECT_EQ(*suffix, "A9A9a0");
  // A draw that rejects every byte draws again.
  std::deque<std::uint8_t> bytes(16, 250);
  for (auto b : block({1, 2, 3, 4, 5, 6})) bytes.push_back(b);
  EXPECT_EQ(random_suffix(scripted(bytes)).value(), "BCDEFG");
  EXPECT_FALSE(random_suffix(scripted({})));
}

TEST(UpdaterFolder, DrawsAgainWhileTheNameExists) {
  ScratchFolder parent;
  std::filesystem::create_directory(parent.path() / "quorvane-0.2.0-updater-AAAAAA");
  auto bytes = block({0, 0, 0, 0, 0, 0});
  for (auto b : block({1, 1, 1, 1, 1, 1})) bytes.push_back(b);
  const auto folder = create_updater_folder(parent.text(), "quorvane", "0.2.0", scripted(bytes));
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, join_path(parent.text(), "quorvane-0.2.0-updater-BBBBBB"));
  EXPECT_TRUE(std::filesystem::is_directory(parent.path() / "quorvane-0.2.0-updater-BBBBBB"));
}

TEST(UpdaterFolder, SystemRandomGivesFreshFoldersAndFailuresCarryTheSystemMessage) {
  ScratchFolder parent;
  const auto a = create_updater_folder(parent.text(), "quorvane", "0.2.0", system_random);
  const auto b = create_updater_folder(parent.text(), "quorvane", "0.2.0", system_random);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  const std::regex pattern(R"(quorvane-0\.2\.0-updater-[A-Za-z0-9]{6})");
  EXPECT_TRUE(std::regex_match(testing::utf8(std::filesystem::path(*a).filename()), pattern)) << *a;

  const auto missing = create_updater_folder(testing::utf8(parent.path() / "no" / "such"), "quorvane", "0.2.0",
                                             system_random);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Cannot create the folder ")) << missing.error();
}

}  // namespace
}  // namespace quorvane::update::handoff
