// update_benchmark verify FILE PUBKEY_B64_FILE SIGNATURE_B64_FILE [ROUNDS]
//   reads FILE into memory once, then times the signature check alone, best of ROUNDS.
// update_benchmark download MANIFEST_URL PUBKEY_B64_FILE
//   checks, downloads and verifies like an update run and reports the peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "update/minisign.hpp"
#include "update/updater.hpp"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

double peak_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int verify(const char* file, const char* key_file, const char* sig_file, int rounds) {
  const std::string data = read_file(file);
  const std::string key = read_file(key_file), sig = read_file(sig_file);
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto ok = quorvane::update::verify_minisign(bytes, key, sig);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
      std::fprintf(stderr, "verification failed: %s\n", ok.error().c_str());
      return 1;
    }
    best = std::min(best, seconds);
  }
  const double mib = static_cast<double>(data.size()) / (1 << 20);
  std::printf("verified %.0f MiB in %.3f s (%.0f MiB/s), peak RSS %.1f MiB\n", mib, best, mib / best, peak_mib());
  return 0;
}

int download(const char* manifest_url, const char* key_file) {
  const nlohmann::json settings = {{"endpoints", {manifest_url}}, {"pubkey", read_file(key_file)}};
  auto updater = quorvane::update::set_up(settings, "0.1.1");
  if (!updater) return std::fprintf(stderr, "%s\n", updater.error().c_str()), 1;
  auto client = updater->configured_client();
  if (!client) return std::fprintf(stderr, "%s\n", client.error().c_str()), 1;
  const double before = peak_mib();
  const auto start = std::chrono::steady_clock::now();
  auto offer = client->check();
  if (!offer || !*offer) return std::fprintf(stderr, "no offer\n"), 1;
  std::size_t chunks = 0;
  auto package = client->download_and_verify(**offer, [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; }, {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!package) return std::fprintf(stderr, "%s\n", package.error().c_str()), 1;
  const double size = static_cast<double>(package->size()) / (1 << 20);
  const double peak = peak_mib();
  std::printf("downloaded and verified %.0f MiB in %.2f s (%zu chunks); peak RSS %.1f MiB before, %.1f MiB after: "
              "%.1f MiB above the package\n",
              size, seconds, chunks, before, peak, peak - size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc >= 5) return verify(argv[2], argv[3], argv[4], argc > 5 ? std::atoi(argv[5]) : 3);
  if (mode == "download" && argc == 4) return download(argv[2], argv[3]);
  std::fprintf(stderr, "usage: update_benchmark verify FILE KEY_B64 SIG_B64 [ROUNDS] | download URL KEY_B64\n");
  return 2;
}
