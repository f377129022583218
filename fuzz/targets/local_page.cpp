// The local page lookup, as both backends reach it: the WebView2 backend cuts the path out of the
// request address (local_path), the GTK backend hands over the URI's path. A lookup answers one of
// the four candidates in order (the path, with ".html", with "/index.html", then "index.html"),
// never anything else; a table holding index.html answers every path.
#include <array>
#include <variant>

#include "fuzz_support.hpp"
#include "local_page/local_page.hpp"
#include "shell/win32/page_bridge.hpp"

namespace {

using namespace quorvane::local_page;
using quorvane::fuzz::check;

constexpr unsigned char body[] = "x";
const std::array<Asset, 5> with_index{{
    {"/index.html", body, "text/html"},
    {"/about.html", body, "text/html"},
    {"/docs/index.html", body, "text/html"},
    {"/app.js", body, "text/javascript"},
    {"/a/b/c.css", body, "text/css"},
}};
const std::array<Asset, 2> without_index{{{"/about.html", body, "text/html"}, {"/app.js", body, "text/javascript"}}};

std::string keyed(std::string_view path) { return path.starts_with('/') ? std::string(path) : "/" + std::string(path); }

void check_lookup(Table table, std::string_view path) {
  std::string p = path.empty() ? "index.html" : std::string(path);
  if (!path.empty()) {
    while (!p.empty() && p.back() == '/') p.pop_back();
  }
  const std::array<std::string, 4> candidates{keyed(p), keyed(p + ".html"), keyed(p + "/index.html"), "/index.html"};
  const auto found = lookup(table, path);
  std::size_t first_present = candidates.size();
  for (std::size_t i = 0; i < candidates.size() && first_present == candidates.size(); ++i) {
    for (const auto& asset : table)
      if (asset.path == candidates[i]) first_present = i;
  }
  if (first_present == candidates.size()) {
    check(!found, "answered a path none of whose candidates exists:", path);
    return;
  }
  check(found && found->path == candidates[first_present], "did not answer the first candidate present for", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_lookup(with_index, input);
  check_lookup(without_index, input);
  check_lookup(embedded_table(), input);
  check(lookup(embedded_table(), input).has_value(), "the embedded pages do not answer", input);

  // The WebView2 route: the request address on the local origin, cut to its path.
  using namespace quorvane::shell::win32;
  const std::string uri = std::string(local_origin_base) + std::string(input);
  const std::string path = local_path(uri);
  check(path.starts_with('/') && path.find_first_of("?#") == std::string::npos, "a path with query or fragment:", uri);
  const bool local = std::holds_alternative<quorvane::access::LocalOrigin>(classify_source(uri));
  const bool on_origin = input.empty() || input.front() == '/' || input.front() == '?' || input.front() == '#';
  check(local == on_origin, "the local origin is misjudged for", uri);
  if (!on_origin) check(path == "/", "a request off the local origin reached the table:", uri);
  check_lookup(with_index, path);
  return 0;
}
