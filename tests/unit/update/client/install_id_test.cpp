#include <gtest/gtest.h>

#include <filesystem>

#include "scratch_folder.hpp"
#include "update/client/install_id.hpp"

namespace quorvane::update {
namespace {

class InstallIdFile : public testing::Test {
 protected:
  unit::Scratch scratch_;
  const std::filesystem::path& folder_ = scratch_.path();
};

TEST_F(InstallIdFile, TheInstallIdIsDrawnOnceKeptAndADamagedOneIsReplaced) {
  const auto first = load_or_create_install_id(folder_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(load_or_create_install_id(folder_), first);
  const auto path = folder_ / install_id_file_name;
  EXPECT_EQ(std::filesystem::file_size(path), 33u);
  std::filesystem::resize_file(path, 10);
  const auto replaced = load_or_create_install_id(folder_);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced, first);
  EXPECT_EQ(load_or_create_install_id(folder_), replaced);
}

}  // namespace
}  // namespace quorvane::update
