#pragma once
// Access to the files and ports of the update server that the CTest fixture started.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>

#include "common/text.hpp"
#endif

namespace quorvane::update::testing {

inline std::string work_path(const std::string& name) { return std::string(QUORVANE_UPDATE_TEST_WORK) + "/" + name; }

inline std::string read_text(const std::string& name) {
  std::ifstream in(work_path(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

inline std::vector<std::uint8_t> read_bytes(const std::string& name) {
  const auto text = read_text(name);
  return {text.begin(), text.end()};
}

inline int port(const char* which) { return nlohmann::json::parse(read_text("ports.json")).at(which).get<int>(); }

inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableW(to_wide(name).c_str(), value ? to_wide(value).c_str() : nullptr);
#else
  if (value) setenv(name, value, 1);
  else unsetenv(name);
#endif
}

inline void clear_proxy_env() {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                           "NO_PROXY", "no_proxy"})
    set_env(name, nullptr);
}

inline std::string base64(const std::string& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += alphabet[(v >> k) & 63];
  }
  if (const auto rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace quorvane::update::testing
