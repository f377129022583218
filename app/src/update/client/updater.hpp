#pragma once
// The update client: asks the update server whether a newer version exists, and downloads and
// verifies the package it offers. The update flow uses it like this:
//
//   auto updater = update::set_up(context.config.plugins.at("updater"), context.config.version);
//   // at start-up: a failure here is fatal
//   auto client = updater->configured_client();  // per run
//   auto offer = client->check();              // nothing when no newer version is offered
//   auto package = client->download_and_verify(**offer, on_chunk, on_finish);
//   // then the hand-off installs *package with the offer's Windows settings
//
// Every failure is a value with a short diagnostic; a failed run keeps nothing.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/client/minisign.hpp"
#include "update/client/package_buffer.hpp"
#include "update/client/platform.hpp"
#include "update/client/rollout.hpp"
#include "update/client/settings.hpp"
#include "update/client/version.hpp"

namespace quorvane::update {

// The product token of the User-Agent header; the running version follows it after a "/".
inline constexpr const char* user_agent_product = "quorvane-updater";

struct UpdateOffer {
  std::string version;  // normalised, without leading "v"
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // download address, as the manifest gives it
  std::string signature;  // Base64 of the minisign signature file
  std::string package_name;
  WindowsSettings windows;  // install mode and extra installer arguments for the hand-off
  std::expected<std::optional<Rollout>, std::string> rollout = std::nullopt;
  std::chrono::minutes install_within{std::chrono::hours(24)};
  std::expected<std::optional<std::string>, std::string> releases = std::nullopt;  // the manifest's "releases"
};

using OnChunk = std::function<void(std::size_t piece_length, std::optional<std::uint64_t> announced_total)>;
using OnFinish = std::function<void()>;

class Client {
 public:
  // No update (nothing), an update offer, or a failure.
  std::expected<std::optional<UpdateOffer>, std::string> check() const;

  // Downloads the offer's package into memory, calling `on_chunk` after each piece and `on_finish`
  // once after the last, and verifies its signature and the version it was signed as. Returns the
  // verified bytes. An unreadable key or signature fails before anything is downloaded.
  std::expected<PackageBuffer, std::string> download_and_verify(const UpdateOffer& offer, const OnChunk& on_chunk,
                                                                const OnFinish& on_finish) const;

  // The running version's own release, read from its manifest in the folder `releases` names, as
  // an offer of the running version: download_and_verify then checks its package exactly as it
  // checks an update's (signature by the built-in key, signed as the running version).
  std::expected<UpdateOffer, std::string> own_release(std::string_view releases) const;

  // Verifies bytes kept from an earlier download against the offer's signature, as a download is.
  std::expected<void, std::string> verify_ready(std::span<const std::uint8_t> package, const UpdateOffer& offer) const;

  const std::string& executable_path() const { return executable_path_; }
  const std::string& executable_folder() const { return executable_folder_; }
  const Settings& settings() const { return settings_; }
  const std::string& package_name() const { return package_name_; }
  const Version& current_version() const { return current_version_; }

 private:
  friend class Updater;
  Client() = default;

  Settings settings_;
  Version current_version_;
  std::string package_name_;
  Platform platform_;
  std::string executable_path_;
  std::string executable_folder_;
};

class Updater {
 public:
  // A client for one run. Fails when no endpoint is configured, or when the running executable's
  // path or its folder cannot be determined.
  std::expected<Client, std::string> configured_client() const;

  const Settings& settings() const { return settings_; }
  const Version& current_version() const { return current_version_; }

 private:
  friend std::expected<Updater, std::string> set_up(const nlohmann::json&, std::string_view, std::string);
  Updater() = default;

  Settings settings_;
  Version current_version_;
  std::string package_name_;
  Platform platform_;
};

// Reads and checks the "updater" settings once at start-up.
std::expected<Updater, std::string> set_up(const nlohmann::json& settings, std::string_view current_version,
                                           std::string package_name = "quorvane");

// A trusted comment's "version:" field, when it has one, must name the offered version, so that an
// older signed package cannot be offered under a newer version number. A comment without the field
// passes only where unversioned packages are accepted (builds that take packages signed elsewhere).
enum class UnversionedPackages { accepted, refused };
std::expected<void, std::string> check_signed_version(const Signature& signature, std::string_view offered_version,
                                                       UnversionedPackages unversioned);

// Where the release folder `releases` keeps the manifest of `version`: "<releases>/<version>.json",
// the version's "+" percent-encoded (a server decodes it to the file name "<version>.json").
std::string release_manifest_address(std::string_view releases, std::string_view version);

// The endpoint address with its placeholders filled in: "%7B%7Bcurrent_version%7D%7D",
// "%7B%7Btarget%7D%7D", "%7B%7Barch%7D%7D", "%7B%7Bbundle_type%7D%7D", then the same in braces.
std::string substitute_placeholders(std::string_view endpoint, std::string_view current_version,
                                    const Platform& platform);

}  // namespace quorvane::update
