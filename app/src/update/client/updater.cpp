#include "update/client/updater.hpp"

#include "update/client/background_digest.hpp"

#include "config/build_settings.hpp"
#include "config/config.hpp"
#include "update/client/http.hpp"
#include "update/client/manifest.hpp"
#include "update/client/minisign.hpp"
#include "common/http_url.hpp"

namespace quorvane::update {
namespace {

// Release builds refuse a package whose signature names no version; others may take packages signed elsewhere.
constexpr UnversionedPackages unversioned_packages() {
  return config::build_settings::require_signed_version ? UnversionedPackages::refused : UnversionedPackages::accepted;
}

}  // namespace

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Control characters, "+" and every non-ASCII byte percent-encoded.
std::string encode_version(std::string_view version) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : version) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '+') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

http::Options http_options(const Settings& settings, const Version& current_version) {
  return {std::string(user_agent_product) + "/" + current_version.text(), settings.dangerous_accept_invalid_certs,
          settings.dangerous_accept_invalid_hostnames, std::string(config::test_ca_file())};
}

http::Request make_request(Url url, std::string accept, bool no_cache = false) {
  auto proxy = proxy_for(url, environment_variable);
  return {std::move(url), std::move(accept), std::move(proxy), no_cache};
}

}  // namespace

std::string substitute_placeholders(std::string_view endpoint, std::string_view current_version,
                                    const Platform& platform) {
  std::string url(endpoint);
  const std::string version = encode_version(current_version);
  for (const auto& [open, close] : {std::pair{"%7B%7B", "%7D%7D"}, std::pair{"{{", "}}"}}) {
    replace_all(url, std::string(open) + "current_version" + close, version);
    replace_all(url, std::string(open) + "target" + close, platform.target);
    replace_all(url, std::string(open) + "arch" + close, platform.arch);
    replace_all(url, std::string(open) + "bundle_type" + close, platform.installer_name());
  }
  return url;
}

std::string release_manifest_address(std::string_view releases, std::string_view version) {
  std::string address(releases);
  if (!address.ends_with('/')) address += '/';
  return address + encode_version(version) + ".json";
}

std::expected<Updater, std::string> set_up(const nlohmann::json& settings, std::string_view current_version,
                                           std::string package_name) {
  auto read = read_settings(settings);
  if (!read) return std::unexpected(read.error());
  auto version = parse_version(current_version);
  if (!version) return std::unexpected("the program's version is unusable: " + version.error());
  Updater updater;
  updater.settings_ = std::move(*read);
  updater.current_version_ = std::move(*version);
  updater.package_name_ = std::move(package_name);
  updater.platform_ = this_platform();
  return updater;
}

std::expected<Client, std::string> Updater::configured_client() const {
  if (settings_.endpoints.empty()) return std::unexpected("no update endpoint is configured");
  auto path = current_executable_path();
  if (!path) return std::unexpected(path.error());
  const auto slash = path->find_last_of(platform_.target == "windows" ? "\\/" : "/");
  if (slash == std::string::npos) return std::unexpected("the running executable's folder is unknown");
  Client client;
  client.settings_ = settings_;
  client.current_version_ = current_version_;
  client.package_name_ = package_name_;
  client.platform_ = platform_;
  client.executable_folder_ = slash == 0 ? path->substr(0, 1) : path->substr(0, slash);
  client.executable_path_ = std::move(*path);
  return client;
}

std::expected<std::optional<UpdateOffer>, std::string> Client::check() const {
  const auto options = http_options(settings_, current_version_);
  std::optional<std::string> last_failure;
  std::optional<Manifest> manifest;

  for (const auto& endpoint : settings_.endpoints) {
    const auto address = substitute_placeholders(endpoint, current_version_.text(), platform_);
    auto url = parse_url(address);
    if (!url) return std::unexpected("the update address \"" + address + "\" is unusable: " + url.error());

    std::string body;
    int status = 0;
    auto response = http::get(
        // A halt must reach every till at its next check, past any cache on the way.
        make_request(std::move(*url), "application/json", true), options,
        [&](const http::Head& head) {
          status = head.status;
          return status >= 200 && status <= 299 && status != 204;
        },
        [&](std::span<const std::uint8_t> piece) {
          body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
          return true;
        });
    if (!response) {
      if (response.error().after_head) return std::unexpected("the manifest could not be read: " + response.error().message);
      last_failure = response.error().message;
      continue;
    }
    if (status < 200 || status > 299) continue;
    if (status == 204) return std::nullopt;

    // The JSON reader stops at a NUL byte as at the end of the text; valid JSON holds none.
    const auto value = body.find('\0') == std::string::npos ? nlohmann::json::parse(body, nullptr, false)
                                                              : nlohmann::json(nlohmann::json::value_t::discarded);
    if (value.is_discarded()) return std::unexpected("the manifest from " + address + " is not JSON");
    auto read = read_manifest(value);
    if (!read) {
      last_failure = read.error();
      continue;
    }
    manifest = std::move(*read);
    last_failure.reset();
    break;
  }

  if (last_failure) return std::unexpected(*last_failure);
  if (!manifest) return std::unexpected("no update endpoint gave a manifest");

  auto entry = choose_entry(*manifest, platform_.keys());
  if (!entry) return std::unexpected(entry.error());
  if (!is_newer(manifest->version, current_version_)) return std::nullopt;
  return UpdateOffer{manifest->version.text(), current_version_.text(), manifest->notes, manifest->pub_date,
                     std::move(entry->url), std::move(entry->signature), package_name_, settings_.windows,
                     std::move(manifest->rollout), manifest->install_within, std::move(manifest->releases)};
}

std::expected<PackageBuffer, std::string> Client::download_and_verify(const UpdateOffer& offer,
                                                                      const OnChunk& on_chunk,
                                                                      const OnFinish& on_finish) const {
  auto url = parse_url(offer.url);
  if (!url) return std::unexpected("the download address is unusable: " + url.error());

  // Both are read before the download, so that a prehashed package is hashed as it arrives (on a
  // thread of its own) and verifying it adds almost nothing once the last piece is in.
  auto key = read_public_key(settings_.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = read_signature(offer.signature);
  if (!signature) return std::unexpected(signature.error());
  std::optional<BackgroundDigest> digest;
  if (signature->mode == SignatureMode::prehashed) digest.emplace();

  PackageBuffer package;
  std::optional<std::uint64_t> announced;
  bool out_of_memory = false;
  auto response = http::get(
      make_request(std::move(*url), "application/octet-stream"), http_options(settings_, current_version_),
      [&](const http::Head& head) {
        announced = head.content_length;
        if (head.status < 200 || head.status > 299) return false;
        // Room for the announced size up front avoids growing the buffer; a size that cannot be
        // had is left to grow piece by piece.
        if (announced && *announced <= SIZE_MAX) package.reserve(static_cast<std::size_t>(*announced));
        return true;
      },
      [&](std::span<const std::uint8_t> piece) {
        if (!package.append(piece)) {
          out_of_memory = true;
          return false;
        }
        if (digest) digest->update(piece);
        if (on_chunk) on_chunk(piece.size(), announced);
        return true;
      });
  if (!response) {
    if (out_of_memory) return std::unexpected("the package does not fit in memory");
    return std::unexpected("the download failed: " + response.error().message);
  }
  if (response->status < 200 || response->status > 299)
    return std::unexpected("the download failed with status " + std::to_string(response->status));
  if (on_finish) on_finish();
  package.shrink_to_fit();

  const auto verified =
      digest ? verify_digest(digest->finish(), *key, *signature) : verify(package.bytes(), *key, *signature);
  if (!verified) return std::unexpected(verified.error());
  if (auto bound = check_signed_version(*signature, offer.version, unversioned_packages()); !bound)
    return std::unexpected(bound.error());
  return package;
}

std::expected<UpdateOffer, std::string> Client::own_release(std::string_view releases) const {
  const auto address = release_manifest_address(releases, current_version_.text());
  auto url = parse_url(address);
  if (!url) return std::unexpected("the release address \"" + address + "\" is unusable: " + url.error());
  if (url->scheme != "https" && !settings_.dangerous_insecure_transport_protocol)
    return std::unexpected("the release address " + address + " is not https");
  std::string body;
  int status = 0;
  auto response = http::get(
      make_request(std::move(*url), "application/json"), http_options(settings_, current_version_),
      [&](const http::Head& head) {
        status = head.status;
        return status >= 200 && status <= 299;
      },
      [&](std::span<const std::uint8_t> piece) {
        // A manifest of one version is a few kilobytes; anything much larger is not one.
        if (body.size() + piece.size() > 1024 * 1024) return false;
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
      });
  if (!response) return std::unexpected("the manifest " + address + " could not be read: " + response.error().message);
  if (status < 200 || status > 299)
    return std::unexpected("the manifest " + address + " was answered with status " + std::to_string(status));
  const auto value = body.find('\0') == std::string::npos ? nlohmann::json::parse(body, nullptr, false)
                                                            : nlohmann::json(nlohmann::json::value_t::discarded);
  if (value.is_discarded()) return std::unexpected("the manifest " + address + " is not JSON");
  auto manifest = read_manifest(value);
  if (!manifest) return std::unexpected(manifest.error());
  if (manifest->version.text() != current_version_.text())
    return std::unexpected("the manifest " + address + " is of version " + manifest->version.text());
  auto entry = choose_entry(*manifest, platform_.keys());
  if (!entry) return std::unexpected(entry.error());
  return UpdateOffer{current_version_.text(), current_version_.text(), manifest->notes, manifest->pub_date,
                     std::move(entry->url), std::move(entry->signature), package_name_, settings_.windows};
}

std::expected<void, std::string> Client::verify_ready(std::span<const std::uint8_t> package,
                                                     const UpdateOffer& offer) const {
  auto key = read_public_key(settings_.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = read_signature(offer.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto verified = verify(package, *key, *signature); !verified) return verified;
  return check_signed_version(*signature, offer.version, unversioned_packages());
}

std::expected<void, std::string> check_signed_version(const Signature& signature, std::string_view offered_version,
                                                       UnversionedPackages unversioned) {
  const auto field = trusted_comment_field(signature.trusted_comment, "version");
  if (!field) {
    if (unversioned == UnversionedPackages::accepted) return {};
    return std::unexpected("the package's signature names no version, so it could be any release offered as " +
                           std::string(offered_version));
  }
  std::string_view text = *field;
  while (text.starts_with('v')) text.remove_prefix(1);
  const auto signed_version = parse_version(text);
  if (!signed_version || signed_version->text() != offered_version)
    return std::unexpected("the package was signed as version \"" + std::string(*field) + "\", not as the offered " +
                           std::string(offered_version));
  return {};
}

}  // namespace quorvane::update
