#include "insight/diagnostics/redaction.hpp"

#include <gtest/gtest.h>

namespace quorvane::insight::diagnostics {
namespace {

TEST(DiagnosticsRedaction, WhatLeavesAndWhatStays) {
  const Redaction redaction({"0123456789abcdef0123456789ABCDEF", "short"});
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      // Addresses keep scheme, host and path.
      {"loading https://pos.quorvane.app/till?shop=12&session=abc#top now",
       "loading https://pos.quorvane.app/till?[removed] now"},
      {"\"url\":\"https://h.example/a#frag\"", "\"url\":\"https://h.example/a#[removed]\""},
      {"at quorvane://localhost/stopped", "at quorvane://localhost/stopped"},
      {"not an address: ://x?y", "not an address: ://x?y"},
      {"two http://a/?1 and http://b/c?2", "two http://a/?[removed] and http://b/c?[removed]"},
      // The install id, whatever its case.
      {"id 0123456789ABCDEF0123456789abcdef seen", "id [removed] seen"},
      // A secret too short to be told from ordinary words is left alone.
      {"a short line", "a short line"},
      // Values of anything named like a secret.
      {"QUORVANE_SIGNING_PASSWORD=hunter2-xyz next", "QUORVANE_SIGNING_PASSWORD=[removed] next"},
      {"{\"password\": \"p a\", \"ok\": 1}", "{\"password\": \"[removed]\", \"ok\": 1}"},
      {"Authorization: Bearer abc\nnext", "Authorization: [removed]\nnext"},
      {"api_key=k1&x=2", "api_key=[removed]&x=2"},
      {"the token was refused", "the token was refused"},
      {"passwords: none", "passwords: [removed]"},
  };
  for (const auto& c : cases) EXPECT_EQ(redaction.apply(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quorvane::insight::diagnostics
