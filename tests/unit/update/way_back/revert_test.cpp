// The way back from a bad update: the trial record, the kept packages and the versions never
// installed again.
#include <gtest/gtest.h>

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/files.hpp"
#include "update/way_back/reverted.hpp"
#include "update/way_back/shelf.hpp"
#include "update/way_back/trial_record.hpp"
#include "update/way_back/watch.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace quorvane::update {
namespace {

class Scratch {
 public:
  Scratch() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("quorvane-revert-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~Scratch() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

// A minisign key pair and prehashed signatures in minisign's own file format.
struct Signer {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key, secret_key);
  }
  std::string pubkey_file_base64() const {
    const std::string key = "Ed" + key_id + std::string(reinterpret_cast<const char*>(public_key), sizeof public_key);
    return base64("untrusted comment: minisign public key: 0807060504030201\n" + base64(key) + "\n");
  }
  std::string sign_base64(std::span<const std::uint8_t> data, std::string_view trusted_comment) const {
    unsigned char digest[64];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, digest, sizeof digest, secret_key);
    std::string global_input(reinterpret_cast<const char*>(signature), sizeof signature);
    global_input += trusted_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret_key);
    const std::string line = "ED" + key_id + std::string(reinterpret_cast<const char*>(signature), sizeof signature);
    return base64("untrusted comment: signature\n" + base64(line) + "\ntrusted comment: " + std::string(trusted_comment) +
                  "\n" + base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n");
  }
};

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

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

TEST(PackageShelf, KeepsPackagesOwnerOnlyAndVerifiesThemAgain) {
  Scratch scratch;
  const Signer signer;
  const PackageShelf shelf(scratch.path());
  const auto signed_package = [&](const char* version) {
    const auto bytes = bytes_of(std::string("package of ") + version);
    return shelf.keep_signed(version, std::string("quorvane-") + version + "-setup.exe", bytes,
                             signer.sign_base64(bytes, std::string("timestamp:1\tversion:") + version), version);
  };
  ASSERT_TRUE(signed_package("0.1.1"));
  ASSERT_TRUE(signed_package("0.10.0"));
  ASSERT_TRUE(signed_package("0.2.0"));
  // By version, not by name: 0.10.0 is newer than 0.2.0.
  EXPECT_EQ(shelf.versions(), (std::vector<std::string>{"0.10.0", "0.2.0"}));
  EXPECT_FALSE(shelf.find("0.1.1"));

  const auto kept = shelf.find("0.2.0");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->package.filename(), "quorvane-0.2.0-setup.exe");
  EXPECT_TRUE(verify_shelved(*kept, signer.pubkey_file_base64(), true));
  // Another key's signature, or the package signed as another version, does not pass.
  const Signer stranger;
  EXPECT_FALSE(verify_shelved(*kept, stranger.pubkey_file_base64(), true));
  auto relabelled = *kept;
  relabelled.version = "0.10.0";
  EXPECT_FALSE(verify_shelved(relabelled, signer.pubkey_file_base64(), true));
  // A package changed on disk fails.
  std::ofstream(kept->package, std::ios::binary | std::ios::app) << "x";
  const auto changed = verify_shelved(*shelf.find("0.2.0"), signer.pubkey_file_base64(), true);
  ASSERT_FALSE(changed);

#ifndef _WIN32
  struct stat info {};
  ASSERT_EQ(::stat(shelf.folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
#endif
  EXPECT_FALSE(shelf.keep_signed("0.3.0", "../escape.exe", bytes_of("x"), signer.sign_base64(bytes_of("x"), ""), "0.1.1"));
  EXPECT_FALSE(shelf.keep_signed("not a version", "a.exe", bytes_of("x"), signer.sign_base64(bytes_of("x"), ""), "0.1.1"));
}

// Each case: what the till went through, one keep at a time, and what must stay on the shelf.
TEST(PackageShelf, KeepsTheWayBackOfTheRunningVersionAndNeverATakenBackOne) {
  struct Step {
    const char* running;  // the version running when the package is kept
    const char* kept;     // the version whose package is kept
    const char* taken_back = nullptr;  // afterwards, this version is taken back
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> left;  // newest first
  };
  const Case cases[] = {
      {"an update keeps the version it leaves and the one it installs", {{"0.1.1", "0.1.1"}, {"0.1.1", "0.2.0"}},
       {"0.2.0", "0.1.1"}},
      {"the next update from the good version lets the oldest go",
       {{"0.1.1", "0.1.1"}, {"0.1.1", "0.2.0"}, {"0.2.0", "0.3.0"}}, {"0.3.0", "0.2.0"}},
      {"after a revert the next update still keeps the version running",
       {{"0.1.1", "0.1.1"}, {"0.1.1", "0.2.0", "0.2.0"}, {"0.1.1", "0.2.1"}}, {"0.2.1", "0.1.1"}},
      {"two reverts in a row still keep the way back",
       {{"0.1.1", "0.1.1"}, {"0.1.1", "0.2.0", "0.2.0"}, {"0.1.1", "0.2.1", "0.2.1"}, {"0.1.1", "0.2.2"}},
       {"0.2.2", "0.1.1"}},
      {"a package of a version taken back goes at the next keep",
       {{"0.1.1", "0.1.1"}, {"0.1.1", "0.2.0", "0.2.0"}, {"0.1.1", "0.1.1"}}, {"0.1.1"}},
      {"a setup program run by hand keeps the newest version not taken back beside it",
       {{"0.1.1", "0.1.1"}, {"0.1.1", "0.1.2"}, {"0.1.2", "0.2.0", "0.2.0"}, {"0.1.3", "0.1.3"}},
       {"0.1.3", "0.1.2"}},
      {"an update below a version kept before keeps the one it installs",
       {{"0.3.0", "0.3.0"}, {"0.2.1", "0.2.1"}, {"0.2.1", "0.2.5"}}, {"0.2.5", "0.2.1"}},
      {"by version, not by name: 0.10.0 is newer than 0.9.0",
       {{"0.9.0", "0.9.0"}, {"0.9.0", "0.10.0"}, {"0.10.0", "0.10.1"}}, {"0.10.1", "0.10.0"}},
  };
  const Signer signer;
  for (const auto& c : cases) {
    Scratch scratch;
    const PackageShelf shelf(scratch.path());
    for (const auto& step : c.steps) {
      const auto bytes = bytes_of(std::string("package of ") + step.kept);
      const auto kept = shelf.keep_signed(step.kept, std::string("quorvane_") + step.kept + "_amd64.deb", bytes,
                                          signer.sign_base64(bytes, std::string("version:") + step.kept), step.running);
      ASSERT_TRUE(kept) << c.name << ": " << kept.error();
      if (step.taken_back)
        ASSERT_TRUE(RevertFile(scratch.path()).add({step.taken_back, sha256_hex(bytes)}, {step.taken_back, step.running, "test"}));
    }
    EXPECT_EQ(shelf.versions(), c.left) << c.name;
    for (const auto& version : c.left) {
      const auto found = shelf.find(version);
      EXPECT_TRUE(found && verify_shelved(*found, signer.pubkey_file_base64(), true)) << c.name << ": " << version;
    }
  }
}

TEST(PackageShelf, AHandRunSetupIsKeptWithItsDigestAndChecksAgainstIt) {
  Scratch scratch;
  const auto setup = scratch.path() / "quorvane-0.1.1-setup.exe";
  std::ofstream(setup, std::ios::binary) << "the setup program a person ran";
  const PackageShelf shelf(scratch.path() / "data");
  const auto kept = shelf.keep_hand_run("0.1.1", setup);
  ASSERT_TRUE(kept) << kept.error();
  ASSERT_TRUE(kept->sha256_hex);
  EXPECT_EQ(*kept->sha256_hex, *sha256_hex_of_file(setup));
  const auto found = shelf.find("0.1.1");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->minisig_base64);
  EXPECT_TRUE(verify_shelved(*found, "", true));
  std::ofstream(found->package, std::ios::binary | std::ios::trunc) << "another program";
  EXPECT_FALSE(verify_shelved(*found, "", true));
}

TEST(RevertRecord, RefusesTheVersionAndItsPackageAndKeepsTheLastRevertUntilCleared) {
  Scratch scratch;
  const RevertFile file(scratch.path());
  EXPECT_FALSE(file.load().refuses("0.2.0"));
  ASSERT_TRUE(file.add({"0.2.0", "abc"}, {"0.2.0", "0.1.1", "it ended with exit code 134 before showing a page"}));
  ASSERT_TRUE(file.add({"0.2.0", "abc"}, {"0.2.0", "0.1.1", "again"}));
  auto record = file.load();
  EXPECT_EQ(record.versions.size(), 1u);
  EXPECT_TRUE(record.refuses("0.2.0"));
  EXPECT_FALSE(record.refuses("0.2.1"));
  EXPECT_TRUE(record.refuses_package("abc"));
  EXPECT_FALSE(record.refuses_package(""));
  ASSERT_TRUE(record.last);
  EXPECT_EQ(to_json(*record.last), (nlohmann::json{{"from", "0.2.0"}, {"to", "0.1.1"}, {"reason", "again"}}));
  record.last.reset();
  ASSERT_TRUE(file.save(record));
  EXPECT_FALSE(file.load().last);
  EXPECT_TRUE(file.load().refuses("0.2.0"));
}

TEST(WatchPlan, ReadsBackWhatWasWrittenAndRefusesAnIncompletePlan) {
  WatchPlan plan{"/data/com.quorvane.pos", "0.1.1", "0.2.0", "/tmp/x/setup.exe", "/S /UPDATE /ARGS", "/usr/bin/quorvane",
                 {"--flag", "two words"}, "key", false};
  const auto read = watch_plan_from_json(to_json(plan));
  ASSERT_TRUE(read);
  EXPECT_EQ(to_json(*read), to_json(plan));
  auto partial = to_json(plan);
  partial.erase("program");
  EXPECT_FALSE(watch_plan_from_json(partial));
}

// The watcher is copied into the data folder at every watched update: the second copy meets the
// first one there.
TEST(CopyFileOver, ReplacesAnEarlierCopyAndSaysWhyItCannotCopy) {
  Scratch scratch;
  const auto from = scratch.path() / "quorvane-watcher.exe";
  const auto to = scratch.path() / "packages" / "quorvane-watcher.exe";
  std::filesystem::create_directories(to.parent_path());
  std::ofstream(from, std::ios::binary) << "the watcher of 0.2.1";
  std::ofstream(to, std::ios::binary) << "the watcher of 0.2.0, a longer file than the new one";
  ASSERT_TRUE(copy_file_over(from, to)) << "over an earlier copy";
  EXPECT_EQ(read_small_file(to), "the watcher of 0.2.1");
  ASSERT_TRUE(copy_file_over(from, scratch.path() / "packages" / "fresh.exe")) << "where nothing is yet";
  EXPECT_EQ(read_small_file(scratch.path() / "packages" / "fresh.exe"), "the watcher of 0.2.1");
  const auto missing = copy_file_over(scratch.path() / "absent.exe", to);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("absent.exe"), std::string::npos) << missing.error();
  EXPECT_EQ(read_small_file(to), "the watcher of 0.2.1") << "a failed copy leaves the earlier one";
}

}  // namespace
}  // namespace quorvane::update
