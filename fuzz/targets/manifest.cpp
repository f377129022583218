// The update manifest as the client reads a server's answer: the body parsed as JSON, then read
// strictly. What it accepts must be usable as it stands: a canonical version, an RFC 3339 date, an
// entry with an absolute address for each platform, found again by its key.
#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "update/client/manifest.hpp"
#include "common/http_url.hpp"

namespace {

bool plain_digits(std::string_view s, std::size_t at, std::size_t n) {
  for (std::size_t i = at; i < at + n; ++i)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::fuzz;
  using namespace quorvane::update;
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  // The date rule on its own, on the raw text: what it accepts has the date-time's fixed shape.
  if (is_rfc3339_date_time(body)) {
    check(body.size() >= 20 && plain_digits(body, 0, 4) && body[4] == '-' && body[7] == '-' &&
              (body[10] == 'T' || body[10] == 't') && body[13] == ':' && body[16] == ':',
          "accepted a date-time of the wrong shape:", body);
    const int month = (body[5] - '0') * 10 + (body[6] - '0');
    const int day = (body[8] - '0') * 10 + (body[9] - '0');
    check(month >= 1 && month <= 12 && day >= 1 && day <= 31, "accepted an impossible date:", body);
    const char last = body.back();
    check(last == 'Z' || last == 'z' || plain_digits(body, body.size() - 2, 2), "accepted a bad zone:", body);
  }

  const auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return 0;
  const auto manifest = read_manifest(value);
  if (!manifest) {
    check(!manifest.error().empty(), "a refusal without a reason");
    return 0;
  }
  const auto again = parse_version(manifest->version.text());
  check(again && again->text() == manifest->version.text(), "the version does not read back");
  if (manifest->pub_date) check(is_rfc3339_date_time(*manifest->pub_date), "kept a bad pub_date");
  check(manifest->platforms.has_value() != manifest->everywhere.has_value(), "neither or both manifest forms");
  if (manifest->everywhere) {
    check(quorvane::is_absolute_url(manifest->everywhere->url), "kept a relative address");
    const auto entry = choose_entry(*manifest, std::vector<std::string>{"linux-x86_64"});
    check(entry && entry->url == manifest->everywhere->url, "the dynamic form's entry is not chosen");
  } else {
    for (const auto& [key, platform] : *manifest->platforms) {
      check(quorvane::is_absolute_url(platform.url), "kept a relative address");
      const auto entry = choose_entry(*manifest, std::vector<std::string>{key});
      check(entry && entry->url == platform.url && entry->signature == platform.signature,
            "a platform's entry is not found by its key:", key);
    }
    const auto none = choose_entry(*manifest, std::vector<std::string>{});
    check(!none, "an entry chosen without keys");
  }
  return 0;
}
