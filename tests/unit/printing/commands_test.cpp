// Argument taking as the page sees it. Every case here fails before any printer,
// file or program is touched, so no spooler is needed.
#include <gtest/gtest.h>

#include "printing/commands.hpp"

namespace quorvane::printing {
namespace {

const ResourceDirectory no_resources = [] { return std::expected<std::filesystem::path, std::string>(std::unexpected("unknown path")); };

shell::CommandCall call(std::string name, shell::Payload payload) { return {std::move(name), std::move(payload)}; }

std::string missing(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}

std::string wrong_type(std::string_view command, std::string_view key, std::string_view description) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: invalid type: " +
         std::string(description) + ", expected a string";
}

// The call of the command named in `c`, as the registry entry makes it.
std::optional<shell::Answer> handle_command(const shell::CommandCall& c, const ResourceDirectory& resources) {
  if (c.name == "print_raw") return print_raw_call(c);
  if (c.name == "print_pdf") return print_pdf_call(c, resources);
  return std::nullopt;
}

TEST(CommandArguments, ErrorTexts) {
  const auto json = [](const char* text) { return shell::Payload(nlohmann::json::parse(text)); };
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  struct Case {
    const char* command;
    shell::Payload payload;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"print_raw", json("{}"), missing("print_raw", "printer")},
      {"print_raw", json(R"({"Printer":"a","data":"x"})"), missing("print_raw", "printer")},
      {"print_raw", json(R"({"printer":"a"})"), missing("print_raw", "data")},
      {"print_raw", json(R"({"printer":5,"data":"x"})"), wrong_type("print_raw", "printer", "integer `5`")},
      {"print_raw", json(R"({"printer":-7})"), wrong_type("print_raw", "printer", "integer `-7`")},
      {"print_raw", json(R"({"printer":18446744073709551615})"),
       wrong_type("print_raw", "printer", "integer `18446744073709551615`")},
      {"print_raw", json(R"({"printer":18446744073709551616})"),
       wrong_type("print_raw", "printer", "floating point `18446744073709552000.0`")},
      {"print_raw", json(R"({"printer":1.5})"), wrong_type("print_raw", "printer", "floating point `1.5`")},
      {"print_raw", json(R"({"printer":5.0})"), wrong_type("print_raw", "printer", "floating point `5.0`")},
      {"print_raw", json(R"({"printer":1e3})"), wrong_type("print_raw", "printer", "floating point `1000.0`")},
      {"print_raw", json(R"({"printer":-2.5e-7})"), wrong_type("print_raw", "printer", "floating point `-0.00000025`")},
      {"print_raw", json(R"({"printer":-0.0})"), wrong_type("print_raw", "printer", "floating point `-0.0`")},
      {"print_raw", json(R"({"printer":0.1})"), wrong_type("print_raw", "printer", "floating point `0.1`")},
      {"print_raw", json(R"({"printer":123.456})"), wrong_type("print_raw", "printer", "floating point `123.456`")},
      {"print_raw", json(R"({"printer":true})"), wrong_type("print_raw", "printer", "boolean `true`")},
      {"print_raw", json(R"({"printer":false})"), wrong_type("print_raw", "printer", "boolean `false`")},
      {"print_raw", json(R"({"printer":["a"]})"), wrong_type("print_raw", "printer", "sequence")},
      {"print_raw", json(R"({"printer":{"name":"a"}})"), wrong_type("print_raw", "printer", "map")},
      {"print_raw", json(R"({"printer":"a","data":[104,105]})"), wrong_type("print_raw", "data", "sequence")},
      {"print_raw", json(R"({"printer":"a","data":null})"), wrong_type("print_raw", "data", "null")},
      {"print_pdf", json(R"({"printer":null,"base64":"QQ=="})"), wrong_type("print_pdf", "printer", "null")},
      {"print_pdf", json(R"({"printer":"a"})"), missing("print_pdf", "base64")},
      {"print_pdf", json(R"({"printer":"a","base64":7})"), wrong_type("print_pdf", "base64", "integer `7`")},
      // Not an object at all: every key is missing.
      {"print_raw", json(R"(["a","b"])"), missing("print_raw", "printer")},
      {"print_pdf", json("null"), missing("print_pdf", "printer")},
      {"print_pdf", json(R"("a")"), missing("print_pdf", "printer")},
      // The first argument that fails wins, even when a later one is wrong too.
      {"print_pdf", json(R"({"base64":5})"), missing("print_pdf", "printer")},
      {"print_raw", json(R"({"printer":[],"data":5})"), wrong_type("print_raw", "printer", "sequence")},
      {"print_raw", shell::Payload(bytes),
       "invalid args `printer` for command `print_raw`: command print_raw expected a value for key printer but the "
       "IPC call used a bytes payload"},
      {"print_pdf", shell::Payload(std::vector<std::uint8_t>{}),
       "invalid args `printer` for command `print_pdf`: command print_pdf expected a value for key printer but the "
       "IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.expected);
    const auto answer = handle_command(call(c.command, c.payload), no_resources);
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), c.expected);
  }
}

TEST(CommandArguments, BlankPrinterIsRefusedBeforeAnythingElse) {
  // The blanks cover ASCII, Latin-1 and the three-byte White_Space characters; extra keys are
  // ignored and the invalid Base64 is never looked at.
  for (const char* printer : {"", " ", "\t\r\n\v\f", "\u00a0\u0085", "\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"}) {
    SCOPED_TRACE(printer);
    const auto raw = handle_command(call("print_raw", nlohmann::json{{"printer", printer}, {"data", "x"}, {"extra", 1}}),
                                    no_resources);
    ASSERT_TRUE(raw && !raw->has_value());
    EXPECT_EQ(raw->error(), "No printer selected.");
    const auto pdf = handle_command(call("print_pdf", nlohmann::json{{"printer", printer}, {"base64", "not base64!"}}),
                                    no_resources);
    ASSERT_TRUE(pdf && !pdf->has_value());
    EXPECT_EQ(pdf->error(), "No printer selected.");
  }
}

TEST(CommandArguments, InvalidBase64IsRefusedBeforeTheResourcesAreAsked) {
  bool asked = false;
  const ResourceDirectory watching = [&] {
    asked = true;
    return std::expected<std::filesystem::path, std::string>(std::unexpected("unknown path"));
  };
  for (const char* base64 : {"QQ", "QR==", "QQ==\nQQ==", "-_-_", "QQ=\u00a0=", "QU\u2009JD"}) {
    SCOPED_TRACE(base64);
    const auto answer = handle_command(call("print_pdf", nlohmann::json{{"printer", " label "}, {"base64", base64}}), watching);
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_EQ(answer->error(), "Invalid PDF data.");
  }
  EXPECT_FALSE(asked);
}

#ifdef _WIN32
// Only Windows needs the resource folder (for its label helper); CUPS prints PDF itself.
TEST(CommandArguments, ResourceFailureIsReportedWithTheShellsText) {
  const auto answer =
      handle_command(call("print_pdf", nlohmann::json{{"printer", "label"}, {"base64", " QUJD\n"}}), no_resources);
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error(), "Cannot locate app resources: unknown path");
}
#endif

}  // namespace
}  // namespace quorvane::printing
