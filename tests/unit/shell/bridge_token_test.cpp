// The Linux bridge's per-document token: each committed document gets a fresh one, and a message
// counts only with the current token in front of it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/gtk/bridge_scripts.hpp"

namespace quorvane::shell::gtk {
namespace {

TEST(BridgeToken, FreshTokensAreLongRandomAndDistinct) {
  const std::string first = new_bridge_token(), second = new_bridge_token();
  for (const auto& token : {first, second}) {
    EXPECT_EQ(token.size(), bridge_token_length);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  }
  EXPECT_NE(first, second);
}

TEST(BridgeToken, OnlyTheCurrentDocumentsTokenAdmitsAMessage) {
  const std::string current = new_bridge_token(), earlier = new_bridge_token();
  const std::string message = R"({"id":1,"cmd":"list_printers"})";
  struct Case {
    std::string sent;
    std::string token;
    std::optional<std::string> admitted;
  };
  const Case cases[] = {
      {current + ":" + message, current, message},
      {current + ":", current, ""},  // the channel answers an empty message itself
      {earlier + ":" + message, current, std::nullopt},
      {message, current, std::nullopt},
      {current + message, current, std::nullopt},
      {current.substr(0, 31) + ":" + message, current, std::nullopt},
      // Before the first commit there is no token, and nothing is admitted.
      {":" + message, "", std::nullopt},
      {message, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    const auto admitted = message_with_token(c.sent, c.token);
    EXPECT_EQ(admitted ? std::optional<std::string>(*admitted) : std::nullopt, c.admitted);
  }
}

// What a web view's message handler sees while its window moves between documents: a message
// counts as its document's only while that document's token is current, and it is judged by the
// address that document committed with, whatever the engine names meanwhile.
TEST(BridgeToken, AMessageIsJudgedByItsOwnDocumentsAddressUntilTheTokenIsRetired) {
  const std::string message = R"({"id":7,"cmd":"plugin:printer|print_raw"})";
  const std::string foreign = "https://evil.test:8443/case", local = "quorvane://localhost/";
  BridgeTokens tokens;
  EXPECT_FALSE(tokens.judge(":" + message).message) << "before any commit nothing has a token";

  const std::string foreign_token = new_bridge_token();
  tokens.committed(foreign_token, foreign);
  const std::string from_foreign = foreign_token + ":" + message;
  struct Step {
    const char* what;
    bool current;
    std::string address;
  };
  auto expect = [&](const std::string& sent, const Step& step) {
    SCOPED_TRACE(step.what);
    const auto judged = tokens.judge(sent);
    EXPECT_EQ(judged.current, step.current);
    EXPECT_EQ(std::string(judged.address), step.address);
    ASSERT_TRUE(judged.message);  // either run or answered with an error, never left pending
    EXPECT_EQ(*judged.message, message);
  };
  expect(from_foreign, {"the foreign document, committed", true, foreign});
  // The shell loads its local page: from here on the engine names the local address, while the
  // foreign document still runs until the local one commits.
  tokens.retire();
  expect(from_foreign, {"the foreign document after the shell's own load_uri", false, ""});
  const std::string local_token = new_bridge_token();
  tokens.committed(local_token, local);
  expect(from_foreign, {"the foreign document's late message after the next commit", false, ""});
  expect(local_token + ":" + message, {"the local page, committed", true, local});
  // Back to a document kept in the back/forward cache: it commits again with a new token; its
  // bridge's last calls with the old one are answered with an error.
  const std::string restored_token = new_bridge_token();
  tokens.committed(restored_token, foreign);
  expect(local_token + ":" + message, {"the old token of the restored document", false, ""});
  expect(restored_token + ":" + message, {"the restored document's new token", true, foreign});

  for (const std::string& sent : {message, foreign_token + message, foreign_token.substr(1) + ":" + message,
                                 "G" + foreign_token.substr(1) + ":" + message}) {
    SCOPED_TRACE(sent);
    EXPECT_FALSE(tokens.judge(sent).message) << "not the bridge's form";
  }
}

}  // namespace
}  // namespace quorvane::shell::gtk
