#include "shell/win32/command_line.hpp"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

namespace quorvane::shell::win32 {
namespace {

// Whatever we join, the system's own splitter must give back unchanged.
TEST(CommandLine, RoundTripsThroughCommandLineToArgvW) {
  const std::vector<std::wstring> arguments{
      L"C:\\Program Files\\quorvane\\quorvane.exe",
      L"plain",
      L"",
      L"with space",
      L"x\" -print-to \"y",
      L"trailing\\",
      L"trailing space\\",
      L"a\\\\\"b",
      L"\\\\server\\share\\",
      L"tab\there",
      L"\u00e9t\u00e9 \U0001F600",
  };
  const std::wstring line = join_command_line(arguments);
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  std::vector<std::wstring> back(split, split + count);
  LocalFree(split);
  EXPECT_EQ(back, arguments) << std::string(line.begin(), line.end());
}

TEST(CommandLine, QuotesOnlyWhenNeeded) {
  EXPECT_EQ(quote_argument(L"simple"), L"simple");
  EXPECT_EQ(quote_argument(L""), L"\"\"");
  EXPECT_EQ(quote_argument(L"a b"), L"\"a b\"");
  EXPECT_EQ(quote_argument(L"a\\b"), L"a\\b");
}

}  // namespace
}  // namespace quorvane::shell::win32
