#include <gtest/gtest.h>

#include "update/handoff/zip_reader.hpp"
#include "zip_builder.hpp"

namespace quorvane::update::handoff {
namespace {

using testing::build_zip;
using testing::find_bytes;
using testing::TestEntry;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string long_text() {
  std::string out;
  for (int i = 0; i < 5000; ++i) out += "line " + std::to_string(i % 17) + "\n";
  return out;
}

TEST(ZipReader, ReadsStoredAndDeflatedEntries) {
  const auto archive = build_zip({{"setup.exe", "MZ stored bytes"},
                                  {"docs/", ""},
                                  {"docs/readme.txt", long_text(), true},
                                  {"empty.bin", "", true}});
  const auto entries = read_zip_directory(archive);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[0].name, "setup.exe");
  EXPECT_TRUE((*entries)[1].is_directory());
  EXPECT_EQ((*entries)[2].method, 8);
  EXPECT_LT((*entries)[2].compressed_size, (*entries)[2].uncompressed_size);
  EXPECT_EQ(text_of(read_zip_entry(archive, (*entries)[0]).value()), "MZ stored bytes");
  EXPECT_EQ(text_of(read_zip_entry(archive, (*entries)[2]).value()), long_text());
  EXPECT_EQ(read_zip_entry(archive, (*entries)[3]).value().size(), 0u);
}

TEST(ZipReader, AcceptsAnEmptyArchiveAndTheSpanningMarker) {
  const auto empty = read_zip_directory(build_zip({}));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  const auto marked = build_zip({{"setup.exe", "MZ"}}, 4);
  ASSERT_EQ(marked[4], 'P');
  const auto entries = read_zip_directory(marked);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(text_of(read_zip_entry(marked, entries->at(0)).value()), "MZ");
}

TEST(ZipReader, RefusesDataWhoseCrcOrSizeDoesNotMatch) {
  for (const bool deflate : {false, true}) {
    auto archive = build_zip({{"a.txt", "some text to check, some text to check", deflate}});
    const auto entries = read_zip_directory(archive);
    ASSERT_TRUE(entries);
    auto corrupt = archive;
    // The CRC field of the central header, at +16 from its signature.
    corrupt[find_bytes(corrupt, "PK\x01\x02") + 16] ^= 1;
    corrupt[find_bytes(corrupt, "PK\x03\x04") + 14] ^= 1;
    auto entry = read_zip_directory(corrupt);
    ASSERT_TRUE(entry) << entry.error();
    const auto read = read_zip_entry(corrupt, entry->at(0));
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("CRC-32"), std::string::npos) << read.error();

    ZipEntry shorter = entries->at(0);
    shorter.uncompressed_size -= 1;
    EXPECT_FALSE(read_zip_entry(archive, shorter)) << "deflate " << deflate;
  }
}

TEST(ZipReader, RefusesEveryTruncationAndTrailingBytes) {
  const auto archive = build_zip({{"setup.exe", "MZ setup"}, {"b.txt", long_text(), true}});
  ASSERT_TRUE(read_zip_directory(archive));
  for (std::size_t size = 0; size < archive.size(); ++size) {
    const std::vector<std::uint8_t> cut(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(read_zip_directory(cut)) << "cut to " << size;
  }
  auto longer = archive;
  longer.push_back(0);
  EXPECT_FALSE(read_zip_directory(longer));
  // Bytes before the archive shift every offset: refused, not guessed around.
  std::vector<std::uint8_t> prefixed{'x', 'x'};
  prefixed.insert(prefixed.end(), archive.begin(), archive.end());
  EXPECT_FALSE(read_zip_directory(prefixed));
}

TEST(ZipReader, RefusesStructuralLies) {
  const auto good = build_zip({{"a.txt", "aaaa"}, {"b.txt", "bbbb"}});
  const std::size_t central = find_bytes(good, "PK\x01\x02");
  const std::size_t end = find_bytes(good, "PK\x05\x06");
  const std::size_t second_local = 30 + 5 + 4;  // after "a.txt" and its four bytes
  struct Lie {
    const char* what;
    std::vector<std::pair<std::size_t, std::uint8_t>> patches;
  };
  const std::vector<Lie> lies = {
      {"local name differs", {{30, 'x'}}},
      {"local method differs", {{8, 8}}},
      {"local flags differ", {{6, 0x08}}},
      {"encrypted", {{central + 8, 0x01}}},
      {"unsupported method", {{central + 10, 12}}},
      {"local offset points at the other entry", {{central + 42, second_local}}},
      {"local offset past the data", {{central + 43, 1}}},
      {"multi-volume", {{end + 4, 1}}},
      {"more entries than records", {{end + 8, 3}, {end + 10, 3}}},
      {"fewer entries than records", {{end + 8, 1}, {end + 10, 1}}},
      {"directory size wrong", {{end + 12, static_cast<std::uint8_t>(good[end + 12] + 1)}}},
      {"stored sizes differ", {{central + 20, 5}}},
      {"end record comment runs past the end", {{end + 20, 1}}},
  };
  for (const auto& lie : lies) {
    auto archive = good;
    for (const auto& [at, value] : lie.patches) archive[at] = value;
    EXPECT_FALSE(read_zip_directory(archive)) << lie.what;
  }
}

TEST(ZipReader, RefusesOverlappingEntriesAndZip64) {
  // Two directory records for the same local entry: the smallest kind of overlap bomb.
  auto archive = build_zip({{"a.txt", "aaaa"}, {"a.txt", "aaaa"}});
  const std::size_t second_central = find_bytes(archive, "PK\x01\x02") + 46 + 5;
  ASSERT_EQ(archive[second_central], 'P');
  archive[second_central + 42] = 0;  // second entry's local offset -> first entry
  const auto read = read_zip_directory(archive);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find("overlap"), std::string::npos) << read.error();

  auto zip64 = build_zip({{"a.txt", "aaaa"}});
  const std::size_t size_field = find_bytes(zip64, "PK\x01\x02") + 24;
  for (int i = 0; i < 4; ++i) zip64[size_field + i] = 0xFF;
  EXPECT_FALSE(read_zip_directory(zip64));
}

TEST(ZipReader, RefusesNonUtf8NamesUnlessTheyAreAscii) {
  EXPECT_TRUE(read_zip_directory(build_zip({{"caf\xC3\xA9.txt", "x", false, 0, 1u << 11}})));
  EXPECT_FALSE(read_zip_directory(build_zip({{"caf\xC3\xA9.txt", "x"}})));  // no UTF-8 flag
  EXPECT_FALSE(read_zip_directory(build_zip({{"caf\xE9.txt", "x", false, 0, 1u << 11}})));
}

}  // namespace
}  // namespace quorvane::update::handoff
