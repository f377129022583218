// The release tool's last check: one package and its manifest signature, verified by the same code
// the update client runs, and the trusted comment naming the package's file and version.
//
//   quorvane-verify PUBLIC_KEY_BASE64 SIGNATURE_BASE64 PACKAGE VERSION
//
// Prints "ok <file name>" and exits 0, or prints why not and exits 1.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "update/client/minisign.hpp"

namespace {

int fail(const std::string& package, const std::string& why) {
  std::cerr << "FAIL " << package << ": " << why << "\n";
  return 1;
}

// The value of "name:" among the tab-separated fields of a trusted comment, if it is there.
std::string field(std::string_view comment, std::string_view name) {
  while (!comment.empty()) {
    const auto tab = comment.find('\t');
    const auto item = comment.substr(0, tab);
    if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == ':') {
      return std::string(item.substr(name.size() + 1));
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return {};
}

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// A block large enough that a read costs little next to hashing it, small enough to stay in cache.
constexpr std::size_t block_bytes = 256 * 1024;

// A prehashed signature covers the package's digest, so the package is hashed as it is read and
// never held.
std::optional<quorvane::update::Digest> digest_of(std::FILE* file) {
  quorvane::update::PackageDigest digest;
  std::vector<std::uint8_t> block(block_bytes);
  while (true) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file);
    digest.update(std::span(block.data(), got));
    if (got < block.size()) break;
  }
  if (std::ferror(file)) return std::nullopt;
  return digest.finish();
}

// A legacy signature covers the bytes themselves: the whole package, read into one buffer of its size.
std::optional<std::vector<std::uint8_t>> contents_of(std::FILE* file, const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  std::vector<std::uint8_t> data(error ? 0 : static_cast<std::size_t>(size));
  std::size_t filled = std::fread(data.data(), 1, data.size(), file);
  // A file that grew since its size was taken is read to its end all the same.
  while (filled == data.size() && !std::ferror(file)) {
    data.resize(data.size() + block_bytes);
    filled += std::fread(data.data() + filled, 1, block_bytes, file);
  }
  if (std::ferror(file)) return std::nullopt;
  data.resize(filled);
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: quorvane-verify PUBLIC_KEY_BASE64 SIGNATURE_BASE64 PACKAGE VERSION\n";
    return 2;
  }
  const std::string pubkey = argv[1], signature = argv[2], package = argv[3], version = argv[4];
  const File file(std::fopen(package.c_str(), "rb"), &std::fclose);
  if (!file) return fail(package, "cannot be read");

  const auto key = quorvane::update::read_public_key(pubkey);
  if (!key) return fail(package, key.error());
  const auto parsed = quorvane::update::read_signature(signature);
  if (!parsed) return fail(package, parsed.error());
  if (parsed->mode == quorvane::update::SignatureMode::prehashed) {
    const auto digest = digest_of(file.get());
    if (!digest) return fail(package, "cannot be read");
    if (auto ok = quorvane::update::verify_digest(*digest, *key, *parsed); !ok) return fail(package, ok.error());
  } else {
    const auto data = contents_of(file.get(), package);
    if (!data) return fail(package, "cannot be read");
    if (auto ok = quorvane::update::verify(*data, *key, *parsed); !ok) return fail(package, ok.error());
  }
  if (parsed->mode != quorvane::update::SignatureMode::prehashed) return fail(package, "the signature is not prehashed");
  const auto name = std::filesystem::path(package).filename().string();
  if (field(parsed->trusted_comment, "file") != name) {
    return fail(package, "the trusted comment names another file: " + parsed->trusted_comment);
  }
  if (field(parsed->trusted_comment, "version") != version) {
    return fail(package, "the trusted comment names another version: " + parsed->trusted_comment);
  }
  std::cout << "ok " << name << "\n";
  return 0;
}
