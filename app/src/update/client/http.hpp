#pragma once
// One GET request over HTTP(S), the only thing the update client asks of the network, and one
// small POST for the health reports. Each target has its own client behind this interface (libcurl
// on Linux, WinHTTP on Windows).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "update/client/proxy.hpp"
#include "common/http_url.hpp"

namespace quorvane::update::http {

struct Options {
  std::string user_agent;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  std::string extra_ca_file;  // PEM trusted besides the system store; empty in release builds
};

struct Request {
  Url url;
  std::string accept;
  std::optional<Proxy> proxy;
  // Sends "Cache-Control: no-cache", so a cache between here and the server revalidates.
  bool no_cache = false;
};

struct Head {
  int status = 0;
  std::optional<std::uint64_t> content_length;  // only when the header is a decimal number
};

struct Failure {
  std::string message;
  bool after_head = false;  // the response had begun: its body failed to arrive
};

// Called once with the final response's head (redirects are followed); returning false skips the
// body and ends the request successfully.
using OnHead = std::function<bool(const Head&)>;
// Called for each piece of the body as it arrives; returning false ends the request as failed.
using OnPiece = std::function<bool(std::span<const std::uint8_t>)>;

std::expected<Head, Failure> get(const Request& request, const Options& options, const OnHead& on_head,
                                 const OnPiece& on_piece);

// A small request body sent with POST; redirects are not followed (a collector that moved is
// configured anew), and the whole exchange ends after `time_limit`.
struct Post {
  Url url;
  std::string content_type;
  std::string body;
  std::optional<Proxy> proxy;
  std::chrono::seconds time_limit{30};
};

struct Reply {
  int status = 0;
  std::string body;  // its first max_reply_bytes
};

inline constexpr std::size_t max_reply_bytes = 64 * 1024;

std::expected<Reply, Failure> post(const Post& request, const Options& options);

// Reads a Content-Length value: decimal digits only, surrounding blanks allowed.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace quorvane::update::http
