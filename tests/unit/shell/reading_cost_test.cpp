// The reader's cost bound against what reading really allocates, as the C library counts it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <string>

#include "shell/page_message.hpp"

namespace quorvane::shell {
namespace {

std::size_t bytes_in_use() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Some 64 KiB of `element`, as the page API writes a call's arguments.
std::string message_of(std::string_view open, const std::function<std::string(int)>& element, std::string_view close) {
  std::string text = R"({"id":1,"cmd":"print_raw","args":)" + std::string(open);
  for (int i = 0; text.size() < 64 * 1024; ++i) (text += i ? "," : "") += element(i);
  return text + std::string(close) + "}";
}

TEST(ReadingCost, BoundsWhatTheTreeTakesForEveryShapeAndStaysNearIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer allocates through its own allocator, which mallinfo2 does not count";
#endif
  const auto same = [](const char* text) { return [text](int) { return std::string(text); }; };
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty objects", message_of("[", same("{}"), "]")},
      {"empty arrays", message_of("[", same("[]"), "]")},
      {"empty strings", message_of("[", same(R"("")"), "]")},
      {"zeros", message_of("[", same("0"), "]")},
      {"numbers of every form", message_of("[", same("-12.5e+3,true,null,18446744073709551615"), "]")},
      {"short keys", message_of("{", [](int i) { return '"' + std::to_string(i) + "\":0"; }, "}")},
      {"long keys and strings",
       message_of("{", [](int i) { return "\"a key longer than inline " + std::to_string(i) + R"(":"and a value as long as it")"; }, "}")},
      {"escaped strings", message_of("[", same(R"("\u00e9\n\"\\ a string of escapes and more")"), "]")},
      {"nested arrays", message_of("[", same("[[[[[[[[[[0]]]]]]]]]]"), "]")},
      {"a cart", message_of("[", same(R"({"sku":"4006381333931","name":"Espresso","qty":2,"price":2.4,"tags":["hot"]})"), "]")},
      {"one string", message_of(R"({"data":")", same("QUJDRA=="), R"("})")},
  };
  for (const auto& c : cases) {
    const std::size_t before = bytes_in_use();
    const auto read = read_page_message(c.text);
    const std::size_t tree = bytes_in_use() - before;
    ASSERT_TRUE(read) << c.what << ": " << read.error().error;
    const std::size_t cost = reading_cost(c.text);
    EXPECT_LE(tree, cost) << c.what;
    // Beyond the tree the bound adds only the growth of arrays and the reader's token buffers: an
    // estimate much above that would refuse messages that are cheap to read.
    EXPECT_LE(cost, 3 * tree + 2 * c.text.size()) << c.what;
  }
}

}  // namespace
}  // namespace quorvane::shell
