// Fuzz target of the ZIP reader: reading the directory, judging the names and reading every
// entry must never crash, hang or read out of bounds, whatever the bytes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "update/handoff/zip_extract.hpp"
#include "update/handoff/zip_reader.hpp"
#include "zip_builder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::update::handoff;
  const std::span<const std::uint8_t> archive(data, size);
  const auto entries = read_zip_directory(archive);
  if (!entries) return 0;
  (void)check_entries(*entries);
  for (const auto& entry : *entries) {
    const auto contents = read_zip_entry(archive, entry);
    if (contents && contents->size() != entry.uncompressed_size) __builtin_trap();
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
