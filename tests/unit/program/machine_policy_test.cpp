#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program/machine_policy.hpp"

namespace quorvane {
namespace {

using ::testing::HasSubstr;

#ifndef _WIN32
TEST(StartAtLogon, WritesAndRemovesTheAutostartEntry) {
  const auto folder = std::filesystem::temp_directory_path() / ("quorvane-autostart-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string saved_value = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  const auto entry = folder / "autostart" / "quorvane.desktop";

  ASSERT_TRUE(set_start_at_logon(true, "quorvane", "/opt/my $till/quorvane"));
  std::ifstream file(entry);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("[Desktop Entry]\nType=Application\n"));
  EXPECT_THAT(text.str(), HasSubstr("\nExec=\"/opt/my \\$till/quorvane\"\n"));
  EXPECT_TRUE(set_start_at_logon(false, "quorvane", "/opt/my $till/quorvane"));
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(set_start_at_logon(false, "quorvane", "/opt/my $till/quorvane")) << "removing twice is no fault";

  if (saved) {
    setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  std::filesystem::remove_all(folder);
}
#endif

}  // namespace
}  // namespace quorvane
