#include <gtest/gtest.h>

#include <filesystem>

#include "scratch_folder.hpp"
#include "common/files.hpp"
#include "update/waiting/ready_package.hpp"

namespace quorvane::update {
namespace {

class ReadyPackageFiles : public testing::Test {
 protected:
  unit::Scratch scratch_;
  const std::filesystem::path& folder_ = scratch_.path();
};

TEST_F(ReadyPackageFiles, ANewerPackageReplacesTheKeptOneAndAShortenedFileCountsAsNone) {
  const ReadyPackageStore store(folder_ / "update");
  EXPECT_FALSE(store.load());
  ASSERT_TRUE(store.keep({"0.2.0", "Fixes.", "https://d.example/a", "c2ln", {1, 2, 3}}));
  ASSERT_TRUE(store.keep({"0.3.0", std::nullopt, "https://d.example/b", "c2lnMg==", {4, 5}}));
  const auto kept = store.load();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->version, "0.3.0");
  EXPECT_EQ(kept->notes, std::nullopt);
  EXPECT_EQ(kept->url, "https://d.example/b");
  EXPECT_EQ(kept->bytes, (std::vector<std::uint8_t>{4, 5}));
  std::filesystem::resize_file(folder_ / "update" / "package", 1);
  EXPECT_FALSE(store.load());
  store.discard();
  EXPECT_TRUE(std::filesystem::is_empty(folder_ / "update"));
}

TEST_F(ReadyPackageFiles, TheMomentAPackageBecameReadyIsKeptWithItAndAnOlderStoreLoadsWithoutIt) {
  const ReadyPackageStore store(folder_ / "update");
  EXPECT_FALSE(store.note_ready_at(opening));
  ReadyPackage critical{"0.2.0", std::nullopt, "https://d.example/a", "c2ln", {1, 2, 3}, opening, 60min};
  ASSERT_TRUE(store.keep(critical));
  auto kept = store.load();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->ready_at, opening);
  EXPECT_EQ(kept->install_within, 60min);

  // As a store written before either was recorded.
  const auto about = folder_ / "update" / "package.json";
  ASSERT_TRUE(write_file_atomically(about, R"({"version":"0.2.0","notes":null,"url":"https://d.example/a",)"
                                           R"("signature":"c2ln","size":3})"));
  kept = store.load();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->ready_at, std::nullopt);
  EXPECT_EQ(kept->install_within, 24h);
  ASSERT_TRUE(store.note_ready_at(opening + 5min));
  kept = store.load();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->ready_at, opening + 5min);
  EXPECT_EQ(kept->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace quorvane::update
