#include "insight/diagnostics/bundle.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <span>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "insight/diagnostics/gather.hpp"
#include "scratch_folder.hpp"
#include "update/handoff/zip_reader.hpp"

namespace quorvane::insight::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr const char* install_id = "5f1c0a9e3b7d4e2f8a6c1b0d9e8f7a6b";
constexpr const char* query = "session=planted-query-4711";
constexpr const char* password = "planted-signing-password";

void plant(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::map<std::string, std::string> read_bundle(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string archive{std::istreambuf_iterator<char>(in), {}};
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size());
  std::map<std::string, std::string> entries;
  const auto directory = update::handoff::read_zip_directory(bytes);
  EXPECT_TRUE(directory) << directory.error();
  if (!directory) return entries;
  for (const auto& entry : *directory) {
    const auto data = update::handoff::read_zip_entry(bytes, entry);
    EXPECT_TRUE(data) << entry.name;
    if (data) entries[entry.name] = std::string(data->begin(), data->end());
  }
  return entries;
}

// A data folder as a till leaves it, with secrets planted where they could leak.
struct Till {
  unit::Scratch scratch;
  fs::path data = scratch.path() / "data";
  Till() {
    plant(data / "install-id", std::string(install_id) + "\n");
    plant(data / "quorvane.log.1",
          "2027-01-02T10:00:00.000Z INFO  navigation: window main: loading https://pos.quorvane.app/till?" +
              std::string(query) + "\n");
    plant(data / "quorvane.log",
          "2027-01-03T05:00:00.000Z INFO  start: web engine WebKitGTK 2.50.6\n"
          "2027-01-03T05:00:01.000Z INFO  update: install " + std::string(install_id) + " asks\n"
          "2027-01-03T05:00:02.000Z WARN  release: QUORVANE_SIGNING_PASSWORD=" + password + "\n"
          "2027-01-03T05:00:03.000Z WARN  navigation: window main: offline, showing the connecting page\n");
    plant(data / "trial.json", R"({"version":"1.2.0","started":3})");
    plant(data / "reverted.json", R"({"last":{"from":"1.2.0","to":"1.1.0"}})");
    plant(data / "packages" / "quorvane_1.1.0_amd64.deb", "PACKAGE BYTES");
    plant(data / "crashes" / "20270103T050000Z-0.json", R"({"kind":"signal","at":"2027-01-03T05:00:00Z"})");
    plant(data / "crashes" / "20270103T050000Z-0.dmp", "MDMP memory of the page");
    plant(data / "journal" / "journal.sqlite3", "records of sales");
  }
  BundleFacts facts() const {
    return {data,
            "1.2.0",
            "Linux 6.1 x86_64",
            {{"UpdateEndpoint", "https://downloads.quorvane.app/latest.json?" + std::string(query)}},
            {{{"name", "receipts"}, {"status", "ready"}}},
            {{"https://pos.quorvane.app", {{"sales", {{"pending", 3}, {"bytes", 120}}}}}}};
  }
};

TEST(DiagnosticsBundle, HoldsWhatSupportNeeds) {
  Till till;
  const auto file = till.scratch.path() / "out" / "bundle.zip";
  const auto names = write_bundle(file, till.facts(), 1798952741);
  ASSERT_TRUE(names) << names.error();
  const auto entries = read_bundle(file);
  std::vector<std::string> read_names;
  for (const auto& [name, data] : entries) read_names.push_back(name);
  EXPECT_THAT(read_names, testing::UnorderedElementsAreArray(*names));
  EXPECT_THAT(read_names, testing::UnorderedElementsAre(
                              "log/quorvane.log", "log/quorvane.log.1", "about.json", "policies.json",
                              "printers.json", "journal.json", "navigation.txt", "packages.json",
                              "records/trial.json", "records/reverted.json", "crashes/20270103T050000Z-0.json"));
  const auto about = nlohmann::json::parse(entries.at("about.json"));
  EXPECT_EQ(about["version"], "1.2.0");
  EXPECT_EQ(about["engine"], "WebKitGTK 2.50.6");
  EXPECT_EQ(about["os"], "Linux 6.1 x86_64");
  EXPECT_EQ(nlohmann::json::parse(entries.at("printers.json"))[0]["status"], "ready");
  EXPECT_EQ(nlohmann::json::parse(entries.at("journal.json"))["https://pos.quorvane.app"]["sales"]["pending"], 3);
  EXPECT_EQ(nlohmann::json::parse(entries.at("packages.json")),
            (nlohmann::json{{{"name", "quorvane_1.1.0_amd64.deb"}, {"bytes", 13}}}));
  // The navigation's decisions, oldest first, from every log.
  EXPECT_THAT(entries.at("navigation.txt"), testing::MatchesRegex("2027-01-02.*loading.*\n2027-01-03.*offline.*\n"));
  EXPECT_THAT(entries.at("crashes/20270103T050000Z-0.json"), testing::HasSubstr("\"signal\""));
}

TEST(DiagnosticsBundle, PlantedSecretsAndPageDataAreNowhereInIt) {
  Till till;
  const auto file = till.scratch.path() / "bundle.zip";
  ASSERT_TRUE(write_bundle(file, till.facts(), 1798952741));
  for (const auto& [name, data] : read_bundle(file)) {
    for (const std::string planted : {std::string(install_id), std::string(query), std::string(password),
                                      std::string("planted-query"), std::string("PACKAGE BYTES"),
                                      std::string("memory of the page"), std::string("records of sales")})
      EXPECT_EQ(data.find(planted), std::string::npos) << planted << " in " << name;
  }
}

TEST(DiagnosticsBundle, AFileThatCannotBeWrittenFailsWithItsName) {
  Till till;
  plant(till.scratch.path() / "plain-file", "x");
  const auto written = write_bundle(till.scratch.path() / "plain-file" / "bundle.zip", till.facts(), 0);
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error(), testing::HasSubstr("bundle.zip"));
}

// The form an administrator's tool calls, outside any running program.
TEST(DiagnosticsBundle, WrittenFromTheBuiltInConfigurationAlone) {
  Till till;
#ifdef _WIN32
  _putenv_s("LOCALAPPDATA", till.scratch.path().string().c_str());
#else
  setenv("XDG_DATA_HOME", till.scratch.path().c_str(), 1);
#endif
  config::Config config;
  config.identifier = "data";  // the till's folder under the scratch folder
  config.version = "3.4.5";
  const auto file = till.scratch.path() / "admin.zip";
  const auto names = write_diagnostics(file, config);
  ASSERT_TRUE(names) << names.error();
  const auto entries = read_bundle(file);
  EXPECT_EQ(nlohmann::json::parse(entries.at("about.json"))["version"], "3.4.5");
  EXPECT_TRUE(nlohmann::json::parse(entries.at("journal.json")).contains("not_read"));
  EXPECT_TRUE(entries.contains("log/quorvane.log"));
  EXPECT_EQ(entries.at("log/quorvane.log").find(install_id), std::string::npos);
}

TEST(DiagnosticsPolicies, InForceByTheirStoreNames) {
  config::Policies policies;
  policies.updates_enabled = false;
  policies.update_install_window = config::InstallWindow{22 * 60 + 30, 5 * 60};
  policies.serial_ports = std::vector<std::string>{"*"};
  EXPECT_EQ(policies_json(policies),
            (nlohmann::json{{"UpdatesEnabled", 0}, {"UpdateInstallWindow", "22:30-05:00"}, {"SerialPorts", {"*"}}}));
}

}  // namespace
}  // namespace quorvane::insight::diagnostics
