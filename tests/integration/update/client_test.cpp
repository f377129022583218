#include <gtest/gtest.h>

#include <atomic>
#include <variant>

#include "test_support.hpp"
#include "update/client/updater.hpp"

namespace quorvane::update {
namespace {

using namespace quorvane::update::testing;
using nlohmann::json;

class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override { clear_proxy_env(); }
  void TearDown() override { clear_proxy_env(); }

  static std::string at(const std::string& path, const char* host = "downloads.quorvane.test",
                        const char* which = "port") {
    return "https://" + std::string(host) + ":" + std::to_string(port(which)) + path;
  }

  static Client client_for(std::vector<std::string> endpoints) {
    auto updater = set_up({{"endpoints", endpoints}, {"pubkey", read_text("test.pub.b64")}}, "0.1.1");
    EXPECT_TRUE(updater) << updater.error();
    auto client = updater->configured_client();
    EXPECT_TRUE(client) << client.error();
    return std::move(*client);
  }

  // The requests the server logged whose path holds `tag`.
  static std::vector<json> requests_tagged(const std::string& tag) {
    std::vector<json> out;
    std::istringstream lines(read_text("requests.log"));
    for (std::string line; std::getline(lines, line);) {
      auto request = json::parse(line);
      if (request["path"].get<std::string>().find(tag) != std::string::npos) out.push_back(std::move(request));
    }
    return out;
  }
};

TEST_F(UpdateServer, ChecksDownloadsAndVerifiesAnOffer) {
  const auto client = client_for({at("/offer?tag=main-path")});
  const auto offer = client.check();
  ASSERT_TRUE(offer) << offer.error();
  ASSERT_TRUE(offer->has_value());
  const auto& o = **offer;
  EXPECT_EQ(o.version, "0.2.0");
  EXPECT_EQ(o.current_version, "0.1.1");
  EXPECT_EQ(o.url, at("/package"));
  EXPECT_EQ(o.signature, read_text("prehashed.sig.b64"));
  EXPECT_EQ(o.notes, "Fixes.");
  EXPECT_EQ(o.pub_date, "2024-05-01T10:00:00+02:00");
  EXPECT_EQ(o.package_name, "quorvane");
  EXPECT_EQ(o.windows.install_mode, InstallMode::passive);

  const auto expected = read_bytes("package.bin");
  std::size_t received = 0, chunks = 0;
  std::vector<std::optional<std::uint64_t>> totals;
  int finished = 0;
  const auto package = client.download_and_verify(
      o,
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        EXPECT_EQ(finished, 0);
        received += length;
        ++chunks;
        totals.push_back(total);
      },
      [&] { ++finished; });
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->size(), expected.size());
  EXPECT_TRUE(std::equal(package->begin(), package->end(), expected.begin(), expected.end()));
  EXPECT_EQ(received, expected.size());
  EXPECT_GT(chunks, 1u);
  for (const auto& total : totals) EXPECT_EQ(total, expected.size());
  EXPECT_EQ(finished, 1);

  // What the server saw: the manifest request and the download, with their headers.
  const auto manifest_requests = requests_tagged("main-path");
  ASSERT_EQ(manifest_requests.size(), 1u);
  EXPECT_EQ(manifest_requests[0]["accept"], "application/json");
  EXPECT_EQ(manifest_requests[0]["user_agent"], "quorvane-updater/0.1.1");
  EXPECT_TRUE(manifest_requests[0]["accept_encoding"].is_null());
  const auto downloads = requests_tagged("/package");
  ASSERT_FALSE(downloads.empty());
  EXPECT_EQ(downloads.back()["accept"], "application/octet-stream");
  EXPECT_EQ(downloads.back()["user_agent"], "quorvane-updater/0.1.1");
  EXPECT_TRUE(downloads.back()["accept_encoding"].is_null());
}

TEST_F(UpdateServer, AsksEndpointsInOrderUntilOneAnswers) {
  struct NoUpdate {};
  struct Offer {};
  struct Fails {
    const char* because;
  };
  using Outcome = std::variant<NoUpdate, Offer, Fails>;
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    Outcome expected;
  };
  const std::string untrusted = at("/offer", "downloads.quorvane.test", "untrusted_port");
  const Case cases[] = {
      {"204 first wins over a later offer", {at("/status/204"), at("/offer")}, NoUpdate{}},
      {"500 passes on", {at("/status/500"), at("/offer")}, Offer{}},
      {"all 404 fails", {at("/status/404"), at("/status/404")}, Fails{"no update endpoint gave a manifest"}},
      {"non-JSON fails at once", {at("/not-json"), at("/offer")}, Fails{"not JSON"}},
      {"a NUL byte after a manifest is not JSON", {at("/nul-after-offer"), at("/offer")}, Fails{"not JSON"}},
      {"not a manifest passes on", {at("/not-manifest"), at("/offer")}, Offer{}},
      {"not a manifest is remembered", {at("/not-manifest"), at("/status/404")}, Fails{"the manifest is unusable"}},
      {"untrusted certificate is a transport failure", {untrusted}, Fails{"failed"}},
      {"transport failure passes on", {untrusted, at("/offer")}, Offer{}},
      {"transport failure is remembered", {untrusted, at("/status/500")}, Fails{"failed"}},
      {"redirect followed", {at("/redirect")}, Offer{}},
      {"relative redirect followed", {at("/redirect-relative")}, Offer{}},
      {"same version is no update", {at("/same-version")}, NoUpdate{}},
      {"nobody listening", {"https://127.0.0.1:1/latest.json"}, Fails{"failed"}},
  };
  for (const auto& c : cases) {
    const auto result = client_for(c.endpoints).check();
    if (std::holds_alternative<NoUpdate>(c.expected)) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_FALSE(result->has_value()) << c.name;
    } else if (std::holds_alternative<Offer>(c.expected)) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      ASSERT_TRUE(result->has_value()) << c.name;
      EXPECT_EQ((*result)->version, "0.2.0") << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_NE(result.error().find(std::get<Fails>(c.expected).because), std::string::npos)
          << c.name << ": " << result.error();
    }
  }
}

TEST_F(UpdateServer, GoesThroughTheProxyOfTheEnvironmentUnlessExempt) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port("proxy_port"));
  set_env("HTTPS_PROXY", proxy.c_str());
  const auto through = client_for({at("/offer", "pos.quorvane.test")}).check();
  ASSERT_TRUE(through) << through.error();
  EXPECT_TRUE(through->has_value());
  const std::string tunnel = "pos.quorvane.test:" + std::to_string(port("port"));
  EXPECT_NE(read_text("proxy.log").find(tunnel), std::string::npos);

  set_env("HTTPS_PROXY", nullptr);
  set_env("https_proxy", proxy.c_str());
  set_env("NO_PROXY", "localhost,.shop.quorvane.test");
  const auto around = client_for({at("/offer", "deep.shop.quorvane.test")}).check();
  ASSERT_TRUE(around) << around.error();
  EXPECT_TRUE(around->has_value());
  EXPECT_EQ(read_text("proxy.log").find("deep.shop.quorvane.test"), std::string::npos);

  // A proxy that is named but unreachable is a transport failure, not a silent direct connection.
  set_env("NO_PROXY", nullptr);
  set_env("https_proxy", "http://127.0.0.1:1");
  EXPECT_FALSE(client_for({at("/offer")}).check());

  // A socks proxy: curl speaks it, WinHTTP cannot, and neither goes around it. The reason names the
  // proxy, never its password.
  set_env("https_proxy", "socks5h://till:secret@127.0.0.1:1");
  const auto socks = client_for({at("/offer")}).check();
  ASSERT_FALSE(socks);
  EXPECT_EQ(socks.error().find("secret"), std::string::npos) << socks.error();
#ifdef _WIN32
  EXPECT_NE(socks.error().find("WinHTTP cannot use the proxy socks5h://127.0.0.1:1 (only http:// proxies)"),
            std::string::npos)
      << socks.error();
#endif
}

TEST_F(UpdateServer, DownloadFailuresKeepNothing) {
  struct Case {
    const char* name;
    const char* manifest;
    const char* because;
    bool downloaded;
  };
  const Case cases[] = {
      {"404 download", "/offer-missing", "status 404", false},
      {"another key", "/offer-other-key", "another key", true},
      {"one byte changed", "/offer-tampered", "does not match", true},
  };
  for (const auto& c : cases) {
    const auto client = client_for({at(c.manifest)});
    const auto offer = client.check();
    ASSERT_TRUE(offer && offer->has_value()) << c.name;
    std::size_t received = 0;
    int finished = 0;
    const auto package = client.download_and_verify(
        **offer, [&](std::size_t n, std::optional<std::uint64_t>) { received += n; }, [&] { ++finished; });
    ASSERT_FALSE(package) << c.name;
    EXPECT_NE(package.error().find(c.because), std::string::npos) << c.name << ": " << package.error();
    EXPECT_EQ(received > 0, c.downloaded) << c.name;
    EXPECT_EQ(finished, c.downloaded ? 1 : 0) << c.name;
  }
}

TEST_F(UpdateServer, APackageSignedAsAnotherVersionIsRefused) {
  struct Case {
    const char* manifest;
    bool accepted;
  };
  for (const auto& c : {Case{"/offer-signed-0.1.1", false}, Case{"/offer-signed-0.2.0", true},
                        Case{"/offer-signed-unversioned", true}}) {
    const auto client = client_for({at(c.manifest)});
    const auto offer = client.check();
    ASSERT_TRUE(offer && offer->has_value()) << c.manifest;
    ASSERT_EQ((*offer)->version, "0.2.0");
    const auto package = client.download_and_verify(**offer, {}, {});
    EXPECT_EQ(package.has_value(), c.accepted) << c.manifest << ": " << (package ? "" : package.error());
    if (!c.accepted) {
      EXPECT_NE(package.error().find("signed as version \"0.1.1\""), std::string::npos);
    }
  }
}

TEST_F(UpdateServer, AnUnreadableSignatureFailsBeforeTheDownload) {
  const auto client = client_for({at("/offer")});
  auto offer = client.check();
  ASSERT_TRUE(offer && offer->has_value());
  UpdateOffer broken = **offer;
  broken.url = at("/package?tag=unread-signature");
  broken.signature = "not a signature";
  std::size_t received = 0;
  EXPECT_FALSE(client.download_and_verify(broken, [&](std::size_t n, std::optional<std::uint64_t>) { received += n; }, {}));
  EXPECT_EQ(received, 0u);
  EXPECT_TRUE(requests_tagged("unread-signature").empty());
}

TEST_F(UpdateServer, LegacySignaturesAndUnannouncedLengthsWork) {
  const auto client = client_for({at("/offer-legacy")});
  auto offer = client.check();
  ASSERT_TRUE(offer && offer->has_value());
  EXPECT_TRUE(client.download_and_verify(**offer, {}, {})) << "legacy signature";

  UpdateOffer chunked = **offer;
  chunked.url = at("/package-chunked");
  chunked.signature = read_text("prehashed.sig.b64");
  std::size_t received = 0;
  bool announced = false;
  const auto package = client.download_and_verify(
      chunked,
      [&](std::size_t n, std::optional<std::uint64_t> total) {
        received += n;
        announced = announced || total.has_value();
      },
      {});
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(received, read_bytes("package.bin").size());
  EXPECT_FALSE(announced);
}

}  // namespace
}  // namespace quorvane::update
