// The health reporter with its real HTTPS sender against the stand-in collector (TLS verified,
// the build's test authority trusted), which checks every body against the protocol's JSON rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/files.hpp"
#include "common/hex.hpp"
#include "insight/health/catalogue.hpp"
#include "insight/health/disk_queue.hpp"
#include "insight/health/health_state.hpp"
#include "insight/health/reporter.hpp"
#include "insight/health/resource.hpp"
#include "insight/health/sender.hpp"
#include "scratch_folder.hpp"

namespace quorvane::health {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string work_path(const std::string& name) { return std::string(QUORVANE_HEALTH_TEST_WORK) + "/" + name; }

std::string read_text(const std::string& name) {
  std::ifstream in(work_path(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

int port(const char* which) { return json::parse(read_text("ports.json")).at(which).get<int>(); }

// What the collector received under "/<name>/".
std::vector<json> received(const std::string& name) {
  std::vector<json> out;
  std::istringstream lines(read_text("received.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    auto entry = json::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("path", "").starts_with("/" + name + "/")) out.push_back(std::move(entry));
  }
  return out;
}

template <typename Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

const std::array<std::uint8_t, 16> install_id{0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                              0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

struct Till {
  unit::Scratch folder;
  Metrics metrics;
  std::string name;
  std::string endpoint;

  Till(std::string test_name, int collector_port) : name(std::move(test_name)) {
    endpoint = "https://shop.quorvane.test:" + std::to_string(collector_port) + "/" + name;
  }

  std::unique_ptr<HealthReporter> reporter(HealthTiming timing, std::vector<std::string> policy_notes = {}) {
    auto destination = destination_of(endpoint);
    EXPECT_TRUE(destination) << destination.error();
    return std::make_unique<HealthReporter>(ReporterSetup{
        .data_folder = folder.path(),
        .destination = *destination,
        .resource = make_resource("0.3.0", instance_id(install_id, destination->host())),
        .timing = timing,
        .version = "0.3.0",
        .policy_notes = std::move(policy_notes),
        .send = https_sender("0.3.0"),
        .metrics = &metrics,
    });
  }
  DiskQueue queue() const { return DiskQueue(folder.path() / "health" / "queue"); }
};

std::vector<json> log_records(const std::vector<json>& entries) {
  std::vector<json> out;
  for (const auto& e : entries)
    if (e["signal"] == "logs")
      for (const auto& record : e["body"]["resourceLogs"][0]["scopeLogs"][0]["logRecords"]) out.push_back(record);
  return out;
}

std::string attribute(const json& owner, const std::string& key) {
  for (const auto& a : owner.value("attributes", json::array()))
    if (a["key"] == key) return a["value"].begin().value().get<std::string>();
  return {};
}

const json* find_metric_json(const json& entry, std::string_view name) {
  for (const auto& m : entry["body"]["resourceMetrics"][0]["scopeMetrics"][0]["metrics"])
    if (m["name"] == name) return &m;
  return nullptr;
}

// A crash found at start-up, an update since the last run and a policy value left out go out at
// once, though the first report would wait a minute; every body follows the protocol's JSON rules.
TEST(HealthReports, StartUpNewsReachesTheCollectorAtOnceInTheProtocolsJson) {
  Till till("news", port("port"));
  ASSERT_TRUE(write_file_atomically(till.folder.path() / "crashes" / "20270103T050000Z-1.json",
                                    R"({"at": "2027-01-03T05:00:00Z", "kind": "signal", "version": "0.3.0",
                                        "os": "linux", "signal": 11, "stack": ["0x401000"]})"));
  ASSERT_TRUE(save_health_state(till.folder.path() / "health" / "state.json", {{}, "0.2.0", {}}));
  till.metrics.count(metric::web_process_ends, "reason", "crashed", 2);
  till.metrics.count(metric::pages_committed);
  till.metrics.set_level(metric::journal_pending, 4);

  const auto started = std::chrono::steady_clock::now();
  auto reporter = till.reporter({.first = 60s, .interval = 15min, .retry = 30s},
                                {"policy UpdateCheckMinutes ignored: 0 is not a whole number of minutes"});
  reporter->start();
  ASSERT_TRUE(wait_until([&] { return received(till.name).size() >= 2 && till.queue().size() == 0; }, 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  const auto entries = received(till.name);
  for (const auto& e : entries) {
    EXPECT_EQ(e["problems"], json::array()) << e.dump();
    EXPECT_EQ(e["content_type"], "application/json");
    const auto& resource = e["body"].begin().value()[0]["resource"];
    EXPECT_EQ(attribute(resource, "service.name"), "quorvane");
    EXPECT_EQ(attribute(resource, "service.version"), "0.3.0");
    EXPECT_EQ(attribute(resource, "host.arch"), "amd64");
    EXPECT_THAT(attribute(resource, "os.type"), ::testing::AnyOf("linux", "windows"));
    const auto instance = attribute(resource, "service.instance.id");
    EXPECT_TRUE(std::regex_match(instance, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << instance;
    EXPECT_THAT(e.dump(), ::testing::Not(::testing::HasSubstr(hex_text(install_id))));
  }
  EXPECT_THAT(entries, ::testing::Contains(::testing::Truly([](const json& e) { return e["path"] == "/news/v1/logs"; })));

  const auto records = log_records(entries);
  std::map<std::string, json> by_event;
  for (const auto& r : records) by_event[attribute(r, "event.name")] = r;
  ASSERT_TRUE(by_event.contains("quorvane.crash")) << json(records).dump();
  const auto& crash = by_event["quorvane.crash"];
  EXPECT_EQ(crash["timeUnixNano"], "1798952400000000000");
  EXPECT_EQ(crash["severityNumber"], 21);
  EXPECT_EQ(attribute(crash, "crash.kind"), "signal");
  EXPECT_THAT(crash.dump(), ::testing::Not(::testing::HasSubstr("0x401000")));  // no stack travels
  ASSERT_TRUE(by_event.contains("quorvane.update.installed"));
  EXPECT_EQ(attribute(by_event["quorvane.update.installed"], "update.from"), "0.2.0");
  ASSERT_TRUE(by_event.contains("quorvane.policy.ignored"));

  const auto metrics = std::ranges::find(entries, "metrics", [](const json& e) { return e["signal"]; });
  ASSERT_NE(metrics, entries.end());
  const auto* ends = find_metric_json(*metrics, metric::web_process_ends);
  ASSERT_NE(ends, nullptr);
  EXPECT_EQ((*ends)["sum"]["dataPoints"][0]["asInt"], "2");
  EXPECT_EQ(attribute((*ends)["sum"]["dataPoints"][0], "reason"), "crashed");
  ASSERT_NE(find_metric_json(*metrics, metric::uptime), nullptr);
  ASSERT_NE(find_metric_json(*metrics, metric::journal_pending), nullptr);

  // The next start sends its report on its own schedule, and the crash never again.
  reporter.reset();
  auto again = till.reporter({.first = 100ms, .interval = 15min, .retry = 30s});
  again->start();
  ASSERT_TRUE(wait_until([&] { return received(till.name).size() > entries.size() && till.queue().size() == 0; }, 20s));
  std::this_thread::sleep_for(300ms);
  const auto crashes = std::ranges::count_if(log_records(received(till.name)), [](const json& r) {
    return attribute(r, "event.name") == "quorvane.crash";
  });
  EXPECT_EQ(crashes, 1);
}

// A collector whose certificate no trusted authority signed is never sent to: the reports wait.
TEST(HealthReports, CollectorWithAnUntrustedCertificateGetsNothing) {
  Till till("untrusted", port("untrusted_port"));
  auto reporter = till.reporter({.first = 0ms, .interval = 15min, .retry = 100ms});
  reporter->start();
  std::this_thread::sleep_for(1500ms);
  EXPECT_THAT(received(till.name), ::testing::IsEmpty());
  EXPECT_GE(till.queue().size(), 1u);
}

// While the collector cannot be reached, the queue on disk stays within 1 MiB, dropping (and
// counting) the oldest; once it answers again, the queue drains, oldest first.
TEST(HealthReports, UnreachableCollectorKeepsABoundedQueueThatDrainsWhenItReturns) {
  Till till("outage", port("port"));
  ASSERT_TRUE(write_file_atomically(work_path("outage.down"), ""));
  auto reporter = till.reporter({.first = 0ms, .interval = 200ms, .retry = 50ms});
  reporter->start();
  const std::string filler(8 * 1024, 'x');
  std::uintmax_t most = 0;
  for (int i = 0; i < 200; ++i) {
    reporter->note({.event = "test.note", .body = std::to_string(i) + " " + filler});
    most = std::max(most, till.queue().bytes());
  }
  EXPECT_LE(most, queue_limit_bytes);
  EXPECT_GT(most, queue_limit_bytes - 2 * (filler.size() + 2048));  // it did fill up
  EXPECT_THAT(received(till.name), ::testing::IsEmpty());

  std::filesystem::remove(work_path("outage.down"));
  ASSERT_TRUE(wait_until([&] { return till.queue().size() == 0; }, 60s));
  std::vector<int> notes;
  for (const auto& r : log_records(received(till.name)))
    if (attribute(r, "event.name") == "test.note") notes.push_back(std::stoi(r["body"]["stringValue"].get<std::string>()));
  ASSERT_FALSE(notes.empty());
  EXPECT_TRUE(std::ranges::is_sorted(notes));
  EXPECT_GT(notes.front(), 0);  // the oldest went to make room
  EXPECT_EQ(notes.back(), 199);
  // Every note was either delivered or counted among the drops (with the metrics reports that went).
  const auto counters = till.metrics.snapshot().counters;
  ASSERT_EQ(counters.size(), 1u);
  EXPECT_EQ(counters[0].series.name, metric::reports_dropped);
  EXPECT_GE(counters[0].value + static_cast<std::int64_t>(notes.size()), 200);
}

// A collector that refuses a report for good (a 400) does not hold the queue up: the report is
// dropped and counted; one that asks for later (a 503) gets it again.
TEST(HealthReports, RefusedReportsAreDroppedAndBusyAnswersTriedAgain) {
  Till till("refused", port("port"));
  ASSERT_TRUE(write_file_atomically(work_path("refused.answer"), "400"));
  auto reporter = till.reporter({.first = 0ms, .interval = 15min, .retry = 100ms});
  reporter->start();
  ASSERT_TRUE(wait_until([&] { return !received(till.name).empty() && till.queue().size() == 0; }, 20s));
  EXPECT_EQ(received(till.name).size(), 1u);

  ASSERT_TRUE(write_file_atomically(work_path("refused.answer"), "503"));
  reporter->note({.event = "test.busy", .body = "busy", .urgent = true});
  ASSERT_TRUE(wait_until([&] { return received(till.name).size() >= 3; }, 20s));
  EXPECT_GE(till.queue().size(), 1u);  // still kept
  std::filesystem::remove(work_path("refused.answer"));
  ASSERT_TRUE(wait_until([&] { return till.queue().size() == 0; }, 20s));
}

}  // namespace
}  // namespace quorvane::health
