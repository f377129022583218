// base64_decode_bench FILE: reads FILE, trims it and decodes it strictly, writing the bytes to
// standard output; what `base64 -d FILE` does, for timing the two side by side.
#include <cstdio>
#include <string>

#include "common/base64.hpp"
#include "printing/text_rules.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 2;
  std::fseek(in, 0, SEEK_END);
  std::string text(static_cast<std::size_t>(std::ftell(in)), '\0');
  std::fseek(in, 0, SEEK_SET);
  const std::size_t got = std::fread(text.data(), 1, text.size(), in);
  std::fclose(in);
  if (got != text.size()) return 2;
  const auto decoded = quorvane::decode_base64(quorvane::printing::trim_white_space(text));
  if (!decoded) return 1;
  std::fwrite(decoded->data(), 1, decoded->size(), stdout);
  return 0;
}
