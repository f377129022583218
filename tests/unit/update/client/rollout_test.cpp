#include <gtest/gtest.h>

#include <random>

#include "update/client/manifest.hpp"
#include "update/client/rollout.hpp"

namespace quorvane::update {
namespace {

using nlohmann::json;

InstallId random_id(std::mt19937_64& random) {
  InstallId id{};
  for (auto& byte : id) byte = static_cast<std::uint8_t>(random());
  return id;
}

TEST(Rollout, TheShareOfTenThousandRandomInstallationsInARolloutIsWithinOnePointOfThePercent) {
  std::mt19937_64 random(20261217);
  std::vector<InstallId> ids;
  for (int i = 0; i < 10'000; ++i) ids.push_back(random_id(random));
  for (const int percent : {1, 10, 50, 99}) {
    for (const char* version : {"0.2.0", "1.4.0-rc.1"}) {
      int in = 0;
      for (const auto& id : ids) in += in_rollout(id, version, percent) ? 1 : 0;
      EXPECT_NEAR(in / 100.0, percent, 1.0) << percent << "% of version " << version;
    }
  }
}

TEST(Rollout, OneIdAndVersionAlwaysGiveTheSameAnswerAndAnotherVersionDrawsAfresh) {
  std::mt19937_64 random(7);
  int moved = 0;
  for (int i = 0; i < 1'000; ++i) {
    const auto id = random_id(random);
    const auto bucket = rollout_bucket(id, "0.2.0");
    EXPECT_EQ(rollout_bucket(id, "0.2.0"), bucket);
    EXPECT_LT(bucket, 10'000u);
    EXPECT_EQ(in_rollout(id, "0.2.0", 10), bucket < 1'000);
    moved += (bucket < 1'000) != in_rollout(id, "0.3.0", 10) ? 1 : 0;
  }
  // About 18% of installations change sides between two 10% rollouts; none would if the version did not count.
  EXPECT_GT(moved, 100);
  const InstallId zero{};
  EXPECT_FALSE(in_rollout(zero, "0.2.0", 0));
  EXPECT_TRUE(in_rollout(zero, "0.2.0", 100));
}

TEST(Rollout, TheBucketIsTheFirstFourBytesOfSha256ModuloTenThousand) {
  // Computed apart: int.from_bytes(sha256(b"\\0" * 16 + b"0.2.0").digest()[:4], "big") % 10000.
  const InstallId zero{};
  EXPECT_EQ(rollout_bucket(zero, "0.2.0"), 6480u);
  EXPECT_TRUE(in_rollout(zero, "0.2.0", 65));
  EXPECT_FALSE(in_rollout(zero, "0.2.0", 64));
}

TEST(Rollout, ReadsTheManifestMemberAndNamesEachFault) {
  struct Case {
    const char* name;
    json manifest;
    std::optional<Rollout> rollout;  // nothing: absent
    bool fails = false;
  };
  const Case cases[] = {
      {"absent", json::object(), std::nullopt},
      {"percent only", {{"rollout", {{"percent", 10}}}}, Rollout{10, false}},
      {"halted only", {{"rollout", {{"halted", true}}}}, Rollout{100, true}},
      {"both", {{"rollout", {{"percent", 0}, {"halted", false}}}}, Rollout{0, false}},
      {"whole float", {{"rollout", {{"percent", 25.0}}}}, Rollout{25, false}},
      {"not an object", {{"rollout", 50}}, std::nullopt, true},
      {"percent a text", {{"rollout", {{"percent", "50"}}}}, std::nullopt, true},
      {"percent fractional", {{"rollout", {{"percent", 12.5}}}}, std::nullopt, true},
      {"percent negative", {{"rollout", {{"percent", -1}}}}, std::nullopt, true},
      {"percent above 100", {{"rollout", {{"percent", 101}}}}, std::nullopt, true},
      {"halted a number", {{"rollout", {{"halted", 1}}}}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto read = read_rollout(c.manifest);
    ASSERT_EQ(!read, c.fails) << c.name;
    if (c.fails) continue;
    ASSERT_EQ(read->has_value(), c.rollout.has_value()) << c.name;
    if (c.rollout) {
      EXPECT_EQ((*read)->percent, c.rollout->percent) << c.name;
      EXPECT_EQ((*read)->halted, c.rollout->halted) << c.name;
    }
  }
}

TEST(Rollout, AFaultyRolloutLeavesTheManifestReadableAndOffersItToNobody) {
  const json manifest = {{"version", "0.2.0"},
                         {"url", "https://downloads.example.com/p.exe"},
                         {"signature", "c2ln"},
                         {"rollout", {{"percent", "all"}}}};
  const auto read = read_manifest(manifest);
  ASSERT_TRUE(read) << read.error();
  ASSERT_FALSE(read->rollout);
  const InstallId id{};
  EXPECT_EQ(decide_offering(read->rollout, id, "0.2.0", false), Offering::bad_rollout);
  EXPECT_EQ(decide_offering(read->rollout, id, "0.2.0", true), Offering::bad_rollout);
}

TEST(Rollout, APersonsCheckSkipsThePercentButNeverAHalt) {
  std::mt19937_64 random(3);
  InstallId outside = random_id(random);
  while (in_rollout(outside, "0.2.0", 10)) outside = random_id(random);
  using R = std::expected<std::optional<Rollout>, std::string>;
  struct Case {
    const char* name;
    R rollout;
    bool asked;
    Offering expected;
  };
  const Case cases[] = {
      {"no rollout", R(std::nullopt), false, Offering::offered},
      {"everyone", R(Rollout{100, false}), false, Offering::offered},
      {"outside 10%", R(Rollout{10, false}), false, Offering::not_in_rollout},
      {"outside 10%, asked", R(Rollout{10, false}), true, Offering::offered},
      {"0%, asked", R(Rollout{0, false}), true, Offering::offered},
      {"halted", R(Rollout{100, true}), false, Offering::halted},
      {"halted, asked", R(Rollout{100, true}), true, Offering::halted},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_offering(c.rollout, outside, "0.2.0", c.asked), c.expected) << c.name;
}

TEST(Rollout, TheDeadlineComesFromDeferHoursAndCritical) {
  using std::chrono::minutes;
  struct Case {
    json manifest;
    minutes expected;
  };
  const Case cases[] = {
      {json::object(), minutes(24 * 60)},
      {{{"defer_hours", 4}}, minutes(4 * 60)},
      {{{"defer_hours", 1.5}}, minutes(90)},
      {{{"defer_hours", 72}}, minutes(72 * 60)},
      {{{"defer_hours", 500}}, minutes(72 * 60)},
      {{{"defer_hours", -3}}, minutes(24 * 60)},
      {{{"defer_hours", "4"}}, minutes(24 * 60)},
      {{{"defer_hours", 48}, {"critical", true}}, minutes(60)},
      {{{"critical", false}}, minutes(24 * 60)},
      {{{"critical", "yes"}}, minutes(24 * 60)},
  };
  for (const auto& c : cases) EXPECT_EQ(install_deadline_after(c.manifest), c.expected) << c.manifest.dump();
}

}  // namespace
}  // namespace quorvane::update
