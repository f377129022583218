// The HTTP client of the Windows build: WinHTTP.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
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

}  // namespace

std::expected<Head, Failure> get(const Request& request, const Options& options, const OnHead& on_head,
                                 const OnPiece& on_piece) {
  const auto fail = [&](std::string why, bool after_head = false) {
    return std::unexpected(Failure{"the request to " + request.url.host + " failed: " + std::move(why), after_head});
  };
  const auto fail_last = [&](bool after_head = false) { return fail(describe(GetLastError()), after_head); };

  if (!options.extra_ca_file.empty()) {
    if (auto trusted = trust_extra_ca(options.extra_ca_file); !trusted) return fail(trusted.error());
  }

  // The session carries the proxy chosen from the environment; WinHTTP itself looks at nothing else.
  std::wstring proxy_name;
  if (request.proxy) {
    // An administrator's proxy is never gone around: the request fails, naming the reason.
    if (request.proxy->scheme != "http")
      return fail("WinHTTP cannot use the proxy " + request.proxy->address() +
                  " (only http:// proxies); no request is made around it");
    proxy_name = to_wide(request.proxy->host + ':' + std::to_string(request.proxy->port));
  }
  const std::wstring agent = to_wide(options.user_agent);
  const Internet session(WinHttpOpen(agent.c_str(),
                                     request.proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     request.proxy ? proxy_name.c_str() : WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail_last();
  // No time-outs: a request waits as long as the server takes.
  WinHttpSetTimeouts(session.get(), 0, 0, 0, 0);

  const std::wstring host = to_wide(request.url.host_without_brackets());
  const Internet connection(WinHttpConnect(session.get(), host.c_str(), request.url.port, 0));
  if (!connection) return fail_last();

  const bool secure = request.url.scheme == "https";
  const std::wstring target = to_wide(request.url.target);
  const Internet req(WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!req) return fail_last();

  if (request.proxy && !request.proxy->username.empty()) {
    const std::wstring user = to_wide(request.proxy->username), password = to_wide(request.proxy->password);
    set_option(req.get(), WINHTTP_OPTION_PROXY_USERNAME, user.c_str(), static_cast<DWORD>(user.size()));
    set_option(req.get(), WINHTTP_OPTION_PROXY_PASSWORD, password.c_str(), static_cast<DWORD>(password.size()));
  }

  DWORD security = 0;
  if (options.accept_invalid_certs)
    security |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  if (options.accept_invalid_hostnames) security |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (secure && security != 0 && !set_option(req.get(), WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security))
    return fail_last();

  const std::wstring accept = to_wide("Accept: " + request.accept);
  if (!WinHttpAddRequestHeaders(req.get(), accept.c_str(), static_cast<DWORD>(-1L),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return fail_last();
  if (request.no_cache && !WinHttpAddRequestHeaders(req.get(), L"Cache-Control: no-cache", static_cast<DWORD>(-1L),
                                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return fail_last();

  if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return fail_last();
  if (!WinHttpReceiveResponse(req.get(), nullptr)) return fail_last();

  Head head;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail_last();
  head.status = static_cast<int>(status);
  wchar_t length[64];
  size = sizeof length;
  if (WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length, &size,
                          WINHTTP_NO_HEADER_INDEX))
    head.content_length = parse_content_length(from_wide(std::wstring_view(length, size / sizeof(wchar_t))));

  if (!on_head(head)) return head;

  std::vector<std::uint8_t> piece(256 * 1024);
  while (true) {
    DWORD read = 0;
    if (!WinHttpReadData(req.get(), piece.data(), static_cast<DWORD>(piece.size()), &read)) return fail_last(true);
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

  if (!options.extra_ca_file.empty()) {
    if (auto trusted = trust_extra_ca(options.extra_ca_file); !trusted) return fail(trusted.error());
  }
  std::wstring proxy_name;
  if (request.proxy) {
    if (request.proxy->scheme != "http")
      return fail("WinHTTP cannot use the proxy " + request.proxy->address() +
                  " (only http:// proxies); no request is made around it");
    proxy_name = to_wide(request.proxy->host + ':' + std::to_string(request.proxy->port));
  }
  const std::wstring agent = to_wide(options.user_agent);
  const Internet session(WinHttpOpen(agent.c_str(),
                                     request.proxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
                                     request.proxy ? proxy_name.c_str() : WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail_last();
  const int limit = static_cast<int>(request.time_limit.count() * 1000);
  WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);

  const std::wstring host = to_wide(request.url.host_without_brackets());
  const Internet connection(WinHttpConnect(session.get(), host.c_str(), request.url.port, 0));
  if (!connection) return fail_last();
  const bool secure = request.url.scheme == "https";
  const std::wstring target = to_wide(request.url.target);
  const Internet req(WinHttpOpenRequest(connection.get(), L"POST", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!req) return fail_last();
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  set_option(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
  if (request.proxy && !request.proxy->username.empty()) {
    const std::wstring user = to_wide(request.proxy->username), password = to_wide(request.proxy->password);
    set_option(req.get(), WINHTTP_OPTION_PROXY_USERNAME, user.c_str(), static_cast<DWORD>(user.size()));
    set_option(req.get(), WINHTTP_OPTION_PROXY_PASSWORD, password.c_str(), static_cast<DWORD>(password.size()));
  }
  DWORD security = 0;
  if (options.accept_invalid_certs)
    security |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  if (options.accept_invalid_hostnames) security |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (secure && security != 0 && !set_option(req.get(), WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security))
    return fail_last();

  const std::wstring content_type = to_wide("Content-Type: " + request.content_type);
  if (!WinHttpAddRequestHeaders(req.get(), content_type.c_str(), static_cast<DWORD>(-1L),
                                WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
    return fail_last();
  const auto size = static_cast<DWORD>(request.body.size());
  if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<char*>(request.body.data()), size,
                          size, 0))
    return fail_last();
  if (!WinHttpReceiveResponse(req.get(), nullptr)) return fail_last();

  Reply reply;
  DWORD status = 0, status_size = sizeof status;
  if (!WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX))
    return fail_last();
  reply.status = static_cast<int>(status);
  char piece[4096];
  while (true) {
    DWORD read = 0;
    if (!WinHttpReadData(req.get(), piece, sizeof piece, &read)) return fail_last();
    if (read == 0) break;
    const std::size_t room = max_reply_bytes - std::min(max_reply_bytes, reply.body.size());
    reply.body.append(piece, std::min<std::size_t>(room, read));
  }
  return reply;
}

}  // namespace quorvane::update::http
