// The version rule of the update client: a manifest's version text is read strictly, written
// back canonically, and ordered by a total order in which only a real change is newer.
#include <compare>

#include "fuzz_support.hpp"
#include "update/client/version.hpp"

namespace {

using quorvane::update::compare_versions;
using quorvane::update::parse_version;
using quorvane::update::Version;

std::strong_ordering flip(std::strong_ordering o) {
  return o == std::strong_ordering::less ? std::strong_ordering::greater
         : o == std::strong_ordering::greater ? std::strong_ordering::less
                                              : o;
}

bool same(const Version& a, const Version& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre_release == b.pre_release &&
         a.build == b.build;
}

}  // namespace

// The input holds up to three version texts separated by newlines.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::fuzz;
  const auto texts = split(std::string_view(reinterpret_cast<const char*>(data), size), '\n');
  std::vector<Version> versions;
  for (std::size_t i = 0; i < texts.size() && i < 3; ++i) {
    const auto version = parse_version(texts[i]);
    if (!version) continue;
    // A strict reader accepts only canonical texts: writing back gives the same text.
    check(version->text() == texts[i], "the canonical text differs from the accepted one:", texts[i]);
    const auto again = parse_version(version->text());
    check(again && same(*again, *version), "the canonical text does not read back:", texts[i]);
    check(compare_versions(*version, *version) == std::strong_ordering::equal, "not equal to itself:", texts[i]);
    versions.push_back(*version);
  }
  for (const auto& a : versions) {
    for (const auto& b : versions) {
      const auto ab = compare_versions(a, b);
      check(ab == flip(compare_versions(b, a)), "the order is not antisymmetric:", a.text() + " " + b.text());
      // Only equal versions compare equal: a rebuild with other metadata is a change.
      check((ab == std::strong_ordering::equal) == same(a, b), "equal but different:", a.text() + " " + b.text());
      for (const auto& c : versions) {
        if (ab == std::strong_ordering::less && compare_versions(b, c) == std::strong_ordering::less) {
          check(compare_versions(a, c) == std::strong_ordering::less, "the order is not transitive:",
                a.text() + " " + b.text() + " " + c.text());
        }
      }
    }
  }
  return 0;
}
