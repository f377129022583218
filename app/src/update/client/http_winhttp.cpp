// The HTTP client of the Windows build: WinHTTP.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "common/handle.hpp"
#include "common/text.hpp"
#include "update/client/http.hpp"

namespace quorvane::update::http {
namespace {

void close_store(HCERTSTORE store) { CertCloseStore(store, 0); }

using Internet = Unique<HINTERNET, WinHttpCloseHandle>;
using Store = Unique<HCERTSTORE, close_store>;

std::string describe(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the host name cannot be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "no connection could be made";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was lost";
    case ERROR_WINHTTP_SECURE_FAILURE: return "the server's certificate is not trusted";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "the server's certificate authority is not trusted";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "the server's certificate is for another host";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "the server's certificate has expired";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "a redirect could not be followed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's answer is malformed";
    default: return "WinHTTP error " + std::to_string(error);
  }
}

// Test and demo builds trust their own certificate authority. WinHTTP verifies against the
// user's certificate stores only, so the authority is added to the user's trusted roots; release
// builds have no such file and never get here.
std::expected<void, std::string> trust_extra_ca(const std::string& pem_file) {
  static std::once_flag once;
  static std::expected<void, std::string> outcome;
  std::call_once(once, [&] {
    std::ifstream in(pem_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string pem = std::move(text).str();
    DWORD size = 0;
    if (!in || !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                     &size, nullptr, nullptr)) {
      outcome = std::unexpected("the extra certificate authority file cannot be read");
      return;
    }
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                         nullptr, nullptr);
    const Store root(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root"));
    if (!root || !CertAddEncodedCertificateToStore(root.get(), X509_ASN_ENCODING, der.data(), size,
                                                   CERT_STORE_ADD_USE_EXISTING, nullptr))
      outcome = std::unexpected("the extra certificate authority cannot be trusted");
  });
  return outcome;
}

bool set_option(HINTERNET h, DWORD option, const void* value, DWORD size) {
  return WinHttpSetOption(h, option, const_cast<void*>(value), size) != FALSE;
}

bool add_header(HINTERNET h, const std::string& line) {
  const std::wstring wide = to_wide(line);
  return WinHttpAddRequestHeaders(h, wide.c_str(), static_cast<DWORD>(-1L),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE) != FALSE;
}

// The status code of the answer to `h`; none (with the reason in GetLastError) without one.
std::optional<int> status_of(HINTERNET h) {
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  return static_cast<int>(status);
}

// The handles of one request, released request first.
struct Exchange {
  Internet session;
  Internet connection;
  Internet request;
};

// What every request of this client sets alike: the trusted authorities, the proxy chosen
// already, the time-outs (0 waits as long as the server takes) and the certificate checks.
std::expected<Exchange, std::string> open_request(const Url& url, const std::optional<Proxy>& proxy,
                                                  const Options& options, const wchar_t* verb, int timeout_ms) {
  const auto last_error = [] { return std::unexpected(describe(GetLastError())); };

  if (!options.extra_ca_file.empty()) {
    if (auto trusted = trust_extra_ca(options.extra_ca_file); !trusted) return std::unexpected(trusted.error());
  }

  // The session carries the proxy chosen from the environment; WinHTTP itself looks at nothing else.
  std::wstring proxy_name;
  if (proxy) {
    // An administrator's proxy is never gone around: the request fails, naming the reason.
    if (proxy->scheme != "http")
      return std::unexpected("WinHTTP cannot use the proxy " + proxy->address() +
                             " (only http:// proxies); no request is made around it");
    proxy_name = to_wide(proxy->host + ':' + std::to_string(proxy->port));
  }
  Exchange exchange;
  const std::wstring agent = to_wide(options.user_agent);
  exchange.session.reset(WinHttpOpen(agent.c_str(), proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     proxy ? proxy_name.c_str() : WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!exchange.session) return last_error();
  WinHttpSetTimeouts(exchange.session.get(), timeout_ms, timeout_ms, timeout_ms, timeout_ms);

  const std::wstring host = to_wide(url.host_without_brackets());
  exchange.connection.reset(WinHttpConnect(exchange.session.get(), host.c_str(), url.port, 0));
  if (!exchange.connection) return last_error();

  const bool secure = url.scheme == "https";
  const std::wstring target = to_wide(url.target);
  exchange.request.reset(WinHttpOpenRequest(exchange.connection.get(), verb, target.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            secure ? WINHTTP_FLAG_SECURE : 0));
  if (!exchange.request) return last_error();
  HINTERNET req = exchange.request.get();

  if (proxy && !proxy->username.empty()) {
    const std::wstring user = to_wide(proxy->username), password = to_wide(proxy->password);
    set_option(req, WINHTTP_OPTION_PROXY_USERNAME, user.c_str(), static_cast<DWORD>(user.size()));
    set_option(req, WINHTTP_OPTION_PROXY_PASSWORD, password.c_str(), static_cast<DWORD>(password.size()));
  }

  DWORD security = 0;
  if (options.accept_invalid_certs)
    security |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  if (options.accept_invalid_hostnames) security |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (secure && security != 0 && !set_option(req, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security))
    return last_error();
  return exchange;
}

}  // namespace

std::expected<Head, Failure> get(const Request& request, const Options& options, const OnHead& on_head,
                                 const OnPiece& on_piece) {
  const auto fail = [&](std::string why, bool after_head = false) {
    return std::unexpected(Failure{"the request to " + request.url.host + " failed: " + std::move(why), after_head});
  };
  const auto fail_last = [&](bool after_head = false) { return fail(describe(GetLastError()), after_head); };

  auto exchange = open_request(request.url, request.proxy, options, L"GET", 0);
  if (!exchange) return fail(exchange.error());
  const HINTERNET req = exchange->request.get();

  if (!add_header(req, "Accept: " + request.accept)) return fail_last();
  if (request.no_cache && !add_header(req, "Cache-Control: no-cache")) return fail_last();

  if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return fail_last();
  if (!WinHttpReceiveResponse(req, nullptr)) return fail_last();

  Head head;
  const auto status = status_of(req);
  if (!status) return fail_last();
  head.status = *status;
  wchar_t length[64];
  DWORD size = sizeof length;
  if (WinHttpQueryHeaders(req, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length, &size,
                          WINHTTP_NO_HEADER_INDEX))
    head.content_length = parse_content_length(from_wide(std::wstring_view(length, size / sizeof(wchar_t))));

  if (!on_head(head)) return head;

  std::vector<std::uint8_t> piece(256 * 1024);
  while (true) {
    DWORD read = 0;
    if (!WinHttpReadData(req, piece.data(), static_cast<DWORD>(piece.size()), &read)) return fail_last(true);
    if (read == 0) break;
    if (!on_piece(std::span(piece.data(), read))) return fail("the body could not be kept", true);
  }
  return head;
}

std::expected<Reply, Failure> post(const Post& request, const Options& options) {
  const auto fail = [&](std::string why) {
    return std::unexpected(Failure{"the request to " + request.url.host + " failed: " + std::move(why)});
  };
  const auto fail_last = [&] { return fail(describe(GetLastError())); };

  auto exchange = open_request(request.url, request.proxy, options, L"POST",
                               static_cast<int>(request.time_limit.count() * 1000));
  if (!exchange) return fail(exchange.error());
  const HINTERNET req = exchange->request.get();

  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  set_option(req, WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
  if (!add_header(req, "Content-Type: " + request.content_type)) return fail_last();
  const auto size = static_cast<DWORD>(request.body.size());
  if (!WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<char*>(request.body.data()), size,
                          size, 0))
    return fail_last();
  if (!WinHttpReceiveResponse(req, nullptr)) return fail_last();

  Reply reply;
  const auto status = status_of(req);
  if (!status) return fail_last();
  reply.status = *status;
  char piece[4096];
  while (true) {
    DWORD read = 0;
    if (!WinHttpReadData(req, piece, sizeof piece, &read)) return fail_last();
    if (read == 0) break;
    const std::size_t room = max_reply_bytes - std::min(max_reply_bytes, reply.body.size());
    reply.body.append(piece, std::min<std::size_t>(room, read));
  }
  return reply;
}

}  // namespace quorvane::update::http
