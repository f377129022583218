// The shelf of verified packages that the way back installs from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/files.hpp"
#include "update/way_back/reverted.hpp"
#include "update/way_back/shelf.hpp"
#include "way_back_support.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif


namespace quorvane::update {
namespace {

using namespace quorvane::update::testing;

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

}  // namespace
}  // namespace quorvane::update
