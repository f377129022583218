#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "program/host_commands.hpp"
#include "recording_backend.hpp"
#include "shell/channel.hpp"
#include "shell/events.hpp"
#include "shell/page_message.hpp"
#include "shell/shell_commands.hpp"

namespace quorvane::shell {
namespace {

using nlohmann::json;
using testing::RecordingBackend;

const std::string app_page = std::string("https://") + QUORVANE_TEST_APP_HOST + ":8443/login";

// One application on the recording backend, with the main window created, and its page channel.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  // The printing names, answered by `handler` on a worker thread (nothing answers the others).
  using Handler = std::function<std::optional<Answer>(const CommandCall&)>;
  void start(Handler handler) {
    record_ = std::make_shared<RecordingBackend::Record>();
    auto context = create_context();
    ASSERT_TRUE(context);
    Builder builder;
    if (handler) {
      std::vector<Command> commands;
      for (const char* name : {"list_printers", "print_raw", "print_pdf"}) {
        commands.push_back({name, "allow-printing", Command::Runs::on_worker, [handler](Invocation& i) -> Answer {
                              auto answer = handler(i.call);
                              return answer ? std::move(*answer) : std::unexpected(not_found_text(i.call.name));
                            }});
      }
      builder.commands(std::move(commands));
    }
    auto app = builder.build(std::move(*context), {}, std::make_unique<RecordingBackend>(record_));
    ASSERT_TRUE(app);
    app_ = std::move(*app);
    app_->run_loop();
  }

  // Builds the application with `commands` alone besides the shell's own.
  void start_with(std::vector<Command> commands) {
    record_ = std::make_shared<RecordingBackend::Record>();
    auto context = create_context();
    ASSERT_TRUE(context);
    Builder builder;
    builder.commands(std::move(commands));
    auto app = builder.build(std::move(*context), {}, std::make_unique<RecordingBackend>(record_));
    ASSERT_TRUE(app);
    app_ = std::move(*app);
    app_->run_loop();
  }

  // Sends one page message and collects what comes back, waiting for answers from workers.
  std::vector<json> send(std::string message, access::Origin origin = access::RemoteOrigin{app_page},
                         std::string window = "main", std::size_t expected = 1) {
    auto replies = std::make_shared<std::vector<std::string>>();
    record_->host->page_message(window, window, origin, std::move(message),
                                [replies](std::string text) { replies->push_back(std::move(text)); });
    record_->drain_until([&] { return replies->size() >= expected; }, std::chrono::milliseconds(expected ? 5000 : 50));
    std::vector<json> out;
    for (const auto& r : *replies) out.push_back(json::parse(r));
    return out;
  }

  json call(std::string_view cmd, json args = json::object(), access::Origin origin = access::RemoteOrigin{app_page},
            std::string window = "main") {
    // As the page API writes it: the id first, then the command name.
    auto replies = send(R"({"id":1,"cmd":)" + json(cmd).dump() + R"(,"args":)" + args.dump() + "}", std::move(origin),
                        std::move(window));
    EXPECT_EQ(replies.size(), 1u) << cmd;
    return replies.empty() ? json() : replies.front();
  }

  static json ok(json value) { return json{{"id", 1}, {"ok", true}, {"value", std::move(value)}}; }
  static json failed(std::string error) { return json{{"id", 1}, {"ok", false}, {"error", std::move(error)}}; }

  std::shared_ptr<RecordingBackend::Record> record_;
  std::optional<App> app_;
};

TEST_F(ChannelTest, TheAppAreaAnswersFromTheConfiguration) {
  EXPECT_EQ(call("plugin:app|version"), ok(QUORVANE_TEST_VERSION));
  EXPECT_EQ(call("plugin:app|name"), ok("quorvane"));
  EXPECT_EQ(call("plugin:app|identifier"), ok("com.quorvane.pos"));
  EXPECT_EQ(call(shell_version_command), ok(QUORVANE_TEST_VERSION));
  EXPECT_EQ(call("plugin:app|version", {}, access::LocalOrigin{}), ok(QUORVANE_TEST_VERSION));
}

TEST_F(ChannelTest, RefusedCallsGetTheRefusalText) {
  struct Case {
    std::string cmd;
    access::Origin origin;
    std::string window;
  };
  const std::string vendor = QUORVANE_TEST_VENDOR_DOMAIN;
  const std::vector<Case> cases{
      {"list_printers", access::RemoteOrigin{"http://" + std::string(QUORVANE_TEST_APP_HOST) + "/login"}, "main"},
      {"list_printers", access::RemoteOrigin{"https://evil.test/login"}, "main"},
      {"plugin:app|version", access::RemoteOrigin{"https://" + vendor + "/"}, "main"},
      {"plugin:app|version", access::RemoteOrigin{app_page}, "other"},
      {"plugin:window|set_title", access::RemoteOrigin{app_page}, "main"},
      {"plugin:window|close", access::LocalOrigin{}, "main"},
      {"plugin:updater|check", access::RemoteOrigin{app_page}, "main"},
      {"foo", access::RemoteOrigin{app_page}, "main"},
      // A call that arrives while the page is being replaced has no address yet.
      {"plugin:app|version", access::RemoteOrigin{""}, "main"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.cmd, json::object(), c.origin, c.window), failed("Command " + c.cmd + " not allowed by ACL"))
        << c.cmd << " in " << c.window;
  }
  EXPECT_EQ(record_->snapshot(), (std::vector<std::string>{"run", "create_window:main:icon"}));
}

// A command that answers later starts on the loop, hears the caller's origin, and its answer
// from a thread of its own reaches the page once.
TEST_F(ChannelTest, ACommandThatAnswersLaterIsAnsweredFromItsOwnThread) {
  auto seen = std::make_shared<std::string>();
  Command later{"journal_append", "allow-journal", Command::Runs::answers_later, {}, {}};
  later.start = [seen](Invocation& i, Respond respond) {
    *seen = i.origin;
    std::thread([respond = std::move(respond), args = std::get<json>(i.call.payload)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      respond(json{{"seq", args.at("n")}});
    }).detach();
  };
  start_with({later});
  EXPECT_EQ(call("journal_append", {{"n", 7}}), ok(json{{"seq", 7}}));
  EXPECT_EQ(*seen, "https://" + std::string(QUORVANE_TEST_APP_HOST) + ":8443");
  EXPECT_EQ(call("journal_append", {{"n", 1}}, access::LocalOrigin{}), failed("Command journal_append not allowed by ACL"));
}

TEST_F(ChannelTest, AdmittedNamesThatNothingHandlesAreNotFound) {
  EXPECT_EQ(call("plugin:menu|new"), failed("Command plugin:menu|new not found"));
  EXPECT_EQ(call("list_printers"), failed("Command list_printers not found"));  // no handler installed
}

TEST_F(ChannelTest, WindowQueriesGoToTheCallingWindow) {
  EXPECT_EQ(call("plugin:window|title"), ok("main"));
  EXPECT_EQ(call("plugin:window|internal_toggle_maximize"), ok(nullptr));
  EXPECT_EQ(record_->snapshot().back(), "toggle_maximize:main");
}

TEST_F(ChannelTest, TheCommandHandlerRunsOffTheLoopAndItsAnswerComesBackOnIt) {
  const auto loop = std::this_thread::get_id();
  auto handler_thread = std::make_shared<std::thread::id>();
  start([handler_thread](const CommandCall& call) -> std::optional<Answer> {
    *handler_thread = std::this_thread::get_id();
    if (call.name == "list_printers") return json::array({"Receipts", "Labels"});
    if (call.name == "print_raw") throw std::runtime_error("spooler gone");
    if (call.name == "print_pdf") {
      const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload);
      if (bytes) return json(std::string(bytes->begin(), bytes->end()));
      return json(call.payload == Payload(json{{"printer", "P"}}));
    }
    return std::nullopt;
  });
  EXPECT_EQ(call("list_printers"), ok(json::array({"Receipts", "Labels"})));
  EXPECT_NE(*handler_thread, loop);
  EXPECT_EQ(call("print_raw"), failed("Command print_raw failed: spooler gone"));
  EXPECT_EQ(call("print_pdf", {{"printer", "P"}}), ok(true));
  EXPECT_EQ(send(R"({"id":1,"cmd":"print_pdf","bytes":"JVBERg=="})"), std::vector<json>{ok("%PDF")});
}

// A call from a document the window no longer shows as it was settles with an error and never runs,
// however much rights its command would need or have.
TEST_F(ChannelTest, CallsOfAnEarlierDocumentAreAnsweredWithAnErrorAndNeverRun) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  start([ran](const CommandCall&) -> std::optional<Answer> {
    ++*ran;
    return Answer(true);
  });
  auto earlier = [&](std::string message, std::size_t expected) {
    auto replies = std::make_shared<std::vector<std::string>>();
    record_->host->earlier_document_message(std::move(message),
                                            [replies](std::string text) { replies->push_back(std::move(text)); });
    record_->drain_until([&] { return replies->size() >= expected; }, std::chrono::milliseconds(50));
    std::vector<json> out;
    for (const auto& r : *replies) out.push_back(json::parse(r));
    return out;
  };
  const json refused = failed(std::string(earlier_document_text));
  EXPECT_EQ(earlier(R"({"id":1,"cmd":"print_raw","bytes":"G3AAGRk="})", 1), std::vector<json>{refused});
  EXPECT_EQ(earlier(R"({"id":1,"cmd":"plugin:app|version"})", 1), std::vector<json>{refused});
  EXPECT_EQ(earlier("{\"id\":1,\"cmd\":\"print_raw\"", 1), std::vector<json>{refused}) << "cut off, id readable";
  EXPECT_TRUE(earlier(R"({"cmd":"print_raw"})", 0).empty()) << "no id: nothing could be answered";
  EXPECT_EQ(*ran, 0);
}

TEST_F(ChannelTest, MalformedMessagesAreAnsweredWhenTheyHaveAnIdAndDroppedOtherwise) {
  for (const char* dropped : {"", "not json", "[1,2]", "null", R"({"cmd":"plugin:app|version"})",
                              R"({"id":"1","cmd":"plugin:app|version"})", R"({"id":1.5,"cmd":"plugin:app|version"})",
                              R"({"cmd":"x","id":1)", "{\"id\":01,", "\xff\xfe"}) {
    EXPECT_TRUE(send(dropped, access::RemoteOrigin{app_page}, "main", 0).empty()) << dropped;
  }
  // A message the host cannot read still settles its call when the page API's leading id is there:
  // a cut-off text, and a lone surrogate escape that JSON.stringify writes for a broken string.
  for (const char* unreadable : {"{\"id\":1,\"cmd\":\"plugin:app|version\"", R"({"id":1,"cmd":"print_raw","args":{"data":"\udc00"}})",
                                 " { \"id\" : 1 , garbage"}) {
    EXPECT_EQ(send(unreadable), std::vector<json>{failed("Invalid command message: it is not valid JSON.")})
        << unreadable;
  }
  // The JSON reader stops at a NUL byte as at the end of the text: a message with one is not JSON,
  // however valid the text before it.
  using namespace std::string_literals;
  EXPECT_EQ(send("{\"id\":1,\"cmd\":\"plugin:app|version\"}\0]]"s),
            std::vector<json>{failed("Invalid command message: it is not valid JSON.")});
  // The reader keeps the last of two equal keys; a message naming its id twice is refused under the
  // id it starts with, whether the rest can be read or not.
  const struct {
    std::string message;
    const char* error;
  } twice[] = {
      {R"({"id":1,"cmd":"plugin:app|version","id":2})", "Invalid command message: it names its id more than once."},
      {"{\"id\":1,\"id\":2,\"cmd\":\"x\"}\0"s, "Invalid command message: it is not valid JSON."},
  };
  for (const auto& c : twice) EXPECT_EQ(send(c.message), std::vector<json>{failed(c.error)}) << c.message;
  EXPECT_EQ(send(R"({"id":1,"cmd":"plugin:app|version","args":{"id":2}})"), std::vector<json>{ok(QUORVANE_TEST_VERSION)});
  EXPECT_EQ(send(R"({"id":1})"), std::vector<json>{failed("Invalid command message: the command name is not a string.")});
  EXPECT_EQ(send(R"({"id":1,"cmd":["list_printers"]})"),
            std::vector<json>{failed("Invalid command message: the command name is not a string.")});
  for (const char* bytes : {R"("JVBERg=")", R"("JVBER===")", R"("J VBERg==")", R"(5)", R"("JVBERh==")"}) {
    EXPECT_EQ(send(std::string(R"({"id":1,"cmd":"print_pdf","bytes":)") + bytes + "}"),
              std::vector<json>{failed("Invalid command message: the bytes payload is not Base64.")})
        << bytes;
  }
}

TEST_F(ChannelTest, HostileMessagesAreBoundedAndRefusedPagesLearnOnlyTheRefusal) {
  const access::Origin evil = access::RemoteOrigin{"https://evil.test/"};
  // Some 280 KB nested 140,000 deep: answered from its leading id, never built into a tree.
  const std::string deep = R"({"id":1,"cmd":"list_printers","args":)" + std::string(140000, '[') +
                           std::string(140000, ']') + "}";
  EXPECT_EQ(send(deep), std::vector<json>{failed("Invalid command message: it is nested more than 64 levels deep.")});
  std::string nested_64 = "0";
  for (int i = 0; i < 63; ++i) nested_64 = "[" + nested_64 + "]";
  EXPECT_EQ(call("plugin:app|name", nested_64), ok("quorvane"));

  std::string huge = R"({"id":1,"cmd":"print_raw","args":{"printer":"P","data":")";
  huge.append(max_message_bytes, 'x');
  huge += "\"}}";
  EXPECT_EQ(send(huge), std::vector<json>{failed("Invalid command message: it is larger than 64 MiB.")});

  // A refused page gets the refusal whatever its payload holds, a broken bytes payload included.
  EXPECT_EQ(send(R"({"id":1,"cmd":"print_pdf","bytes":"not base64"})", evil),
            std::vector<json>{failed("Command print_pdf not allowed by ACL")});
  // A page that may call nothing is refused from the leading id and name alone: what follows them is
  // never read, be it too deep, too large or not JSON at all. A message whose id and name do not lead
  // was not written by the page API and is dropped.
  const std::string after_name[] = {R"(,"args":)" + std::string(140000, '[') + std::string(140000, ']') + "}",
                                    R"(,"args":{"data":")" + std::string(max_message_bytes, 'x') + R"("}})",
                                    R"(,"args":{"id":2,)", "}", R"(,"id":2})"};
  for (const auto& rest : after_name) {
    EXPECT_EQ(send(R"( { "id" : 1 , "cmd" : "print_\u0072aw" )" + rest, evil),
              std::vector<json>{failed("Command print_raw not allowed by ACL")})
        << rest.substr(0, 40);
  }
  for (const char* dropped : {R"({"cmd":"print_raw","id":1})", R"({"id":1,"args":{},"cmd":"print_raw"})",
                              R"({"id":1,"cmd":print_raw})", R"({"id":1,"cmd":"print_raw")", R"({"id":1,"cmd":"print_raw"x})"}) {
    EXPECT_TRUE(send(dropped, evil, "main", 0).empty()) << dropped;
  }
}

// A tree costs far more than its text, so a message of many small values is refused, as a whole,
// once reading it would cost more than a few times its size; one large string, the way bulk data
// travels, is read up to the size cap, and so is a message of ordinary values.
TEST_F(ChannelTest, AMessageOfManySmallValuesIsRefusedButBulkDataInOneStringIsRead) {
  start([](const CommandCall& call) -> std::optional<Answer> {
    const auto& args = std::get<json>(call.payload);
    return json(args.is_object() && args.contains("data") ? args["data"].get_ref<const std::string&>().size()
                                                          : args.size());
  });
  const auto message = [](std::string_view cmd, std::string_view args) {
    std::string text = R"({"id":1,"cmd":")" + std::string(cmd) + R"(","args":)";
    text.reserve(text.size() + args.size() + 1);
    return text.append(args) + "}";
  };
  const auto repeated = [](std::string_view open, std::string_view element, std::size_t count, std::string_view close) {
    std::string out(open);
    out.reserve(open.size() + count * (element.size() + 1) + close.size());
    for (std::size_t i = 0; i < count; ++i) (out += i ? "," : "") += element;
    return out += close;
  };
  std::string members = "{";
  for (int i = 0; i < 130'000; ++i) members += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  members += "}";
  const std::string too_many = "Invalid command message: it holds too many values for its size.";
  const struct {
    const char* what;
    std::string args;
    std::optional<json> answer;  // nothing: refused as too many values
  } cases[] = {
      {"a MiB of empty objects", repeated("[", "{}", 350'000, "]"), std::nullopt},
      {"a MiB of empty strings", repeated("[", R"("")", 350'000, "]"), std::nullopt},
      {"a MiB of zeros", repeated("[", "0", 520'000, "]"), std::nullopt},
      {"a MiB of members", members, std::nullopt},
      {"a cart of 2,000 lines", repeated("[", R"({"sku":"4006381333931","name":"Espresso","qty":2,"price":2.4})", 2000, "]"),
       json(2000)},
      {"a label up to the size cap in one member",
       R"({"printer":"P","data":")" + std::string(max_message_bytes - 64, 'Q') + R"("})", json(max_message_bytes - 64)},
  };
  for (const auto& c : cases) {
    const auto replies = send(message("print_raw", c.args));
    EXPECT_EQ(replies, std::vector<json>{c.answer ? ok(*c.answer) : failed(too_many)}) << c.what;
  }
}

TEST(PageMessage, NestingIsCountedOutsideStringsOnly) {
  struct Case {
    const char* text;
    std::size_t limit;
    bool deeper;
  };
  for (const auto& c : std::vector<Case>{{"[[[]]]", 3, false},
                                         {"[[[[]]]]", 3, true},
                                         {R"(["[[[[", "\"[[[["])", 1, false},
                                         {R"({"a":{"b":[{}]}})", 4, false},
                                         {R"({"a":{"b":[{}]}})", 3, true},
                                         {"]]]][[", 1, true},
                                         {R"("\\"[[)", 1, true}}) {
    EXPECT_EQ(nested_deeper_than(c.text, c.limit), c.deeper) << c.text;
  }
}

TEST_F(ChannelTest, AFailedPrintIsLoggedWithThePrinterAndTheTextButNeverTheContent) {
  record_ = std::make_shared<RecordingBackend::Record>();
  auto context = create_context();
  ASSERT_TRUE(context);
  Builder builder;
  builder.commands(host_commands());
  auto app = builder.build(std::move(*context), {}, std::make_unique<RecordingBackend>(record_));
  ASSERT_TRUE(app);
  app_ = std::move(*app);
  app_->run_loop();

  const auto folder = std::filesystem::temp_directory_path() / "quorvane-channel-log-test";
  std::filesystem::remove_all(folder);
  log::open(folder);
  EXPECT_EQ(call("print_raw", {{"printer", " "}, {"data", "SECRET RECEIPT 4111"}}), failed("No printer selected."));
  EXPECT_EQ(call("print_pdf", {{"printer", "Labels"}, {"base64", "SECRETLABEL!"}}), failed("Invalid PDF data."));
  log::close();
  std::stringstream text;
  text << std::ifstream(folder / "quorvane.log").rdbuf();
  std::filesystem::remove_all(folder);
  EXPECT_NE(text.str().find(R"(WARN  command: print_raw (printer " ") failed: No printer selected.)"), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find(R"(WARN  command: print_pdf (printer "Labels") failed: Invalid PDF data.)"), std::string::npos)
      << text.str();
  EXPECT_EQ(text.str().find("SECRET"), std::string::npos) << text.str();
}

TEST_F(ChannelTest, AFloodGetsExactlyOneAnswerPerCall) {
  std::atomic<int> handled = 0;
  start([&handled](const CommandCall& call) -> std::optional<Answer> {
    ++handled;
    if (call.name == "print_raw") std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return call.name == "list_printers" ? std::optional<Answer>(json::array()) : std::nullopt;
  });
  std::map<std::int64_t, int> answers;
  int expected = 0;
  for (int i = 0; i < 600; ++i) {
    std::string message;
    switch (i % 6) {
      case 0: message = json{{"id", i}, {"cmd", "list_printers"}, {"args", json::object()}}.dump(); break;
      case 1: message = json{{"id", i}, {"cmd", "print_raw"}, {"args", {{"printer", "x"}}}}.dump(); break;
      case 2: message = json{{"id", i}, {"cmd", "plugin:app|name"}}.dump(); break;
      case 3: message = json{{"id", i}, {"cmd", "nope"}}.dump(); break;
      case 4: message = json{{"id", i}, {"cmd", 3}}.dump(); break;
      case 5: message = "{\"id\":" + std::to_string(i) + ",garbage"; break;
    }
    ++expected;
    record_->host->page_message("main", "main", access::RemoteOrigin{app_page}, message, [&answers](std::string text) {
      ++answers[json::parse(text).at("id").get<std::int64_t>()];
    });
  }
  ASSERT_TRUE(record_->drain_until([&] { return static_cast<int>(answers.size()) >= expected; }));
  record_->drain_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(static_cast<int>(answers.size()), expected);
  for (const auto& [id, count] : answers) EXPECT_EQ(count, 1) << id;
  EXPECT_EQ(handled.load(), 200);
}

TEST_F(ChannelTest, EventsReachTheListeningPagesUntilTheyUnlistenOrNavigate) {
  auto delivered = [this] {
    std::lock_guard lock(record_->mutex);
    auto out = record_->delivered;
    record_->delivered.clear();
    return out;
  };
  EXPECT_EQ(call("plugin:event|listen", {{"event", "order:paid"}, {"listener", 7}}), ok(7));
  EXPECT_EQ(call("plugin:event|emit", {{"event", "order:paid"}, {"payload", {{"total", 12}}}}), ok(nullptr));
  EXPECT_EQ(delivered(),
            std::vector<std::string>{R"(main {"event":"order:paid","listener":7,"payload":{"total":12}})"});

  EXPECT_EQ(call("plugin:event|emit_to", {{"target", "other"}, {"event", "order:paid"}, {"payload", 1}}), ok(nullptr));
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(call("plugin:event|emit_to", {{"target", {{"label", "main"}}}, {"event", "order:paid"}, {"payload", 2}}),
            ok(nullptr));
  EXPECT_EQ(delivered(), std::vector<std::string>{R"(main {"event":"order:paid","listener":7,"payload":2})"});

  app_->emit("order:paid", "from the host");
  record_->drain_until([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(delivered(), std::vector<std::string>{R"(main {"event":"order:paid","listener":7,"payload":"from the host"})"});

  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "order:paid"}, {"listener", 7}}), ok(nullptr));
  call("plugin:event|emit", {{"event", "order:paid"}});
  EXPECT_TRUE(delivered().empty());

  call("plugin:event|listen", {{"event", "order:paid"}, {"listener", 8}});
  record_->host->engine_event("main", engine::Replaced{});
  call("plugin:event|emit", {{"event", "order:paid"}});
  EXPECT_TRUE(delivered().empty());

  for (const json& bad : {json{{"event", ""}, {"listener", 1}}, json{{"event", "a b"}, {"listener", 1}},
                          json{{"event", "x"}}, json{{"event", "x"}, {"listener", "1"}}}) {
    EXPECT_FALSE(call("plugin:event|listen", bad).at("ok").get<bool>()) << bad.dump();
  }
}

TEST_F(ChannelTest, AnEventsProducerRunsOnlyWhileAPageListens) {
  std::vector<bool> switched;
  app_->events().set_producer_switch("printers-changed", [&switched](bool listening) { switched.push_back(listening); });
  EXPECT_TRUE(switched.empty());
  call("plugin:event|listen", {{"event", "printers-changed"}, {"listener", 1}});
  call("plugin:event|listen", {{"event", "printers-changed"}, {"listener", 2}});
  call("plugin:event|listen", {{"event", "order:paid"}, {"listener", 3}});
  EXPECT_EQ(switched, std::vector<bool>{true});
  call("plugin:event|unlisten", {{"event", "printers-changed"}, {"listener", 1}});
  EXPECT_EQ(switched, std::vector<bool>{true});
  call("plugin:event|unlisten", {{"event", "printers-changed"}, {"listener", 2}});
  EXPECT_EQ(switched, (std::vector<bool>{true, false}));
  // A page outside the vendor's origins cannot listen, so it starts nothing.
  call("plugin:event|listen", {{"event", "printers-changed"}, {"listener", 4}}, access::RemoteOrigin{"https://elsewhere.example/"});
  EXPECT_EQ(switched, (std::vector<bool>{true, false}));
  call("plugin:event|listen", {{"event", "printers-changed"}, {"listener", 5}});
  record_->host->engine_event("main", engine::Replaced{});
  EXPECT_EQ(switched, (std::vector<bool>{true, false, true, false}));
}

TEST(Base64, StrictStandardAlphabetWithPadding) {
  EXPECT_EQ(decode_base64(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(decode_base64("Zg=="), (std::vector<std::uint8_t>{'f'}));
  EXPECT_EQ(decode_base64("Zm8="), (std::vector<std::uint8_t>{'f', 'o'}));
  EXPECT_EQ(decode_base64("Zm9v+/8="), (std::vector<std::uint8_t>{'f', 'o', 'o', 0xfb, 0xff}));
  for (const char* bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "=Zg=", "Zg==Zg==", "Zm9v-_8=", "Zm9v\n"}) {
    EXPECT_FALSE(decode_base64(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvane::shell

namespace quorvane::shell {
namespace {

TEST(LocalOrigin, EveryPathAnswersTheConnectingPageAsHtml) {
  auto record = std::make_shared<testing::RecordingBackend::Record>();
  auto context = create_context();
  ASSERT_TRUE(context);
  auto app = Builder().build(std::move(*context), {}, std::make_unique<testing::RecordingBackend>(record));
  ASSERT_TRUE(app);
  app->run_loop();
  for (const char* path : {"/", "", "/index.html", "/orders/today", "/logo.png"}) {
    const auto response = record->host->local_request(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->mime_type, "text/html") << path;
    EXPECT_NE(response->body.find("<title>quorvane</title>"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace quorvane::shell
