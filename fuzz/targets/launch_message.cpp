// The single-instance hand-over message, as the running instance reads it from its socket or pipe:
// anything else than {"args": [texts], "cwd": text} is refused, what is read writes back to a message
// that reads back the same, and every launch survives the trip (invalid UTF-8 as U+FFFD).
#include "fuzz_support.hpp"
#include "shell/single_instance.hpp"

namespace {

using namespace quorvane::shell::single_instance;
using quorvane::fuzz::check;
using quorvane::fuzz::is_utf8;

bool same(const Launch& a, const Launch& b) { return a.args == b.args && a.cwd == b.cwd; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto launch = decode_launch(text)) {
    check(text.find('\0') == std::string_view::npos, "read a message that holds a NUL byte (not JSON)");
    check(is_utf8(launch->cwd), "a working directory that is not UTF-8");
    for (const auto& arg : launch->args) check(is_utf8(arg), "an argument that is not UTF-8");
    const auto again = decode_launch(encode_launch(*launch));
    check(again && same(*again, *launch), "a read launch does not write back to itself");
  }

  // The input as a launch: the working directory, then the arguments, separated by NUL bytes.
  const auto fields = quorvane::fuzz::split(text, '\0');
  Launch launch{{fields.begin() + 1, fields.end()}, fields.front()};
  const auto decoded = decode_launch(encode_launch(launch));
  check(decoded && decoded->args.size() == launch.args.size(), "a launch does not survive the hand-over");
  check(is_utf8(launch.cwd) ? decoded->cwd == launch.cwd : is_utf8(decoded->cwd), "the working directory changed");
  for (std::size_t i = 0; i < launch.args.size(); ++i) {
    check(is_utf8(launch.args[i]) ? decoded->args[i] == launch.args[i] : is_utf8(decoded->args[i]),
          "an argument changed:", launch.args[i]);
  }
  return 0;
}
