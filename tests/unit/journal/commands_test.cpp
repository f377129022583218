/*
 * Checks the journal's commands as a page would call them, from the payload to the answer or the
 * refusal's exact text. Each test of the commands opens a real journal in a scratch folder and
 * sends its calls through one helper, which hides that appends answer through a callback while the
 * others return directly. Refusals are run from a table against one journal, which must still be
 * empty at the end; the round trip then follows records through append, pending, ack and stats.
 * The last test covers the tray text and the connecting page's script.
 */
#include <gtest/gtest.h>

#include <future>

#include "journal/commands.hpp"
#include "journal/limits.hpp"
#include "journal_service/journal_service.hpp"
#include "shop.hpp"

namespace quorvane::journal {
namespace {

using nlohmann::json;


// The folder is declared before the journal because members are built in order and destroyed in
// reverse: the folder exists when the store opens in it and outlasts the journal.
struct Fixture {
  unit::Scratch folder;
  Journal journal{Store::open(folder.path(), 64ull << 20).value()};

  // Runs a command by name and waits for its answer. A name that matches none of the three tests
  // below runs the stats command, so a misspelt name in a test would not be reported as unknown.
  shell::Answer call(const std::string& name, shell::Payload payload) {
    shell::CommandCall c{name, std::move(payload)};
    if (name == "journal_append") {
      // The callback holds this local promise by reference, so the call has to stay here until the
      // answer is set; get() does that, and would block for good if no answer came.
      std::promise<shell::Answer> answer;
      journal_append_call(journal, shop, c, [&](shell::Answer a) { answer.set_value(std::move(a)); });
      return answer.get_future().get();
    }
    if (name == "journal_pending") return journal_pending_call(journal, shop, c);
    if (name == "journal_ack") return journal_ack_call(journal, shop, c);
    return journal_stats_call(journal, shop);
  }
};

const std::string bad_stream = "The stream name must be 1 to 64 characters of a-z, 0-9, _ and -.";
const std::string bad_limit = "The limit must be a whole number from 1 to 1000.";

// Every refusal answers its own text and keeps nothing.
TEST(JournalCommands, RefusalsEachHaveTheirOwnText) {
  Fixture f;
  // The cases sit on both sides of each rule: 65 characters for a stream, 0 and 1001 for a limit.
  // The record of max_record_bytes - 1 letters gains two quotes as JSON text, which makes it
  // 1048577 bytes, one too many. The payload is either JSON or raw bytes, and bytes are refused at
  // the first key.
  const struct {
    const char* command;
    shell::Payload payload;
    std::string error;
  } cases[] = {
      {"journal_append", json{{"stream", ""}, {"record", 1}}, bad_stream},
      {"journal_append", json{{"stream", std::string(65, 'a')}, {"record", 1}}, bad_stream},
      {"journal_append", json{{"stream", "Sales"}, {"record", 1}}, bad_stream},
      {"journal_append", json{{"stream", "till 1"}, {"record", 1}}, bad_stream},
      {"journal_append", json{{"stream", "caf\u00e9"}, {"record", 1}}, bad_stream},
      {"journal_append", json{{"stream", "a/b"}, {"record", 1}}, bad_stream},
      {"journal_append", json{{"stream", 5}, {"record", 1}},
       "invalid args `stream` for command `journal_append`: invalid type: integer `5`, expected a string"},
      {"journal_append", json{{"record", 1}},
       "invalid args `stream` for command `journal_append`: command journal_append missing required key stream"},
      {"journal_append", json{{"stream", "sales"}},
       "invalid args `record` for command `journal_append`: command journal_append missing required key record"},
      {"journal_append", std::vector<std::uint8_t>{1, 2},
       "invalid args `stream` for command `journal_append`: command journal_append expected a value for key stream "
       "but the IPC call used a bytes payload"},
      {"journal_append", json{{"stream", "sales"}, {"record", std::string(max_record_bytes - 1, 'x')}},
       "The record is too large for the journal (1048577 bytes as JSON text; at most 1048576)."},
      {"journal_pending", json{{"stream", "sales"}, {"limit", 0}}, bad_limit},
      {"journal_pending", json{{"stream", "sales"}, {"limit", 1001}}, bad_limit},
      {"journal_pending", json{{"stream", "sales"}, {"limit", -1}}, bad_limit},
      {"journal_pending", json{{"stream", "sales"}, {"limit", 2.5}}, bad_limit},
      {"journal_pending", json{{"stream", "sales"}, {"limit", "10"}}, bad_limit},
      {"journal_pending", json{{"stream", "BAD"}}, bad_stream},
      {"journal_pending", json{{"stream", "sales"}, {"after_seq", -1}},
       "invalid args `after_seq` for command `journal_pending`: invalid value: integer `-1`, expected a whole number "
       "from 0 up"},
      {"journal_ack", json{{"stream", "sales"}},
       "invalid args `through_seq` for command `journal_ack`: command journal_ack missing required key through_seq"},
      {"journal_ack", json{{"stream", "sales"}, {"through_seq", "3"}},
       "invalid args `through_seq` for command `journal_ack`: invalid value: string \"3\", expected a whole number "
       "from 0 up"},
  };
  for (const auto& c : cases) {
    const auto answer = f.call(c.command, c.payload);
    // This must stop the test, since error() may be read only when the answer holds no value. The
    // answer is dumped only on failure, when there is one.
    ASSERT_FALSE(answer) << c.command << " " << answer->dump();
    EXPECT_EQ(answer.error(), c.error) << c.command;
  }
  // All cases share one journal, so a single record kept by any refused append would show here.
  EXPECT_EQ(f.journal.pending_total(), 0u);
}

TEST(JournalCommands, AppendPendingAckAndStatsRoundTrip) {
  Fixture f;
  const std::string largest(max_record_bytes - 2, 'x');  // exactly 1 MiB as JSON text
  EXPECT_EQ(f.call("journal_append", json{{"stream", "sales"}, {"record", largest}}).value(), json({{"seq", 1}}));
  // Numbers are given per stream: this first record of another stream gets 1 again, and the next
  // one in "sales" gets 2. A null record is a value like any other, unlike a missing one, and 64
  // characters is the longest name allowed.
  EXPECT_EQ(f.call("journal_append", json{{"stream", std::string(64, 'z')}, {"record", nullptr}}).value(),
            json({{"seq", 1}}));
  EXPECT_EQ(f.call("journal_append", json{{"stream", "sales"}, {"record", {{"id", "s-2"}}}}).value(), json({{"seq", 2}}));
  // after_seq is exclusive: 1 leaves out the first record and returns only the second. The limit
  // of 1000 is the highest accepted.
  const auto pending = f.call("journal_pending", json{{"stream", "sales"}, {"after_seq", 1}, {"limit", 1000}}).value();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["record"], json({{"id", "s-2"}}));
  // A null limit is accepted, where "10" and 2.5 are refused, and with no after_seq both records
  // come back.
  EXPECT_EQ(f.call("journal_pending", json{{"stream", "sales"}, {"limit", nullptr}})->size(), 2u);
  // The other stream also holds a record numbered 1, but the ack removes only the one in "sales".
  EXPECT_EQ(f.call("journal_ack", json{{"stream", "sales"}, {"through_seq", 1}}).value(), json({{"removed", 1}}));
  const auto stats = f.call("journal_stats", json::object()).value();
  // The acknowledged 1 MiB record no longer counts towards the bytes.
  EXPECT_EQ(stats["bytes"], 4 + 12);  // null and {"id":"s-2"}
  EXPECT_EQ(stats["streams"].size(), 2u);
}

TEST(JournalService, TellsTheTillHowManySalesWaitWithoutTheirContents) {
  // With nothing waiting the tooltip is the bare name; one sale takes the singular.
  EXPECT_EQ(tray_tooltip("quorvane", 0), "quorvane");
  EXPECT_EQ(tray_tooltip("quorvane", 1), "1 sale waiting to be sent");
  EXPECT_EQ(tray_tooltip("quorvane", 12), "12 sales waiting to be sent");
  // The count goes into the script as the argument of the function call that it ends with.
  EXPECT_NE(connecting_page_script(7).find("})(7);"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::journal
