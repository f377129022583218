// update_benchmark verify FILE PUBKEY_B64_FILE SIGNATURE_B64_FILE [ROUNDS]
//   reads FILE into memory once, then times the signature check alone, best of ROUNDS.
// update_benchmark download MANIFEST_URL PUBKEY_B64_FILE [ROUNDS]
//   checks, downloads and verifies like an update run and reports the peak resident memory; then,
//   best of ROUNDS each, the same download alone (no hashing, no verification) against the update
//   client's download and verification, and what verifying after the download would have cost.
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config.hpp"
#include "update/client/http.hpp"
#include "update/client/minisign.hpp"
#include "update/client/updater.hpp"
#include "common/http_url.hpp"

namespace {

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

double peak_mib() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<double>(counters.PeakWorkingSetSize) / (1 << 20);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
#endif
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

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The download as the client makes it, minus hashing and verification.
std::expected<std::size_t, std::string> download_only(const std::string& url) {
  auto parsed = quorvane::parse_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  quorvane::update::PackageBuffer package;
  const quorvane::update::http::Options options{std::string(quorvane::update::user_agent_product) + "/benchmark", false, false,
                                                std::string(quorvane::config::test_ca_file())};
  auto response = quorvane::update::http::get(
      {std::move(*parsed), "application/octet-stream", std::nullopt}, options,
      [&](const quorvane::update::http::Head& head) {
        if (head.content_length) package.reserve(static_cast<std::size_t>(*head.content_length));
        return true;
      },
      [&](std::span<const std::uint8_t> piece) { return package.append(piece); });
  if (!response) return std::unexpected(response.error().message);
  return package.size();
}

int download(const char* manifest_url, const char* key_file, int rounds) {
  const std::string key = read_file(key_file);
  const nlohmann::json settings = {{"endpoints", {manifest_url}}, {"pubkey", key}};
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
  const double seconds = seconds_since(start);
  if (!package) return std::fprintf(stderr, "%s\n", package.error().c_str()), 1;
  const double size = static_cast<double>(package->size()) / (1 << 20);
  const double peak = peak_mib();
  std::printf("downloaded and verified %.0f MiB in %.2f s (%zu chunks); peak RSS %.1f MiB before, %.1f MiB after: "
              "%.1f MiB above the package\n",
              size, seconds, chunks, before, peak, peak - size);

  // What verifying after the download would add: one more pass over the bytes.
  const auto after_start = std::chrono::steady_clock::now();
  if (!quorvane::update::verify_minisign(package->bytes(), key, (*offer)->signature))
    return std::fprintf(stderr, "verification after the download failed\n"), 1;
  const double after = seconds_since(after_start);
  package = std::unexpected("released");

  // Alternating rounds, so that a busy machine weighs on both sides alike.
  double plain = 1e9, verified = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto t = std::chrono::steady_clock::now();
    const auto got = download_only((*offer)->url);
    if (!got) return std::fprintf(stderr, "%s\n", got.error().c_str()), 1;
    plain = std::min(plain, seconds_since(t));
    t = std::chrono::steady_clock::now();
    if (!client->download_and_verify(**offer, {}, {})) return std::fprintf(stderr, "verification failed\n"), 1;
    verified = std::min(verified, seconds_since(t));
  }
  std::printf("best of %d: download alone %.3f s; download hashed as it arrives and verified %.3f s (%+.1f%%); "
              "verifying after the download instead would add %.3f s (%+.1f%%)\n",
              rounds, plain, verified, 100.0 * (verified - plain) / plain, after, 100.0 * after / plain);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc >= 5) return verify(argv[2], argv[3], argv[4], argc > 5 ? std::atoi(argv[5]) : 3);
  if (mode == "download" && (argc == 4 || argc == 5)) return download(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 3);
  std::fprintf(stderr, "usage: update_benchmark verify FILE KEY_B64 SIG_B64 [ROUNDS] | download URL KEY_B64 [ROUNDS]\n");
  return 2;
}
