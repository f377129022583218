// The release tool's last check: one package and its manifest signature, verified by the same code
// the update client runs, and the trusted comment naming the package's file and version.
//
//   quorvane-verify PUBLIC_KEY_BASE64 SIGNATURE_BASE64 PACKAGE VERSION
//
// Prints "ok <file name>" and exits 0, or prints why not and exits 1.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: quorvane-verify PUBLIC_KEY_BASE64 SIGNATURE_BASE64 PACKAGE VERSION\n";
    return 2;
  }
  const std::string pubkey = argv[1], signature = argv[2], package = argv[3], version = argv[4];
  std::ifstream in(package, std::ios::binary);
  if (!in) return fail(package, "cannot be read");
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  if (auto ok = quorvane::update::verify_minisign(data, pubkey, signature); !ok) return fail(package, ok.error());
  const auto parsed = quorvane::update::read_signature(signature);
  if (!parsed) return fail(package, parsed.error());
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
