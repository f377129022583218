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

}  // namespace
}  // namespace quorvane::shell::gtk
