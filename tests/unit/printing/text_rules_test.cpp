/*
 * Checks the exact results of the text helpers used for printing: trimming, Base64 decoding, label
 * file names, Windows command-line quoting and operating-system error text. Several tests walk a
 * table of inputs and expected outputs, with SCOPED_TRACE naming the row that failed. The Base64
 * tests pair the decoder with a small encoder defined here, so a round trip compares two separate
 * pieces of code. The quoting table serves two tests: one compares the quoted text, and on Windows
 * another has the system's own parser read it back.
 */
#include <gtest/gtest.h>

#include <random>

#include "printing/text_rules.hpp"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "common/text.hpp"
#endif

namespace quorvane::printing {
namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtTheEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  Label 1  ", "Label 1"},
      {"\u00a0\u0085name\u3000", "name"},
      {"\u1680\u2000\u2001\u2005\u200a\u2028\u2029\u202f\u205fx\u200a", "x"},
      // Not White_Space: zero-width space, BOM, U+200B, U+180E, NUL and U+2030 (close to U+202F).
      {"\u200bx\ufeff", "\u200bx\ufeff"},
      {"\u180ex", "\u180ex"},
      {std::string("\0x", 2), std::string("\0x", 2)},
      {"x\u2030", "x\u2030"},
      {"\u00e9", "\u00e9"},
      {"a \u3000 b", "a \u3000 b"},
      {" \xF0\x9F\xA7\xBE ", "\xF0\x9F\xA7\xBE"},
      // Bytes that are not UTF-8 are left alone.
      {"\xA0x\x85", "\xA0x\x85"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(trim_white_space(input), expected);
  }
  // A name is blank when trimming would leave nothing of it: U+2007 and U+3000 are White_Space,
  // while U+200B is not and so counts as content.
  EXPECT_TRUE(is_blank_printer_name("\u2007 \u3000"));
  EXPECT_FALSE(is_blank_printer_name(" \u200b "));
}

// Takes three bytes at a time as one 24-bit number and cuts it into four 6-bit indexes, then pads
// what is left. "foo" is 0x666f6f, which gives 25, 38, 61, 47 and so "Zm9v".
std::string encode(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as a sum because bytes.size() - 3 would wrap around for inputs shorter than three
  // bytes.
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int s : {18, 12, 6, 0}) out += alphabet[(v >> s) & 63];
  }
  // One byte left: its top six bits, then its low two moved up over four zero bits. For "f" (0x66)
  // that is 25 and 32, so "Zg==".
  if (bytes.size() - i == 1) {
    out += alphabet[bytes[i] >> 2];
    out += alphabet[(bytes[i] & 3) << 4];
    out += "==";
  } else if (bytes.size() - i == 2) {
    // Two bytes left make 16 bits, cut 6, 6 and 4, the last moved up over two zero bits. For "fo"
    // (0x666f) that is 25, 38 and 60, so "Zm8=".
    const std::uint32_t v = bytes[i] << 8 | bytes[i + 1];
    out += alphabet[v >> 10];
    out += alphabet[(v >> 4) & 63];
    out += alphabet[(v & 15) << 2];
    out += '=';
  }
  return out;
}

TEST(Base64, DecodesCanonicalText) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"}, {"+/+/", "\xfb\xff\xbf"}, {"AAAA", std::string(3, '\0')},
      {"JVBERi0xLjQK", "%PDF-1.4\n"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto decoded = decode_base64(text);
    // Fatal, since the next line dereferences the result.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), expected);
  }
}

TEST(Base64, RefusesEverythingElse) {
  for (const char* text : {
           "Zg",        // padding missing
           "Zm8",       // padding missing
           "Zg=",       // padding short
           "Zh==",      // unused bits of the last character set
           "Zm9=",      // unused bits set
           "Zg==Zg==",  // padding in the middle
           "Z===", "====", "=Zg=", "Zg=a", "Zm9vY===",
           "Zm9v\nYmFy", "Zm9v YmFy", "Zm9v\tYmFy", "Zm9v\rYmFy",  // white space inside
           "-_-_", "Zm9v-A==", "Zm9v_A==",                      // URL-safe alphabet
           "Zm9v.A==", "Zm9v*A==", "\xC3\xA9\xC3\xA9",            // other characters
           "Zm9vYmFy\n",                                          // the caller trims, not the decoder
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode_base64(text).has_value());
  }
  // Needs an explicit length, as a plain C string would end at the NUL. Eight characters make two
  // whole quads, so the length alone gives no reason to refuse it.
  EXPECT_FALSE(decode_base64(std::string("Zm9v\0AAA", 8)).has_value());
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
  // Lengths 0 to 199 cover each remainder modulo 3, and with it each form of padding.
  std::mt19937 random(7);
  for (std::size_t length = 0; length < 200; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const auto decoded = decode_base64(encode(bytes));
    ASSERT_TRUE(decoded.has_value()) << length;
    EXPECT_EQ(*decoded, bytes);
  }
  // 256 is 85 * 3 + 1, so this text also ends in "==".
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(decode_base64(encode(all)), all);
}

TEST(Base64, EveryInvalidByteIsFoundAnywhere) {
  // A single foreign byte in any position of a long text, in the fast loop or the last quad.
  const std::string good = encode(std::vector<std::uint8_t>(48, 0x5a));
  for (int c = 0; c < 256; ++c) {
    // The bound of 128 keeps bytes a locale may count as letters among the foreign ones. '=' is
    // not skipped either, so misplaced padding is tried too.
    const bool alphabet = std::isalnum(c) != 0 && c < 128;
    if (alphabet || c == '+' || c == '/') continue;
    // The text is 64 characters of repeated "Wlpa", so these are positions 0, 5, 58 and 63. Even
    // '=' in the very last place must be refused: 'p' is 41, whose low two bits are 01, and "Wlp="
    // would leave those unused bits set.
    for (std::size_t at : {std::size_t{0}, std::size_t{5}, good.size() - 6, good.size() - 1}) {
      std::string bad = good;
      bad[at] = static_cast<char>(c);
      EXPECT_FALSE(decode_base64(bad).has_value()) << "byte " << c << " at " << at;
    }
  }
}

TEST(LabelFile, NameFromProcessIdAndClock) {
  constexpr std::uint64_t epoch = 116444736000000000ull;
  // The clock value less the epoch, times 100, ends the name: 17000000000000001 becomes
  // 1700000000000000100. A clock before the epoch, such as 5 below, gives 0 instead of wrapping
  // around.
  EXPECT_EQ(label_file_name(4242, epoch + 17'000'000'000'000'001ull), "quorvane-label-4242-1700000000000000100.pdf");
  EXPECT_EQ(label_file_name(1, epoch + 1), "quorvane-label-1-100.pdf");
  EXPECT_EQ(label_file_name(1, epoch), "quorvane-label-1-0.pdf");
  EXPECT_EQ(label_file_name(0, 5), "quorvane-label-0-0.pdf");
  // Far beyond what 64 bits of nanoseconds hold: still exact.
  EXPECT_EQ(label_file_name(4294967295u, UINT64_MAX), "quorvane-label-4294967295-1833029933770955161500.pdf");
}

const std::vector<std::pair<std::string, std::string>> quoting_cases{
    {"plain", "plain"},
    {"", "\"\""},
    {"Label Printer", "\"Label Printer\""},
    {"tab\there", "\"tab\there\""},
    {"a\"b", "a\\\"b"},
    {"x\" -print-to \"y", "\"x\\\" -print-to \\\"y\""},
    {"C:\\dir\\", "C:\\dir\\"},
    {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
    {"a\\\\\"b", "a\\\\\\\\\\\"b"},
    {"\\\\server\\share", "\\\\server\\share"},
    {" lead and trail ", "\" lead and trail \""},
    {"\u00e9t\u00e9 \U0001F9FE", "\"\u00e9t\u00e9 \U0001F9FE\""},
};

TEST(CommandLine, QuotesOneArgument) {
  for (const auto& [argument, expected] : quoting_cases) {
    SCOPED_TRACE(argument);
    EXPECT_EQ(quote_windows_argument(argument), expected);
  }
}

TEST(CommandLine, ProgramThenArguments) {
  const std::vector<std::string> arguments{"-print-to", "Label 1", "-silent", "-exit-when-done", "C:\\Temp\\x.pdf"};
  EXPECT_EQ(windows_command_line("C:\\Program Files\\quorvane\\resources\\SumatraPDF.exe", arguments),
            "\"C:\\Program Files\\quorvane\\resources\\SumatraPDF.exe\" -print-to \"Label 1\" -silent "
            "-exit-when-done C:\\Temp\\x.pdf");
}

#ifdef _WIN32
TEST(CommandLine, CommandLineToArgvWReadsEveryArgumentBack) {
  std::vector<std::string> arguments;
  for (const auto& [argument, quoted] : quoting_cases) arguments.push_back(argument);
  const std::wstring line = to_wide(windows_command_line("C:\\A B\\helper.exe", arguments));
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(line.c_str(), &count);
  // The parser answers null on failure, and the lines below index into its result.
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1);
  EXPECT_EQ(from_wide(parsed[0]), "C:\\A B\\helper.exe");
  // Shifted by one because the program comes first in the parsed list.
  for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(from_wide(parsed[i + 1]), arguments[i]);
  // The pointer array and its strings share one allocation, so a single LocalFree releases them
  // all.
  LocalFree(parsed);
}
#endif

TEST(OsError, SystemMessageThenNumber) {
  // The line break that ends the system's text is dropped before the number is added; an empty
  // text is replaced by "Unknown error".
  EXPECT_EQ(describe_os_error("Access is denied.\r\n", 5), "Access is denied. (os error 5)");
  EXPECT_EQ(describe_os_error("The system cannot find the file specified.", 2),
            "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(describe_os_error("", 1234), "Unknown error (os error 1234)");
}

}  // namespace
}  // namespace quorvane::printing
