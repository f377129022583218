#include <gtest/gtest.h>

#include "update/client/updater.hpp"

namespace quorvane::update {
namespace {

using nlohmann::json;

const char* const key = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDM2MzFGMEQxRDdDRTEzQjIKUldTeUU4N1gwZkF4TnNVZm15bU5aWFY3cmFWNkl1bERFRUZLTHRUVjZHWXdWc3YrSmdFTzFMQzYK";

TEST(SetUp, AcceptsHttpsEndpointsAndReadsTheDefaults) {
  const auto updater = set_up({{"endpoints", {"https://downloads.example.com/latest.json"}}, {"pubkey", key}}, "0.1.1");
  ASSERT_TRUE(updater) << updater.error();
  const auto& s = updater->settings();
  EXPECT_EQ(s.endpoints, std::vector<std::string>{"https://downloads.example.com/latest.json"});
  EXPECT_EQ(s.pubkey, key);
  EXPECT_EQ(s.windows.install_mode, InstallMode::passive);
  EXPECT_TRUE(s.windows.installer_args.empty());
  EXPECT_FALSE(s.dangerous_insecure_transport_protocol);
  EXPECT_FALSE(s.dangerous_accept_invalid_certs);
  EXPECT_FALSE(s.dangerous_accept_invalid_hostnames);
  EXPECT_EQ(updater->current_version().text(), "0.1.1");
}

TEST(SetUp, ReadsWindowsSettingsAndDangerousFlags) {
  const auto updater = set_up({{"endpoints", {"http://downloads.example.com/latest.json"}},
                               {"pubkey", key},
                               {"windows", {{"installMode", "quiet"}, {"installerArgs", {"/D=C:\\x", "-v"}}}},
                               {"dangerousInsecureTransportProtocol", true},
                               {"dangerousAcceptInvalidCerts", true},
                               {"dangerousAcceptInvalidHostnames", true}},
                              "0.1.1");
  ASSERT_TRUE(updater) << updater.error();
  const auto& s = updater->settings();
  EXPECT_EQ(s.windows.install_mode, InstallMode::quiet);
  EXPECT_EQ(s.windows.installer_args, (std::vector<std::string>{"/D=C:\\x", "-v"}));
  EXPECT_TRUE(s.dangerous_insecure_transport_protocol && s.dangerous_accept_invalid_certs &&
              s.dangerous_accept_invalid_hostnames);
  EXPECT_EQ(set_up({{"pubkey", key}, {"windows", {{"installMode", "basicUi"}}}}, "0.1.1")->settings().windows.install_mode,
            InstallMode::basic_ui);
}

TEST(SetUp, FailsOnInsecureEndpointsMissingKeyAndWrongTypes) {
  const json https = {"https://downloads.example.com/latest.json"};
  struct Case {
    const char* name;
    json settings;
  };
  const Case cases[] = {
      {"http endpoint", {{"endpoints", {"http://downloads.example.com/latest.json"}}, {"pubkey", key}}},
      {"second endpoint http",
       {{"endpoints", {"https://a.example.com/", "http://b.example.com/"}}, {"pubkey", key}}},
      {"insecure flag false", {{"endpoints", {"http://d.example.com/"}}, {"pubkey", key},
                               {"dangerousInsecureTransportProtocol", false}}},
      {"not a URL", {{"endpoints", {"downloads.example.com/latest.json"}}, {"pubkey", key}}},
      {"no pubkey", {{"endpoints", https}}},
      {"pubkey not text", {{"endpoints", https}, {"pubkey", 5}}},
      {"endpoints not a list", {{"endpoints", "https://d.example.com/"}, {"pubkey", key}}},
      {"endpoint not text", {{"endpoints", {1}}, {"pubkey", key}}},
      {"flag not boolean", {{"endpoints", https}, {"pubkey", key}, {"dangerousAcceptInvalidCerts", "yes"}}},
      {"unknown install mode", {{"endpoints", https}, {"pubkey", key}, {"windows", {{"installMode", "silent"}}}}},
      {"installer args not texts", {{"endpoints", https}, {"pubkey", key}, {"windows", {{"installerArgs", {1}}}}}},
      {"settings not object", json::array()},
  };
  for (const auto& c : cases) EXPECT_FALSE(set_up(c.settings, "0.1.1")) << c.name;
}

TEST(ConfiguredClient, NeedsAnEndpointAndKnowsTheExecutable) {
  const auto none = set_up({{"pubkey", key}}, "0.1.1");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->configured_client());

  const auto updater = set_up({{"endpoints", {"https://d.example.com/latest.json"}}, {"pubkey", key}}, "0.1.1");
  ASSERT_TRUE(updater);
  const auto client = updater->configured_client();
  ASSERT_TRUE(client) << client.error();
  EXPECT_NE(client->executable_path().find("update_client_unit_tests"), std::string::npos) << client->executable_path();
  EXPECT_TRUE(client->executable_path().starts_with(client->executable_folder()));
  EXPECT_LT(client->executable_folder().size(), client->executable_path().size());
}

}  // namespace
}  // namespace quorvane::update
