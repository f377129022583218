// Argument taking as the page sees it. Every case here fails before any printer,
// file or program is touched, so no spooler is needed.
#include <gtest/gtest.h>

#include "printing/arguments.hpp"
#include "printing/commands.hpp"
#include "printing/raster/picture.hpp"
#include "common/base64.hpp"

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
  if (c.name == "print_job") return print_job_call(c, resources);
  if (c.name == "printer_status") return printer_status_call(c);
  if (c.name == "job_status") return job_status_call(c);
  if (c.name == "device_status") return device_status_call(c);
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

std::string argument_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

TEST(NewCommandArguments, ErrorTexts) {
  const auto json = [](const char* text) { return shell::Payload(nlohmann::json::parse(text)); };
  const std::string copies_wanted = ", expected a whole number from 1 to 99";
  const std::string job_wanted = ", expected a job number";
  const std::string seconds_wanted = ", expected a whole number of seconds from 1 to 120";
  struct Case {
    const char* command;
    shell::Payload payload;
    std::string expected;
  };
  const std::vector<Case> cases{
      // print_job: printer, data, kind, copies, fit, title, in this order.
      {"print_job", json("{}"), missing("print_job", "printer")},
      {"print_job", json(R"({"printer":7,"data":5})"), wrong_type("print_job", "printer", "integer `7`")},
      {"print_job", json(R"({"printer":"p"})"), missing("print_job", "data")},
      {"print_job", json(R"({"printer":"p","data":["AA=="]})"), wrong_type("print_job", "data", "sequence")},
      {"print_job", json(R"({"printer":"p","data":"AA=="})"), missing("print_job", "kind")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":null})"), wrong_type("print_job", "kind", "null")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"RAW"})"),
       argument_text("print_job", "kind", "unknown variant `RAW`, expected one of `raw`, `pdf`, `image`, `html`")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"text"})"),
       argument_text("print_job", "kind", "unknown variant `text`, expected one of `raw`, `pdf`, `image`, `html`")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","copies":0})"),
       argument_text("print_job", "copies", "invalid value: integer `0`" + copies_wanted)},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","copies":100})"),
       argument_text("print_job", "copies", "invalid value: integer `100`" + copies_wanted)},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","copies":-1})"),
       argument_text("print_job", "copies", "invalid value: integer `-1`" + copies_wanted)},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","copies":18446744073709551615})"),
       argument_text("print_job", "copies", "invalid value: integer `18446744073709551615`" + copies_wanted)},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","copies":2.0})"),
       argument_text("print_job", "copies", "invalid type: floating point `2.0`" + copies_wanted)},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","copies":"2"})"),
       argument_text("print_job", "copies", "invalid type: string \"2\"" + copies_wanted)},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","copies":true})"),
       argument_text("print_job", "copies", "invalid type: boolean `true`" + copies_wanted)},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"pdf","fit":"page"})"),
       argument_text("print_job", "fit", "unknown variant `page`, expected one of `noscale`, `shrink`, `fit`")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"pdf","fit":1})"),
       wrong_type("print_job", "fit", "integer `1`")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","fit":"fit"})"),
       argument_text("print_job", "fit", "fit applies to kind `pdf` only")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","title":5})"),
       wrong_type("print_job", "title", "integer `5`")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"pdf","title":{}})"),
       wrong_type("print_job", "title", "map")},
      // The first fault wins: copies before fit before title.
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"pdf","copies":0,"fit":"x","title":1})"),
       argument_text("print_job", "copies", "invalid value: integer `0`" + copies_wanted)},
      {"print_job", shell::Payload(std::vector<std::uint8_t>{1}),
       argument_text("print_job", "printer",
                     "command print_job expected a value for key printer but the IPC call used a bytes payload")},
      // A picture's own members: refused for the other kinds, checked member by member.
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","cut":"full"})"),
       argument_text("print_job", "cut", "cut applies to kinds `image` and `html` only")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"pdf","preview":true})"),
       argument_text("print_job", "preview", "preview applies to kinds `image` and `html` only")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"image","paper":{"width_dots":500}})"),
       argument_text("print_job", "paper.width_dots", "invalid value: integer `500`, expected one of 384, 512, 576, 640 or 832")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"image","paper":{"dpi":200}})"),
       argument_text("print_job", "paper.dpi", "invalid value: integer `200`, expected one of 203, 180 or 300")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"image","paper":576})"),
       argument_text("print_job", "paper", "invalid type: integer `576`, expected an object")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"image","raster":{"command":"gs_v_1"}})"),
       argument_text("print_job", "raster.command", "unknown variant `gs_v_1`, expected one of `gs_v_0`, `esc_star`, `gs_8_l`")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"image","raster":{"band_rows":257}})"),
       argument_text("print_job", "raster.band_rows", "invalid value: integer `257`, expected a whole number from 1 to 256")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"image","raster":{"command":"esc_star","band_rows":8}})"),
       argument_text("print_job", "raster.band_rows", "esc_star prints bands of 24 rows only")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"image","raster":{"threshold":256}})"),
       argument_text("print_job", "raster.threshold", "invalid value: integer `256`, expected a whole number from 0 to 255")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"image","raster":{"dither":"ordered"}})"),
       argument_text("print_job", "raster.dither", "unknown variant `ordered`, expected one of `none`, `floyd_steinberg`, `atkinson`")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"image","raster":{"density":4}})"),
       argument_text("print_job", "raster.density", "this version prints at the printer's own density; leave it null")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"image","cut":"half"})"),
       argument_text("print_job", "cut", "unknown variant `half`, expected `full` or `partial`")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"image","drawer":3})"),
       argument_text("print_job", "drawer", "invalid value: integer `3`, expected one of 2 or 5")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"image","feed_lines":21})"),
       argument_text("print_job", "feed_lines", "invalid value: integer `21`, expected a whole number from 0 to 20")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"image","preview":"yes"})"),
       argument_text("print_job", "preview", "invalid type: string \"yes\", expected a boolean")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"image","preview":true,"wait":true})"),
       argument_text("print_job", "preview", "a preview prints nothing to wait for")},
      // kind html: the document in `html`, never in `data`, and at most 2 MiB.
      {"print_job", json(R"({"printer":"p","kind":"html"})"), missing("print_job", "html")},
      {"print_job", json(R"({"printer":"p","kind":"html","data":"AA==","html":"<p>"})"),
       argument_text("print_job", "data", "kind `html` takes its document in `html`, not in `data`")},
      {"print_job", json(R"({"printer":"p","kind":"html","html":7})"), wrong_type("print_job", "html", "integer `7`")},
      {"print_job", shell::Payload(nlohmann::json{{"printer", "p"}, {"kind", "html"}, {"html", std::string(2 * 1024 * 1024 + 1, 'x')}}),
       argument_text("print_job", "html", "the document is larger than 2 MiB")},
      // printer_status: printer is optional, but a string when given.
      {"printer_status", json(R"({"printer":5})"), wrong_type("printer_status", "printer", "integer `5`")},
      {"printer_status", json(R"({"printer":["a"]})"), wrong_type("printer_status", "printer", "sequence")},
      {"printer_status", shell::Payload(std::vector<std::uint8_t>{}),
       argument_text("printer_status", "printer",
                     "command printer_status expected a value for key printer but the IPC call used a bytes payload")},
      // job_status: printer, then job.
      {"job_status", json(R"({"job":1})"), missing("job_status", "printer")},
      {"job_status", json(R"({"printer":"p"})"), missing("job_status", "job")},
      {"job_status", json(R"({"printer":"p","job":null})"),
       argument_text("job_status", "job", "invalid type: null" + job_wanted)},
      {"job_status", json(R"({"printer":"p","job":"12"})"),
       argument_text("job_status", "job", "invalid type: string \"12\"" + job_wanted)},
      {"job_status", json(R"({"printer":"p","job":1.5})"),
       argument_text("job_status", "job", "invalid type: floating point `1.5`" + job_wanted)},
      {"job_status", json(R"({"printer":"p","job":0})"),
       argument_text("job_status", "job", "invalid value: integer `0`" + job_wanted)},
      {"job_status", json(R"({"printer":"p","job":2147483648})"),
       argument_text("job_status", "job", "invalid value: integer `2147483648`" + job_wanted)},
      {"job_status", json(R"({"printer":"p","job":-3})"),
       argument_text("job_status", "job", "invalid value: integer `-3`" + job_wanted)},
      // printer_id in place of printer, never beside it.
      {"job_status", json(R"({"printer":"p","printer_id":"dev-1","job":1})"),
       argument_text("job_status", "printer_id", "give `printer` or `printer_id`, not both")},
      {"print_raw", json(R"({"printer_id":7,"data":"x"})"), wrong_type("print_raw", "printer_id", "integer `7`")},
      {"print_job", json(R"({"printer_id":null,"data":"AA==","kind":"raw"})"), missing("print_job", "printer")},
      // wait, wait_seconds and protocol.
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","wait":"yes"})"),
       argument_text("print_job", "wait", "invalid type: string \"yes\", expected a boolean")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","wait":true,"wait_seconds":0})"),
       argument_text("print_job", "wait_seconds", "invalid value: integer `0`" + seconds_wanted)},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","wait":true,"wait_seconds":121})"),
       argument_text("print_job", "wait_seconds", "invalid value: integer `121`" + seconds_wanted)},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","wait_seconds":10})"),
       argument_text("print_job", "wait_seconds", "wait_seconds applies with `wait: true` only")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","wait":true,"protocol":"star"})"),
       argument_text("print_job", "protocol", "unknown variant `star`, expected `escpos`")},
      {"print_job", json(R"({"printer":"p","data":"AA==","kind":"raw","protocol":"escpos"})"),
       argument_text("print_job", "protocol", "protocol applies with `wait: true` only")},
      // device_status: printer or printer_id, then the protocol, which nothing is sent without.
      {"device_status", json(R"({"protocol":"escpos"})"), missing("device_status", "printer")},
      {"device_status", json(R"({"printer":"p"})"), missing("device_status", "protocol")},
      {"device_status", json(R"({"printer_id":"dev-1","protocol":"ESC/POS"})"),
       argument_text("device_status", "protocol", "unknown variant `ESC/POS`, expected `escpos`")},
      {"device_status", json(R"({"printer":"p","protocol":null})"), wrong_type("device_status", "protocol", "null")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.expected);
    const auto answer = handle_command(call(c.command, c.payload), no_resources);
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), c.expected);
  }
}

// A page's JSON arrives as text, so its positive numbers are read as unsigned ones.
TEST(NewCommandArguments, EveryListedPaperWidthDpiAndDrawerPinIsTakenAsAPageSendsIt) {
  for (const auto& [member, value] : std::vector<std::pair<std::string, int>>{
           {R"("paper":{"width_dots":384})", 384}, {R"("paper":{"width_dots":576})", 576},
           {R"("paper":{"width_dots":832})", 832}, {R"("paper":{"dpi":180})", 180},
           {R"("paper":{"dpi":300})", 300}, {R"("drawer":5)", 5}}) {
    SCOPED_TRACE(member);
    const auto payload = nlohmann::json::parse(R"({"printer":"p","data":"AA==","kind":"image",)" + member + "}");
    const auto arguments = take_print_job_arguments(shell::Payload(payload));
    ASSERT_TRUE(arguments.has_value()) << arguments.error();
    const auto& raster = arguments->raster;
    EXPECT_EQ(member.starts_with(R"("paper":{"width)") ? raster.width_dots
              : member.starts_with(R"("paper")")       ? raster.dpi
                                                       : raster.drawer_pin,
              value);
  }
}

TEST(NewCommandArguments, PrinterAndDataAreCheckedBeforeAnySpooler) {
  struct Case {
    nlohmann::json arguments;
    const char* expected;
  };
  const std::vector<Case> cases{
      {{{"printer", " 　"}, {"data", "not base64"}, {"kind", "raw"}}, "No printer selected."},
      {{{"printer", "p"}, {"data", "QQ"}, {"kind", "raw"}}, "Invalid receipt data."},
      {{{"printer", "p"}, {"data", "QR=="}, {"kind", "pdf"}}, "Invalid PDF data."},
      {{{"printer", "p"}, {"data", "JVBE\nRi0x"}, {"kind", "pdf"}, {"fit", "shrink"}}, "Invalid PDF data."},
      {{{"printer", "p"}, {"data", "-_-_"}, {"kind", "pdf"}}, "Invalid PDF data."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    bool asked = false;
    const ResourceDirectory watching = [&] {
      asked = true;
      return std::expected<std::filesystem::path, std::string>(std::unexpected("unknown path"));
    };
    const auto answer = handle_command(call("print_job", c.arguments), watching);
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_EQ(answer->error(), c.expected);
    EXPECT_FALSE(asked);
  }
  for (const char* command : {"printer_status", "job_status"}) {
    const auto answer = handle_command(call(command, nlohmann::json{{"printer", "\t "}, {"job", 3}}), no_resources);
    ASSERT_TRUE(answer && !answer->has_value());
    EXPECT_EQ(answer->error(), "No printer selected.");
  }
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

namespace quorvane::printing {
namespace {

// A drawn page as the engine hands it back: a PNG of `width` columns with a black square at the top left.
std::vector<std::uint8_t> drawn_page(int width, int height) {
  raster::BitImage image(width, height);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) image.set(x, y);
  return raster::png_of(image);
}

TEST(HtmlJob, TheDrawnDocumentIsRasteredAtThePaperWidthAndADrawingFailureIsTheAnswer) {
  const std::string document(max_html_bytes, ' ');  // the largest taken
  struct Asked {
    std::size_t html_bytes = 0;
    int width = 0, max_height = 0;
  } asked;
  const HtmlDrawer drawer = [&](std::string_view html, int width, int max_height) -> std::expected<std::vector<std::uint8_t>, std::string> {
    asked = {html.size(), width, max_height};
    return drawn_page(width, 40);
  };
  const nlohmann::json preview{{"printer", "p"}, {"kind", "html"}, {"html", document}, {"paper", {{"width_dots", 384}}},
                               {"cut", "full"}, {"preview", true}};
  const auto answer = print_job_call(call("print_job", preview), no_resources, drawer);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(asked.html_bytes, max_html_bytes);
  EXPECT_EQ(asked.width, 384);
  EXPECT_EQ(asked.max_height, max_html_height_dots);
  EXPECT_EQ((*answer)["width_dots"], 384);
  EXPECT_EQ((*answer)["height_dots"], 8);  // the blank rows below the square are trimmed
  const auto bytes = decode_base64((*answer)["data"].get<std::string>());
  ASSERT_TRUE(bytes);
  // ESC @, GS v 0 of 48 bytes by 8 rows whose first byte is the square's row, then the full cut.
  const std::vector<std::uint8_t> head{0x1b, '@', 0x1d, 'v', '0', 0, 48, 0, 8, 0, 0xff, 0};
  ASSERT_GE(bytes->size(), head.size());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + head.size()), head);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes->end() - 3, bytes->end()), (std::vector<std::uint8_t>{0x1d, 'V', 0}));

  const nlohmann::json job{{"printer", "p"}, {"kind", "html"}, {"html", "<p>x"}};
  const HtmlDrawer refusing = [](std::string_view, int, int) -> std::expected<std::vector<std::uint8_t>, std::string> {
    return std::unexpected(std::string("The document is taller than 30000 dots, more than a receipt can be."));
  };
  const HtmlDrawer garbling = [](std::string_view, int, int) -> std::expected<std::vector<std::uint8_t>, std::string> {
    return std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
  };
  for (const auto& [drawing, expected] : std::vector<std::pair<HtmlDrawer, std::string>>{
           {refusing, "The document is taller than 30000 dots, more than a receipt can be."},
           {HtmlDrawer{}, "This system cannot draw HTML documents for printing."}}) {
    const auto failed = print_job_call(call("print_job", job), no_resources, drawing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), expected);
  }
  const auto garbled = print_job_call(call("print_job", job), no_resources, garbling);
  ASSERT_FALSE(garbled.has_value());
  EXPECT_TRUE(garbled.error().starts_with("The drawn document could not be read: ")) << garbled.error();
}

}  // namespace
}  // namespace quorvane::printing
