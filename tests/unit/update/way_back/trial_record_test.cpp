// Trial starts of a freshly installed version, as a till meets them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "update/way_back/trial_record.hpp"
#include "way_back_support.hpp"

namespace quorvane::update {
namespace {

using namespace quorvane::update::testing;

TEST(Trial, StartsCountMarksAndEndsAsATillMeetsThem) {
  // Each step: who acts and how. "begin N": a start of the version on trial as process N;
  // "other": a start of another version; "commit N", "good N", "quit N": what process N reports;
  // "ended N": the watcher saw process N end.
  struct Step {
    const char* act;
    std::int64_t pid;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int failures;
    bool good;
    bool revert_due;
    StartKind last_kind;
  };
  const Case cases[] = {
      {"a healthy first start marks the version good", {{"begin", 1}, {"commit", 1}, {"good", 1}}, 0, true, false,
       StartKind::trial},
      {"a start after the good mark is a normal one", {{"begin", 1}, {"commit", 1}, {"good", 1}, {"begin", 2}}, 0, true,
       false, StartKind::normal},
      {"a kill -9 during the trial counts once, at the next start", {{"begin", 1}, {"begin", 2}}, 1, false, false,
       StartKind::trial},
      {"a kill -9 seen by the watcher and then by the next start still counts once",
       {{"begin", 1}, {"ended", 1}, {"begin", 2}}, 1, false, false, StartKind::trial},
      {"an orderly quit during the trial is no failure", {{"begin", 1}, {"quit", 1}, {"begin", 2}}, 0, false, false,
       StartKind::trial},
      {"an orderly quit, then the watcher sees the end: still no failure", {{"begin", 1}, {"quit", 1}, {"ended", 1}}, 0,
       false, false, StartKind::trial},
      {"two failed starts in a row take the version back at the third",
       {{"begin", 1}, {"ended", 1}, {"begin", 2}, {"ended", 2}, {"begin", 3}}, 2, false, true, StartKind::revert},
      {"two crashes unseen by any watcher take it back too", {{"begin", 1}, {"begin", 2}, {"begin", 3}}, 2, false, true,
       StartKind::revert},
      {"the watcher noting its own child first is not a stale start", {{"watcher 1", 1}, {"begin", 1}}, 0, false,
       false, StartKind::trial},
      {"a healthy start after one failure clears the count", {{"begin", 1}, {"begin", 2}, {"commit", 2}, {"good", 2}},
       0, true, false, StartKind::trial},
      {"a late report of an earlier process changes nothing", {{"begin", 1}, {"begin", 2}, {"good", 1}, {"quit", 1}}, 1,
       false, false, StartKind::trial},
      {"another version's start leaves the trial alone", {{"other", 1}, {"other", 2}}, 0, false, false,
       StartKind::normal},
  };
  for (const auto& c : cases) {
    Trial trial{"0.2.0", "0.1.1"};
    StartKind kind = StartKind::normal;
    for (const auto& step : c.steps) {
      const std::string_view act = step.act;
      if (act == "begin") kind = begin_start(trial, "0.2.0", step.pid);
      else if (act == "other") kind = begin_start(trial, "0.1.1", step.pid);
      else if (act == "watcher 1") (void)begin_start(trial, "0.2.0", step.pid);
      else if (act == "commit") note_committed(trial, step.pid);
      else if (act == "good") note_good(trial, step.pid);
      else if (act == "quit") note_orderly_end(trial, step.pid);
      else if (act == "ended") (void)note_ended(trial, step.pid, "it ended with exit code 134");
    }
    EXPECT_EQ(trial.failures, c.failures) << c.name;
    EXPECT_EQ(trial.good, c.good) << c.name;
    EXPECT_EQ(revert_due(trial), c.revert_due) << c.name;
    EXPECT_EQ(kind, c.last_kind) << c.name;
  }
}

TEST(Trial, OneRevertAttemptPerVersionAndTheRecordSurvivesAsAWhole) {
  Scratch scratch;
  const TrialFile file(scratch.path());
  EXPECT_FALSE(file.load());
  Trial trial{"0.2.0", "0.1.1"};
  trial.failures = 2;
  trial.revert_attempted = true;
  ASSERT_TRUE(file.save(trial));
  auto read = file.load();
  ASSERT_TRUE(read);
  EXPECT_FALSE(revert_due(*read));
  EXPECT_EQ(begin_start(*read, "0.2.0", 7), StartKind::broken);

  // A damaged record is no trial: the program starts normally rather than acting on half a record.
  std::ofstream(file.path(), std::ios::trunc) << R"({"version":"0.2.0","previous":"0.1.1","failures":)";
  EXPECT_FALSE(file.load());
}

}  // namespace
}  // namespace quorvane::update
