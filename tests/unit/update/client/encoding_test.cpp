#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "update/client/package_buffer.hpp"
#include "common/http_url.hpp"

namespace quorvane::update {
namespace {

TEST(Base64, DecodesOnlyCanonicalStandardBase64) {
  const auto text = [](const char* b64) {
    const auto bytes = decode_base64(b64);
    return bytes ? std::optional(std::string(bytes->begin(), bytes->end())) : std::nullopt;
  };
  EXPECT_EQ(text(""), "");
  EXPECT_EQ(text("Zg=="), "f");
  EXPECT_EQ(text("Zm8="), "fo");
  EXPECT_EQ(text("Zm9v"), "foo");
  EXPECT_EQ(text("+/+/"), "\xfb\xff\xbf");
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm9v\n", " Zm9v", "Zm 9v", "Zm9v====", "Z===", "-_-_",
                          "Zg==Zg==", "Zm=v"}) {
    EXPECT_FALSE(text(bad)) << bad;
  }
}

TEST(Url, ReadsAbsoluteHttpAddresses) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    const char* target;
  };
  const Case cases[] = {
      {"https://downloads.example.com/latest.json", "downloads.example.com", 443, "/latest.json"},
      {"HTTPS://Downloads.Example.COM:8444", "downloads.example.com", 8444, "/"},
      {"http://127.0.0.1:80/a?b=c#frag", "127.0.0.1", 80, "/a?b=c"},
      {"https://[::1]:9/x", "[::1]", 9, "/x"},
      {"https://d.example/{{target}}/é?q=\"x\"", "d.example", 443, "/%7B%7Btarget%7D%7D/%C3%A9?q=%22x%22"},
  };
  for (const auto& c : cases) {
    const auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
  }
  for (const char* bad : {"", "/latest.json", "downloads.example.com/x", "ftp://d.example/", "file:///etc/passwd",
                          "https://", "https:///x", "https://d.example:99999/", "https://d.example:x/",
                          "https://d ex.com/", "https://d.example/a b", "https://[::1/", "https://d.example/\n"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
  EXPECT_TRUE(is_absolute_url("mailto:someone@example.com"));
  EXPECT_FALSE(is_absolute_url("setup.exe"));
  EXPECT_FALSE(is_absolute_url("https://"));
}

TEST(PackageBuffer, GrowsKeepsBytesAndMoves) {
  PackageBuffer buffer;
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 300; ++i) {
    std::vector<std::uint8_t> piece(1000 + i, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(buffer.append(piece));
    expected.insert(expected.end(), piece.begin(), piece.end());
  }
  buffer.shrink_to_fit();
  ASSERT_EQ(buffer.size(), expected.size());
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin()));
  PackageBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.size(), expected.size());
  EXPECT_TRUE(buffer.empty());
  EXPECT_FALSE(moved.reserve(SIZE_MAX));  // an impossible size is refused, not thrown
  EXPECT_EQ(moved.size(), expected.size());
}

}  // namespace
}  // namespace quorvane::update
