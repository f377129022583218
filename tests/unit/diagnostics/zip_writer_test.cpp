#include "insight/diagnostics/zip_writer.hpp"

#include <gtest/gtest.h>

#include <random>
#include <span>

#include "update/handoff/zip_reader.hpp"

namespace quorvane::insight::diagnostics {
namespace {

using update::handoff::read_zip_directory;
using update::handoff::read_zip_entry;

std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(DiagnosticsZip, EntriesReadBackWhole) {
  std::string noise(300'000, '\0');
  std::mt19937 random(7);
  for (auto& c : noise) c = static_cast<char>(random());
  const std::pair<std::string, std::string> entries[] = {
      {"empty.txt", ""},
      {"log/quorvane.log", std::string(1 << 20, 'a') + "end"},  // deflates to little
      {"crashes/noise.bin", noise},                             // does not deflate at all
      {"names/köln.json", "{\"ü\": 1}"},
  };
  ZipWriter zip;
  for (const auto& [name, data] : entries) ASSERT_TRUE(zip.add(name, data, 1798952741));
  const auto archive = zip.finish();
  ASSERT_TRUE(archive);
  const auto directory = read_zip_directory(bytes(*archive));
  ASSERT_TRUE(directory) << directory.error();
  ASSERT_EQ(directory->size(), std::size(entries));
  for (std::size_t i = 0; i < directory->size(); ++i) {
    const auto& entry = (*directory)[i];
    EXPECT_EQ(entry.name, entries[i].first);
    EXPECT_EQ(entry.method, 8);
    const auto data = read_zip_entry(bytes(*archive), entry);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(std::string(data->begin(), data->end()), entries[i].second) << entry.name;
  }
  EXPECT_LT((*directory)[1].compressed_size, 20'000u);
}

TEST(DiagnosticsZip, NamesTheFormatCannotHoldAreRefused) {
  ZipWriter zip;
  EXPECT_FALSE(zip.add("", "x", 0));
  EXPECT_FALSE(zip.add(std::string(70'000, 'n'), "x", 0));
  // An empty archive is still a valid one.
  const auto archive = zip.finish();
  ASSERT_TRUE(archive);
  const auto directory = read_zip_directory(bytes(*archive));
  ASSERT_TRUE(directory) << directory.error();
  EXPECT_TRUE(directory->empty());
}

}  // namespace
}  // namespace quorvane::insight::diagnostics
