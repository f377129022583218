// The page message reader's processor time per MiB, for the messages that cost it most per byte,
// each grown up to the size cap: if the time per MiB stays flat as the message grows, reading is
// linear, and the largest message a page may send holds the event loop for a bounded time.
//
//   page_message_benchmark [largest MiB, default 16] [rounds, default 3]
//
// Every message is one the reader accepts (a rejected one stops early and costs less), built with
// the page API's leading id and name. Each size is read `rounds` times; the fastest round counts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "shell/page_message.hpp"

namespace {

using namespace quorvane::shell;

struct Shape {
  const char* what;
  // Appends one repeat of the shape's element to `args`; `first` tells whether it is the first.
  std::function<void(std::string& args, bool first)> element;
  const char* open;
  const char* close;
};

std::string message_of(const Shape& shape, std::size_t bytes) {
  std::string text = R"({"id":1,"cmd":"print_raw","args":)";
  text += shape.open;
  const std::size_t tail = std::string_view(shape.close).size() + 1;
  std::string piece;
  for (bool first = true;; first = false) {
    piece.clear();
    shape.element(piece, first);
    if (text.size() + piece.size() + tail > bytes) break;
    text += piece;
  }
  text += shape.close;
  text += "}";
  return text;
}

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
  const std::size_t largest_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string deep_open(max_message_depth - 2, '['), deep_close(max_message_depth - 2, ']');
  const Shape shapes[] = {
      {"array of {}", [](std::string& s, bool first) { s += first ? "{}" : ",{}"; }, "[", "]"},
      {"array of []", [](std::string& s, bool first) { s += first ? "[]" : ",[]"; }, "[", "]"},
      {"array of 0", [](std::string& s, bool first) { s += first ? "0" : ",0"; }, "[", "]"},
      {"object of short keys",
       [n = 0](std::string& s, bool first) mutable { s += (first ? "\"" : ",\"") + std::to_string(n++) + "\":0"; },
       "{", "}"},
      {"nested 64 deep, repeated",
       [&](std::string& s, bool first) { s += (first ? "" : ",") + deep_open + deep_close; }, "[", "]"},
      {"one string", [](std::string& s, bool) { s += "xxxxxxxxxxxxxxxx"; }, "\"", "\""},
      {"one string of escapes", [](std::string& s, bool) { s += "\\u00e9\\n"; }, "\"", "\""},
  };
  std::printf("%-26s %10s %12s %12s\n", "shape", "size", "ms", "ms per MiB");
  for (const auto& shape : shapes) {
    for (std::size_t kib = 64; kib <= largest_mib * 1024; kib *= 4) {
      // The cap itself is the last size: 64 MiB less nothing.
      const std::size_t bytes = std::min(kib * 1024, max_message_bytes);
      const std::string text = message_of(shape, bytes);
      double best = 1e300;
      for (int r = 0; r < rounds; ++r) {
        const double start = cpu_seconds();
        const auto read = read_page_message(text);
        const double took = cpu_seconds() - start;
        if (!read) {
          std::fprintf(stderr, "%s: the reader refused the message: %s\n", shape.what, read.error().error.c_str());
          return 1;
        }
        best = std::min(best, took);
      }
      const double mib = static_cast<double>(text.size()) / (1024.0 * 1024.0);
      std::printf("%-26s %7.2f MiB %12.1f %12.1f\n", shape.what, mib, best * 1e3, best * 1e3 / mib);
    }
  }
  return 0;
}
