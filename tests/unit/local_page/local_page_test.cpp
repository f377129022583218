#include <gtest/gtest.h>

#include <array>
#include <string>

#include "local_page/local_page.hpp"

namespace quorvane::local_page {
namespace {

std::string text(const Asset& a) { return {reinterpret_cast<const char*>(a.content.data()), a.content.size()}; }

TEST(LocalPage, EveryPathAnswersTheConnectingPage) {
  for (const char* path : {"/", "", "/index.html", "/orders", "/orders/", "/a/b/c.png", "/index", "index.html", "//"}) {
    const auto hit = lookup(embedded_table(), path);
    ASSERT_TRUE(hit) << path;
    EXPECT_EQ(hit->path, "/index.html") << path;
    EXPECT_EQ(hit->mime_type, "text/html");
  }
}

TEST(LocalPage, ThePageCarriesTheMarkAndTexts) {
  const std::string page = text(*lookup(embedded_table(), "/"));
  EXPECT_NE(page.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(page.find("<title>quorvane</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>quorvane</h1>"), std::string::npos);
  EXPECT_NE(page.find(">Q</div>"), std::string::npos);
  EXPECT_NE(page.find("Connecting to your shop\xE2\x80\xA6"), std::string::npos);
  EXPECT_NE(page.find("\xE2\x80\xA2 \xE2\x80\xA2 \xE2\x80\xA2"), std::string::npos);
  EXPECT_NE(page.find("1.2s"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

// A stylesheet the table does not hold would come back as the connecting page, which the engine
// refuses to apply: every page's link must name a stylesheet the table serves as CSS.
TEST(LocalPage, EachPageLinksAServedStylesheet) {
  for (const char* page : {"/index.html", "/blocked.html"}) {
    const std::string html = text(*lookup(embedded_table(), page));
    const std::string link = "<link rel=\"stylesheet\" href=\"";
    const auto at = html.find(link);
    ASSERT_NE(at, std::string::npos) << page;
    const auto from = at + link.size();
    const std::string href = html.substr(from, html.find('"', from) - from);
    const auto sheet = lookup(embedded_table(), href);
    ASSERT_TRUE(sheet) << page << " " << href;
    EXPECT_EQ(sheet->path, href) << page;
    EXPECT_EQ(sheet->mime_type, "text/css") << page;
    EXPECT_NE(text(*sheet).find("#ea580c"), std::string::npos) << page;
  }
}

// The lookup order on a table with several pages, where each step can be told apart.
TEST(LocalPage, LookupOrder) {
  static const unsigned char a[] = "a", b[] = "b", c[] = "c", d[] = "d";
  const std::array<Asset, 4> table{Asset{"/index.html", a, "text/html"}, Asset{"/orders.html", b, "text/html"},
                                   Asset{"/shop/index.html", c, "text/html"}, Asset{"/logo.png", d, "image/png"}};
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"", "/index.html"},         {"/", "/index.html"},           {"/orders", "/orders.html"},
      {"/orders/", "/orders.html"}, {"/shop", "/shop/index.html"}, {"/shop/", "/shop/index.html"},
      {"/logo.png", "/logo.png"},  {"/a/b/c.png", "/index.html"},  {"/index", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto hit = lookup(table, c.path);
    ASSERT_TRUE(hit) << c.path;
    EXPECT_EQ(hit->path, c.expected) << c.path;
  }
  const std::array<Asset, 1> no_index{Asset{"/orders.html", b, "text/html"}};
  EXPECT_FALSE(lookup(no_index, "/missing"));
}

}  // namespace
}  // namespace quorvane::local_page
