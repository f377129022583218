// Fuzz target of the ZIP reader: reading the directory, judging the names and reading every
// entry must never crash, hang or read out of bounds, whatever the bytes. What it accepts holds:
// every entry's data lies inside the archive without overlapping another's, a stored entry is as
// long compressed as plain, and contents it returns have the size and CRC-32 the directory gives.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "update/handoff/zip_extract.hpp"
#include "update/handoff/zip_reader.hpp"
#ifndef QUORVANE_LIBFUZZER
#include "zip_builder.hpp"  // the seeds of the plain build
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::update::handoff;
  const std::span<const std::uint8_t> archive(data, size);
  const auto entries = read_zip_directory(archive);
  if (!entries) return 0;
  (void)check_entries(*entries);
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& entry = (*entries)[i];
    if (entry.data_offset > size || entry.compressed_size > size - entry.data_offset) __builtin_trap();
    if (entry.method == 0 && entry.compressed_size != entry.uncompressed_size) __builtin_trap();
    for (std::size_t j = 0; j < i; ++j) {
      const auto& other = (*entries)[j];
      const bool apart = entry.data_offset + entry.compressed_size <= other.data_offset ||
                         other.data_offset + other.compressed_size <= entry.data_offset;
      if (!apart && entry.compressed_size > 0 && other.compressed_size > 0) __builtin_trap();
    }
    const auto contents = read_zip_entry(archive, entry);
    if (!contents) continue;
    if (contents->size() != entry.uncompressed_size) __builtin_trap();
    if (::crc32(0, contents->data(), static_cast<uInt>(contents->size())) != entry.crc32) __builtin_trap();
  }
  return 0;
}

#ifndef QUORVANE_LIBFUZZER
namespace {

using quorvane::update::handoff::testing::build_zip;

std::vector<std::vector<std::uint8_t>> seeds() {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "row " + std::to_string(i % 7) + ";";
  return {
      build_zip({}),
      build_zip({{"setup.exe", "MZ setup"}}),
      build_zip({{"a/", ""}, {"a/b.txt", text, true}, {"c.msi", "\xD0\xCF", false, 0100644}}),
      build_zip({{"x.exe", text, true}}, 4),
  };
}

void run(const std::vector<std::uint8_t>& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

}  // namespace

// Without libFuzzer: "--mutate ROUNDS SEED" runs that many random mutations of the seeds; other
// arguments are files (or folders of files) to replay; with none, a fixed short mutation run.
int main(int argc, char** argv) {
  int rounds = 200000;
  unsigned seed = 20240611;
  if (argc == 4 && std::string(argv[1]) == "--mutate") {
    rounds = std::stoi(argv[2]);
    seed = static_cast<unsigned>(std::stoul(argv[3]));
  } else if (argc > 1) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
      std::vector<std::filesystem::path> files;
      if (std::filesystem::is_directory(argv[i])) {
        for (const auto& entry : std::filesystem::directory_iterator(argv[i])) files.push_back(entry.path());
      } else {
        files.emplace_back(argv[i]);
      }
      for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        run({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
        ++count;
      }
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
  }
  std::mt19937 random(seed);
  const auto corpus = seeds();
  for (int round = 0; round < rounds; ++round) {
    auto input = corpus[round % corpus.size()];
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits && !input.empty(); ++e) {
      const std::size_t at = random() % input.size();
      switch (random() % 4) {
        case 0: input[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
        case 1: input[at] = static_cast<std::uint8_t>(random()); break;
        case 2: input.resize(at); break;
        default: input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random())); break;
      }
    }
    run(input);
  }
  std::printf("ran %d mutated inputs\n", rounds);
  return 0;
}
#endif
