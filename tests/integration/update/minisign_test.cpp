// Signatures and keys made by the minisign tool at test time, checked by the update client.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "common/base64.hpp"
#include "update/client/minisign.hpp"

namespace quorvane::update {
namespace {

using namespace quorvane::update::testing;

std::string decoded(const std::string& base64_text) {
  const auto bytes = decode_base64(base64_text);
  EXPECT_TRUE(bytes);
  return {bytes->begin(), bytes->end()};
}

// The signature file's lines, without their line feeds.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string out;
  for (const auto& line : lines) out += line + end;
  return out;
}

class MinisignFiles : public ::testing::Test {
 protected:
  const std::vector<std::uint8_t> package = read_bytes("package.bin");
  const std::string key = read_text("test.pub.b64");
  const std::string prehashed = read_text("prehashed.sig.b64");
  const std::string legacy = read_text("legacy.sig.b64");
};

TEST_F(MinisignFiles, BothModesVerifyWithANonAsciiTrustedComment) {
  for (const auto& sig : {prehashed, legacy}) {
    const auto ok = verify_minisign(package, key, sig);
    EXPECT_TRUE(ok) << ok.error();
  }
  const auto p = read_signature(prehashed);
  const auto l = read_signature(legacy);
  ASSERT_TRUE(p && l);
  EXPECT_EQ(p->mode, SignatureMode::prehashed);
  EXPECT_EQ(l->mode, SignatureMode::legacy);
  EXPECT_EQ(p->trusted_comment, "quorvane 0.2.0 – Grüße, 版本 ✓");

  // Carriage returns before the line feeds change nothing.
  for (const auto& sig : {prehashed, legacy}) {
    EXPECT_TRUE(verify_minisign(package, base64(joined(lines_of(decoded(key)), "\r\n")),
                                base64(joined(lines_of(decoded(sig)), "\r\n"))));
  }
}

TEST_F(MinisignFiles, SmallAndLargeMessagesTakeTheSameRule) {
  const auto small = read_bytes("small.bin");
  const auto small_sig = read_text("small-legacy.sig.b64");
  EXPECT_TRUE(verify_minisign(small, key, small_sig));
  auto changed = small;
  changed[500] ^= 1;
  EXPECT_FALSE(verify_minisign(changed, key, small_sig));

  // S + L encodes the same scalar modulo the group order; only the canonical S is accepted.
  auto lines = lines_of(decoded(legacy));
  auto sig = decoded(lines[1]);
  static constexpr std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                             0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                             0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned v = static_cast<std::uint8_t>(sig[10 + 32 + i]) + order[i] + carry;
    sig[10 + 32 + i] = static_cast<char>(v & 0xff);
    carry = v >> 8;
  }
  ASSERT_EQ(carry, 0u);
  lines[1] = base64(sig);
  EXPECT_FALSE(verify_minisign(package, key, base64(joined(lines))));

  // A prehashed signature presented as one over the bytes does not verify.
  auto retagged_lines = lines_of(decoded(prehashed));
  auto retagged = decoded(retagged_lines[1]);
  retagged[1] = 'd';
  retagged_lines[1] = base64(retagged);
  const auto result = verify_minisign(package, key, base64(joined(retagged_lines)));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("does not match"), std::string::npos) << result.error();

  // Trusted comments beyond 8 KiB are refused before any verification, whatever their length.
  for (const std::size_t length : {8193u, 65468u, 70000u}) {
    auto long_comment = lines_of(decoded(prehashed));
    long_comment[2] = "trusted comment: " + std::string(length, 'x');
    const auto refused = verify_minisign(package, key, base64(joined(long_comment)));
    ASSERT_FALSE(refused) << length;
    EXPECT_NE(refused.error().find("longer than 8192 bytes"), std::string::npos) << refused.error();
  }
  auto longest = lines_of(decoded(prehashed));
  longest[2] = "trusted comment: " + std::string(8192, 'x');
  const auto at_limit = verify_minisign(package, key, base64(joined(longest)));
  ASSERT_FALSE(at_limit);
  EXPECT_NE(at_limit.error().find("global signature"), std::string::npos) << at_limit.error();
}

TEST_F(MinisignFiles, LegacyMessagesAroundSixtyFourKibVerifyAndTamperedOnesAreRefused) {
  for (const char* size : {"65472", "65473", "65531", "65535"}) {
    const auto data = read_bytes(std::string("size-") + size + ".bin");
    const auto sig = read_text(std::string("size-") + size + "-legacy.sig.b64");
    ASSERT_EQ(data.size(), std::stoul(size));
    const auto ok = verify_minisign(data, key, sig);
    EXPECT_TRUE(ok) << size << ": " << ok.error();
    const auto tampered = verify_minisign(read_bytes(std::string("size-") + size + "-tampered.bin"), key, sig);
    ASSERT_FALSE(tampered) << size;
    EXPECT_NE(tampered.error().find("does not match"), std::string::npos) << size << ": " << tampered.error();
  }
}

TEST_F(MinisignFiles, OneHundredMibVerifiesInBothModes) {
  auto large = read_bytes("large.bin");
  ASSERT_EQ(large.size(), 100u << 20);
  for (const char* sig : {"large-prehashed.sig.b64", "large-legacy.sig.b64"}) {
    const auto ok = verify_minisign(large, key, read_text(sig));
    EXPECT_TRUE(ok) << sig << ": " << ok.error();
  }
  // The digest fed piece by piece, as a download feeds it, is the digest of the whole.
  const auto signature = read_signature(read_text("large-prehashed.sig.b64"));
  const auto public_key = read_public_key(key);
  ASSERT_TRUE(signature && public_key);
  PackageDigest digest;
  for (std::size_t at = 0; at < large.size(); at += 16381)
    digest.update(std::span(large).subspan(at, std::min<std::size_t>(16381, large.size() - at)));
  const auto streamed = verify_digest(digest.finish(), *public_key, *signature);
  EXPECT_TRUE(streamed) << streamed.error();
  // A legacy signature needs the bytes themselves.
  const auto legacy = read_signature(read_text("large-legacy.sig.b64"));
  ASSERT_TRUE(legacy);
  PackageDigest unused;
  EXPECT_FALSE(verify_digest(unused.finish(), *public_key, *legacy));

  large[large.size() / 2] ^= 0x40;
  for (const char* sig : {"large-prehashed.sig.b64", "large-legacy.sig.b64"}) {
    EXPECT_FALSE(verify_minisign(large, key, read_text(sig))) << sig;
  }
}

TEST_F(MinisignFiles, AnotherKeyFailsOnTheKeyId) {
  const auto result = verify_minisign(package, key, read_text("other.sig.b64"));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("another key"), std::string::npos) << result.error();
  // The same signature checked with the other key's own public key verifies.
  EXPECT_TRUE(verify_minisign(package, base64(read_text("other.pub")), read_text("other.sig.b64")));
}

TEST_F(MinisignFiles, OneChangedByteFailsTheSignature) {
  const auto tampered = read_bytes("tampered.bin");
  ASSERT_EQ(tampered.size(), package.size());
  ASSERT_NE(tampered, package);
  for (const auto& sig : {prehashed, legacy}) {
    const auto result = verify_minisign(tampered, key, sig);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("does not match"), std::string::npos) << result.error();
  }
  std::vector<std::uint8_t> shorter(package.begin(), package.end() - 1);
  EXPECT_FALSE(verify_minisign(shorter, key, prehashed));
  EXPECT_FALSE(verify_minisign({}, key, legacy));
}

TEST_F(MinisignFiles, AChangedTrustedCommentFailsTheGlobalSignature) {
  for (const auto& sig : {prehashed, legacy}) {
    auto lines = lines_of(decoded(sig));
    lines[2] = "trusted comment: quorvane 9.9.9 – Grüße, 版本 ✓";
    const auto result = verify_minisign(package, key, base64(joined(lines)));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("global signature"), std::string::npos) << result.error();
  }
}

TEST_F(MinisignFiles, MalformedKeysAndSignaturesFailCleanly) {
  const auto key_lines = lines_of(decoded(key));
  const auto sig_lines = lines_of(decoded(prehashed));
  const auto with_line = [](std::vector<std::string> lines, std::size_t at, std::string value) {
    lines[at] = std::move(value);
    return base64(joined(lines));
  };
  // The signature line with its algorithm tag replaced.
  const auto retagged = [&](const char* tag) {
    auto bytes = decoded(sig_lines[1]);
    bytes.replace(0, 2, tag);
    return with_line(sig_lines, 1, base64(bytes));
  };
  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    const char* because = "";
  };
  const Case cases[] = {
      {"key not Base64", key.substr(0, key.size() - 1) + "!", prehashed},
      {"key with white space", key + "\n", prehashed},
      {"key not UTF-8", base64("untrusted comment: \xff\xfe\n" + key_lines[1] + "\n"), prehashed},
      {"key line missing", base64(key_lines[0] + "\n"), prehashed},
      {"key line not Base64", with_line(key_lines, 1, "RWQ*"), prehashed},
      {"key line too short", with_line(key_lines, 1, key_lines[1].substr(0, 52)), prehashed},
      {"key tag not Ed", with_line(key_lines, 1, base64("Xd" + decoded(key_lines[1]).substr(2))), prehashed},
      {"key tag ED", with_line(key_lines, 1, base64("ED" + decoded(key_lines[1]).substr(2))), prehashed, "not Ed"},
      {"signature not Base64", key, "%" + prehashed.substr(1)},
      {"signature empty", key, ""},
      {"signature lines missing", key, base64(sig_lines[0] + "\n" + sig_lines[1] + "\n")},
      {"signature line wrong length", key, with_line(sig_lines, 1, base64(decoded(sig_lines[1]).substr(0, 73)))},
      {"global signature wrong length", key, with_line(sig_lines, 3, base64(decoded(sig_lines[3]) + "x"))},
      {"global signature not Base64", key, with_line(sig_lines, 3, "@@@@")},
      {"no trusted comment prefix", key, with_line(sig_lines, 2, "comment: " + sig_lines[2].substr(17))},
      {"no untrusted comment prefix", key, with_line(sig_lines, 0, "untrusted comment:x"), "untrusted comment"},
      {"first line empty", key, with_line(sig_lines, 0, ""), "untrusted comment"},
      {"control character in the trusted comment", key, with_line(sig_lines, 2, sig_lines[2] + "\x1b[2J"), "printable"},
      {"carriage return inside the trusted comment", key, with_line(sig_lines, 2, sig_lines[2] + "\rx"), "printable"},
      {"C1 control in the trusted comment", key, with_line(sig_lines, 2, sig_lines[2] + "\xc2\x85"), "printable"},
      {"delete in the trusted comment", key, with_line(sig_lines, 2, sig_lines[2] + "\x7f"), "printable"},
      {"tag Ex", key, retagged("Ex")},
      {"tag ed", key, retagged("ed")},
  };
  for (const auto& c : cases) {
    const auto result = verify_minisign(package, c.key, c.signature);
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(c.because), std::string::npos) << c.name << ": " << result.error();
  }
  // Each fixture above differs from a valid pair in that one respect only.
  EXPECT_TRUE(verify_minisign(package, base64(joined(key_lines)), base64(joined(sig_lines))));
}

}  // namespace
}  // namespace quorvane::update
