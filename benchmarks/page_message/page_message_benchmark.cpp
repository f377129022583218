// The page message reader's processor time per MiB, for the messages that cost it most per byte,
// each grown up to the size cap: if the time per MiB stays flat as the message grows, reading is
// linear, and the largest message a page may send holds the event loop for a bounded time.
//
//   page_message_benchmark [largest MiB, default 16] [rounds, default 3]
//   page_message_benchmark once SHAPE MIB      (MIB may have a fraction: 0.1)
//
// Every message is built with the page API's leading id and name. Each size is read `rounds` times;
// the fastest round counts. A message of small values grows past what the reader takes for its
// size and is then refused before any tree is built: its line says so, with the time refusing took.
// "once" reads one message of one shape in a fresh process, as a page's first large message meets
// a fresh heap: measure its peak memory from outside (/usr/bin/time -v) against the message's size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "shell/page_message.hpp"

namespace {

using namespace quorvane::shell;

struct Shape {
  const char* name;  // as "once" takes it
  const char* what;
  // Appends one repeat of the shape's element to `args`; `first` tells whether it is the first.
  std::function<void(std::string& args, bool first)> element;
  const char* open;
  const char* close;
};

std::string message_of(const Shape& shape, std::size_t bytes) {
  std::string text;
  text.reserve(bytes);  // the text alone, so a peak measured from outside counts it once
  text += R"({"id":1,"cmd":"print_raw","args":)";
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

// Reads `text` once; the time in seconds, or a negative time for a message the reader refused.
double read_once(const std::string& text, std::string& refusal) {
  const double start = cpu_seconds();
  const auto read = read_page_message(text);
  const double took = cpu_seconds() - start;
  if (read) return took;
  refusal = read.error().error;
  return -took;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string deep_open(max_message_depth - 2, '['), deep_close(max_message_depth - 2, ']');
  const Shape shapes[] = {
      {"objects", "array of {}", [](std::string& s, bool first) { s += first ? "{}" : ",{}"; }, "[", "]"},
      {"arrays", "array of []", [](std::string& s, bool first) { s += first ? "[]" : ",[]"; }, "[", "]"},
      {"strings", "array of \"\"", [](std::string& s, bool first) { s += first ? "\"\"" : ",\"\""; }, "[", "]"},
      {"zeros", "array of 0", [](std::string& s, bool first) { s += first ? "0" : ",0"; }, "[", "]"},
      {"keys", "object of short keys",
       [n = 0](std::string& s, bool first) mutable { s += (first ? "\"" : ",\"") + std::to_string(n++) + "\":0"; },
       "{", "}"},
      {"nested", "nested 64 deep, repeated",
       [&](std::string& s, bool first) { s += (first ? "" : ",") + deep_open + deep_close; }, "[", "]"},
      {"string", "one string", [](std::string& s, bool) { s += "xxxxxxxxxxxxxxxx"; }, "\"", "\""},
      {"escapes", "one string of escapes", [](std::string& s, bool) { s += "\\u00e9\\n"; }, "\"", "\""},
  };
  if (argc == 4 && std::string_view(argv[1]) == "once") {
    for (const auto& shape : shapes) {
      if (std::string_view(shape.name) != argv[2]) continue;
      const auto bytes = std::min(static_cast<std::size_t>(std::strtod(argv[3], nullptr) * 1024 * 1024), max_message_bytes);
      const std::string text = message_of(shape, bytes);
      std::string refusal;
      const double took = read_once(text, refusal);
      const double mib = static_cast<double>(text.size()) / (1024.0 * 1024.0);
      std::printf("%s, %.2f MiB: %s in %.1f ms, %.1f ms per MiB\n", shape.what, mib, took < 0 ? "refused" : "read",
                  std::abs(took) * 1e3, std::abs(took) * 1e3 / mib);
      return 0;
    }
    std::fprintf(stderr, "no shape named %s\n", argv[2]);
    return 2;
  }
  const std::size_t largest_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::printf("%-26s %10s %12s %12s\n", "shape", "size", "ms", "ms per MiB");
  for (const auto& shape : shapes) {
    for (std::size_t kib = 64; kib <= largest_mib * 1024; kib *= 4) {
      // The cap itself is the last size: 64 MiB less nothing.
      const std::size_t bytes = std::min(kib * 1024, max_message_bytes);
      const std::string text = message_of(shape, bytes);
      double best = 1e300;
      std::string refusal;
      for (int r = 0; r < rounds; ++r) best = std::min(best, std::abs(read_once(text, refusal)));
      const double mib = static_cast<double>(text.size()) / (1024.0 * 1024.0);
      std::printf("%-26s %7.2f MiB %12.1f %12.1f%s\n", shape.what, mib, best * 1e3, best * 1e3 / mib,
                  refusal.empty() ? "" : "  refused");
    }
  }
  return 0;
}
