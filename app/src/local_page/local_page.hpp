#pragma once
// The pages the package carries, served on the shell's local origin.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::local_page {

struct Asset {
  std::string_view path;                  // with a leading "/", as "/index.html"
  std::span<const unsigned char> content;
  std::string_view mime_type;             // from the path's extension
};

using Table = std::span<const Asset>;

// The embedded pages of the build.
Table embedded_table();

// Finds what a request for `path` on the local origin answers: the path as given, then with
// ".html", then with "/index.html", then "index.html" itself; an empty path stands for
// "index.html" and a trailing "/" is dropped first. Nothing found means "not found".
std::optional<Asset> lookup(Table table, std::string_view path);

}  // namespace quorvane::local_page
