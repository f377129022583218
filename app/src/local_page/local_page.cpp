#include "local_page/local_page.hpp"

#include <array>

namespace quorvane::local_page {

extern const std::span<const unsigned char> index_html;
extern const std::span<const unsigned char> blocked_html;
extern const std::span<const unsigned char> pages_css;

namespace {

std::optional<Asset> find(Table table, std::string_view path) {
  for (const auto& asset : table) {
    if (asset.path == path) return asset;
  }
  return std::nullopt;
}

// Table keys always start with "/", while a request path may come without it.
std::string keyed(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return "/" + std::string(path);
}

}  // namespace

Table embedded_table() {
  static const std::array<Asset, 3> table{Asset{"/index.html", index_html, "text/html"},
                                          Asset{"/blocked.html", blocked_html, "text/html"},
                                          Asset{"/pages.css", pages_css, "text/css"}};
  return table;
}

std::optional<Asset> lookup(Table table, std::string_view path) {
  std::string p;
  if (path.empty()) {
    p = "index.html";
  } else {
    p = path;
    while (!p.empty() && p.back() == '/') p.pop_back();
  }
  for (const std::string& candidate : {keyed(p), keyed(p + ".html"), keyed(p + "/index.html"), keyed("index.html")}) {
    if (auto hit = find(table, candidate)) return hit;
  }
  return std::nullopt;
}

}  // namespace quorvane::local_page
