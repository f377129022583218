// The HTTP client of the Linux build: libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>

#include "common/handle.hpp"
#include "update/client/http.hpp"

namespace quorvane::update::http {
namespace {

using Easy = Unique<CURL*, curl_easy_cleanup>;
using HeaderList = Unique<curl_slist*, curl_slist_free_all>;

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

// The system's trusted certificates plus the extra ones, as one PEM bundle.
std::expected<std::string, std::string> ca_bundle(CURL* curl, const std::string& extra_file) {
  auto extra = read_file(extra_file);
  if (!extra) return std::unexpected("the extra certificate authority file cannot be read");
  std::string bundle;
  char* system_file = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &system_file) == CURLE_OK && system_file != nullptr) {
    if (auto system = read_file(system_file)) bundle = std::move(*system);
  }
  bundle += '\n';
  bundle += *extra;
  return bundle;
}

struct Transfer {
  const OnHead* on_head;
  const OnPiece* on_piece;
  std::optional<std::uint64_t> content_length;  // of the latest response header block
  std::optional<Head> head;
  bool skip_body = false;
  bool piece_refused = false;
  CURL* curl;

  bool deliver_head() {
    if (head) return !skip_body;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    head = Head{static_cast<int>(status), content_length};
    skip_body = !(*on_head)(*head);
    return !skip_body;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->content_length.reset();  // a new response begins (after a redirect or an interim answer)
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length") t->content_length = parse_content_length(line.substr(colon + 1));
  }
  return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->deliver_head()) return 0;
  const std::span piece(reinterpret_cast<const std::uint8_t*>(data), size * count);
  if (!(*t->on_piece)(piece)) {
    t->piece_refused = true;
    return 0;
  }
  return size * count;
}

std::size_t keep_reply(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const std::size_t room = max_reply_bytes - std::min(max_reply_bytes, body->size());
  body->append(data, std::min(room, size * count));
  return size * count;
}

// What every request of this client sets alike: agent, protocols, the proxy chosen already, TLS.
std::expected<void, std::string> set_common(CURL* c, const Options& options, const std::optional<Proxy>& proxy,
                                            std::string& proxy_text, std::string& bundle, curl_blob& blob) {
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The proxy was chosen from the environment already; libcurl must not choose again.
  proxy_text = proxy ? proxy->address() : std::string();
  curl_easy_setopt(c, CURLOPT_PROXY, proxy_text.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  if (proxy) {
    if (!proxy->username.empty()) curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy->username.c_str());
    if (!proxy->password.empty()) curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
  }
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, options.accept_invalid_certs || options.accept_invalid_hostnames ? 0L : 2L);
  if (!options.extra_ca_file.empty()) {
    auto b = ca_bundle(c, options.extra_ca_file);
    if (!b) return std::unexpected(b.error());
    bundle = std::move(*b);
    blob = curl_blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  return {};
}

}  // namespace

std::expected<Reply, Failure> post(const Post& request, const Options& options) {
  init_curl();
  const Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(Failure{"the HTTP client cannot be created"});
  CURL* c = easy.get();
  char error[CURL_ERROR_SIZE] = {};
  Reply reply;

  const std::string url = request.url.text();
  HeaderList headers(curl_slist_append(nullptr, ("Content-Type: " + request.content_type).c_str()));
  // No "Expect: 100-continue" round trip for a small body.
  if (headers) (void)curl_slist_append(headers.get(), "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count() * 1000));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_reply);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  std::string proxy, bundle;
  curl_blob blob{};
  if (auto set = set_common(c, options, request.proxy, proxy, bundle, blob); !set)
    return std::unexpected(Failure{set.error()});

  if (const CURLcode rc = curl_easy_perform(c); rc != CURLE_OK) {
    const std::string message = error[0] != '\0' ? error : curl_easy_strerror(rc);
    return std::unexpected(Failure{"the request to " + request.url.host + " failed: " + message});
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<int>(status);
  return reply;
}

std::expected<Head, Failure> get(const Request& request, const Options& options, const OnHead& on_head,
                                 const OnPiece& on_piece) {
  init_curl();
  const Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(Failure{"the HTTP client cannot be created"});
  CURL* c = easy.get();
  Transfer t{&on_head, &on_piece, std::nullopt, std::nullopt, false, false, c};
  char error[CURL_ERROR_SIZE] = {};

  const std::string url = request.url.text();
  HeaderList headers(curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  // Appending keeps the list's head; on failure the list is unchanged and the request goes without.
  if (request.no_cache && headers) (void)curl_slist_append(headers.get(), "Cache-Control: no-cache");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // A redirect never leaves https for plain http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.url.scheme == "https" ? "https" : "http,https");
  // Bodies arrive as the server sent them: nothing is asked for or decoded.
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  std::string proxy, bundle;
  curl_blob blob{};
  if (auto set = set_common(c, options, request.proxy, proxy, bundle, blob); !set)
    return std::unexpected(Failure{set.error()});

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.skip_body)) {
    std::string message = error[0] != '\0' ? error : curl_easy_strerror(rc);
    if (t.piece_refused) message = "the body could not be kept";
    return std::unexpected(Failure{"the request to " + request.url.host + " failed: " + message, t.head.has_value()});
  }
  if (!t.head) t.deliver_head();
  return *t.head;
}

}  // namespace quorvane::update::http
