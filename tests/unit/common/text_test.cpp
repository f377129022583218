#include <gtest/gtest.h>

#include "common/text.hpp"

namespace quorvane {
namespace {

TEST(Text, RoundTripsEveryPlane) {
  const std::string text = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA8 \xF0\x90\x80\x80";  // é € 🖨 𐀀
  const std::u16string wide = utf8_to_utf16(text);
  EXPECT_EQ(wide, u"caf\u00E9 \u20AC \U0001F5A8 \U00010000");
  EXPECT_EQ(utf16_to_utf8(wide), text);
  // c_str() gives the zero-terminated form for wide calls.
  EXPECT_EQ(wide.c_str()[wide.size()], u'\0');
}

TEST(Text, LoneSurrogatesBecomeReplacementCharacter) {
  const std::u16string lone_high = {u'a', 0xD83D, u'b'};
  const std::u16string lone_low = {0xDC00, u'x'};
  const std::u16string reversed = {0xDE00, 0xD83D};
  const std::u16string trailing_high = {u'z', 0xD800};
  EXPECT_EQ(utf16_to_utf8(lone_high), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf16_to_utf8(lone_low), "\xEF\xBF\xBDx");
  EXPECT_EQ(utf16_to_utf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8(trailing_high), "z\xEF\xBF\xBD");
}

TEST(Text, InvalidUtf8BecomesReplacementCharacter) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                 // truncated sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.in), c.out) << c.in;
}

TEST(Text, NullPointerReadsAsEmpty) {
  EXPECT_EQ(utf16z_to_utf8(nullptr), "");
  EXPECT_EQ(utf16z_to_utf8(u"x\U0001F600"), "x\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace quorvane
