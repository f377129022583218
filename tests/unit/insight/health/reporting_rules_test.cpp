/*
 * Checks the rules of health reporting that need neither network nor disk. They follow a report on
 * its way out: the id that stands for the installation, the waits between sends, the meaning of a
 * collector's answer, the address for each signal, and the JSON made from a snapshot of the
 * metrics. Times and random fractions are passed in as plain values, so the results are exact and
 * no test has to sleep.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "common/hex.hpp"
#include "insight/health/catalogue.hpp"
#include "insight/health/destination.hpp"
#include "insight/health/metrics.hpp"
#include "insight/health/otlp_json.hpp"
#include "insight/health/resource.hpp"
#include "insight/health/sender.hpp"
#include "insight/health/timing.hpp"

namespace quorvane::health {
namespace {

using namespace std::chrono_literals;

TEST(InstanceId, IsStablePerEndpointHostDiffersAcrossHostsAndNeverShowsTheInstallId) {
  std::array<std::uint8_t, 16> id{};
  // The bytes run 00, 11, 22 up to ff (15 * 17 = 255), so the id's hex text starts with 00112233,
  // a run that is easy to look for in the result.
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 17);
  const auto a = instance_id(id, "otel.quorvane.app");
  EXPECT_EQ(a, instance_id(id, "otel.quorvane.app"));
  EXPECT_NE(a, instance_id(id, "otel.other-vendor.example"));
  auto other = id;
  // One flipped bit in the last byte, ff to fe, must be enough to change the result.
  other[15] ^= 1;
  EXPECT_NE(a, instance_id(other, "otel.quorvane.app"));
  // The shape is that of a version 8 UUID: an 8 opens the third group, and 8, 9, a or b the
  // fourth.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << a;
  std::string bare = a;
  // Without the hyphens, digits of the install id that ran across a group border would be found
  // too.
  std::erase(bare, '-');
  EXPECT_EQ(bare.find(hex_text(id).substr(0, 8)), std::string::npos);
}

TEST(HealthTiming, WaitsAreJitteredWithinTenPercentAndRetriesDoubleUpToTheInterval) {
  // The second argument is a fraction from 0 up to 1 that picks a point between 90% and 110% of
  // the wait: 0 gives 13.5 of 15 minutes, 0.5 the wait itself, and just under 1 nearly 16.5.
  EXPECT_EQ(jittered(15min, 0.0), 13.5min);
  EXPECT_EQ(jittered(15min, 0.5), 15min);
  EXPECT_GT(jittered(15min, 0.999999), 16.49min);
  EXPECT_LE(jittered(15min, 0.999999), 16.5min);
  const HealthTiming timing{.interval = 15min, .retry = 30s};
  std::vector<std::chrono::milliseconds> waits;
  // The first failure waits 30 s and each further one doubles it. The sixth would come to 960 s,
  // which is over the interval of 900 s, so it and the seventh stay at 15 minutes.
  for (unsigned failures = 1; failures <= 7; ++failures) waits.push_back(retry_wait(timing, failures));
  EXPECT_THAT(waits, ::testing::ElementsAre(30s, 60s, 120s, 240s, 480s, 15min, 15min));
}

TEST(CollectorAnswers, MeanSentRetryOrRefusedAsTheProtocolSays) {
  using update::http::Failure;
  using update::http::Reply;
  // Not every server error is worth another try: 502, 503 and 504 are retried, but 500 is refused
  // like the 4xx answers other than 429. A redirect counts as refused too.
  for (const auto& [status, result] : std::vector<std::pair<int, SendResult>>{
           {200, SendResult::sent}, {202, SendResult::sent}, {429, SendResult::retry}, {502, SendResult::retry},
           {503, SendResult::retry}, {504, SendResult::retry}, {400, SendResult::refused}, {401, SendResult::refused},
           {404, SendResult::refused}, {413, SendResult::refused}, {500, SendResult::refused},
           {301, SendResult::refused}})
    EXPECT_EQ(outcome_of(Reply{status, {}}).result, result) << status;
  // With no reply at all the report is kept for a retry, and the failure's text is passed on
  // unchanged.
  const auto unreachable = outcome_of(std::unexpected(Failure{"the request to x failed: refused"}));
  EXPECT_EQ(unreachable.result, SendResult::retry);
  EXPECT_EQ(unreachable.detail, "the request to x failed: refused");
}

TEST(Destination, SignalPathsGoAfterTheEndpointsPath) {
  for (const auto& [endpoint, logs] : std::vector<std::pair<std::string, std::string>>{
           {"https://otel.quorvane.app", "https://otel.quorvane.app/v1/logs"},
           {"https://otel.quorvane.app:4318/", "https://otel.quorvane.app:4318/v1/logs"},
           {"https://otel.quorvane.app/tills//", "https://otel.quorvane.app/tills/v1/logs"}}) {
    const auto destination = destination_of(endpoint);
    ASSERT_TRUE(destination) << endpoint;
    EXPECT_EQ(destination->logs.text(), logs);
    // Cutting the four letters of "logs" leaves the path up to "/v1/", so both signals must share
    // the same base.
    EXPECT_EQ(destination->of(Signal::metrics).target, destination->logs.target.substr(0, destination->logs.target.size() - 4) + "metrics");
  }
  // A path added after a query would become part of the query, so such an endpoint gives no
  // destination.
  EXPECT_FALSE(destination_of("https://otel.quorvane.app/?tenant=1"));
}

// Counters go as cumulative monotonic sums from the program's start, levels as gauges; a level
// read from a source replaces what was set under its name; names outside the catalogue never go.
TEST(MetricsEncoding, CountersAreCumulativeSumsAndLevelsGauges) {
  Metrics metrics;
  metrics.count(metric::print_jobs, "outcome", "sent");
  metrics.count(metric::print_jobs, "outcome", "sent");
  metrics.count(metric::print_jobs, "outcome", "failed");
  metrics.count("quorvane.not.in.the.catalogue");
  metrics.set_level(metric::update_state, 1, "state", "stale");
  metrics.watch_level(metric::update_state, [] { return std::vector<Reading>{{{{}, "state", "ready"}, 1}}; });
  // The program starts at 1 s and the snapshot is sent at 61 s, both in nanoseconds, hence the
  // uptime of 60 below.
  const auto doc = encode_metrics(make_resource("1.0.0", "id"), metrics.snapshot(), {1'000'000'000, 61'000'000'000});
  const auto& list = doc["resourceMetrics"][0]["scopeMetrics"][0]["metrics"];
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& m : list) by_name[m["name"]] = m;
  // This comes before the lookups because operator[] on the map would add a missing name and
  // change the size.
  EXPECT_THAT(by_name, ::testing::SizeIs(3));  // uptime, print jobs, update state

  EXPECT_EQ(by_name["process.uptime"]["gauge"]["dataPoints"][0]["asDouble"], 60.0);
  const auto& jobs = by_name[std::string(metric::print_jobs)]["sum"];
  EXPECT_EQ(jobs["aggregationTemporality"], 2);
  EXPECT_EQ(jobs["isMonotonic"], true);
  ASSERT_EQ(jobs["dataPoints"].size(), 2u);
  // The order of the two points is not assumed; each is told by its outcome. The 64-bit times and
  // counts are strings, as JSON numbers may lose digits in a reader that uses doubles.
  for (const auto& point : jobs["dataPoints"]) {
    EXPECT_EQ(point["startTimeUnixNano"], "1000000000");
    EXPECT_EQ(point["timeUnixNano"], "61000000000");
    const auto outcome = point["attributes"][0]["value"]["stringValue"];
    EXPECT_EQ(point["asInt"], outcome == "sent" ? "2" : "1");
  }
  const auto& state = by_name[std::string(metric::update_state)]["gauge"]["dataPoints"];
  // A single point shows that the watched "ready" took the place of the "stale" set before it,
  // rather than joining it.
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0]["attributes"][0]["value"]["stringValue"], "ready");
  EXPECT_FALSE(state[0].contains("startTimeUnixNano"));
}

}  // namespace
}  // namespace quorvane::health
