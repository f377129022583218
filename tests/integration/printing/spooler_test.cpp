// The commands against a real print server: the private CUPS started by scripts/cups-standin.sh,
// reached directly on Linux and through Wine's spooler by the Windows build. Its capture queues
// save every job they receive as DIR/jobs/QUEUE/job-N.bin.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "printing/commands.hpp"
#include "printing_support.hpp"

#ifndef _WIN32
#include <cups/cups.h>
#endif

namespace quorvane::printing {
namespace {

using namespace test_support;

shell::Answer run(std::string name, nlohmann::json arguments) { return run_call({std::move(name), std::move(arguments)}); }

TEST(ListPrintersCups, ListsTheQueuesIncludingANameOutsideTheBmp) {
  const auto answer = run("list_printers", nlohmann::json::object());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(answer->is_array());
  const auto names = answer->get<std::vector<std::string>>();
#ifdef _WIN32
  // Wine's spooler may know other printers of its prefix; ours must all be there.
  for (const auto& queue : {receipt_queue, label_queue, wide_queue, closed_queue})
    EXPECT_NE(std::find(names.begin(), names.end(), queue), names.end()) << queue;
#else
  // CUPS's own order, which is by name, case-insensitively, byte by byte.
  EXPECT_EQ(names, (std::vector<std::string>{wide_queue, closed_queue, label_queue, receipt_queue}));
#endif
  // Whatever arrives with the call is ignored.
  EXPECT_EQ(run("list_printers", nlohmann::json{{"printer", 5}, {"x", nullptr}}), answer);
  EXPECT_EQ(run("list_printers", nlohmann::json::array({1, 2})), answer);
  EXPECT_EQ(run_call({"list_printers", std::vector<std::uint8_t>{1, 2}}), answer);
}

TEST(PrintRawCups, DeliversExactlyTheUtf8BytesOfTheData) {
  struct Case {
    std::string queue;
    std::string data;
    std::string bytes;
  };
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += '\x7f';
  const std::vector<Case> cases{
      {receipt_queue, "caf\u00e9\n", "caf\xC3\xA9\n"},
      {receipt_queue, "\x1b@Receipt\n" + controls + std::string("\x1dV\x00", 3),
       "\x1b@Receipt\n" + controls + std::string("\x1dV\x00", 3)},
      {receipt_queue, "\u20ac \U0001F9FE", "\xE2\x82\xAC \xF0\x9F\xA7\xBE"},
      {wide_queue, "to the queue outside the BMP\n", "to the queue outside the BMP\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queue + ": " + c.data);
    const std::size_t before = job_count(c.queue);
    const auto answer = run("print_raw", nlohmann::json{{"printer", c.queue}, {"data", c.data}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, nlohmann::json(nullptr));
    EXPECT_EQ(wait_for_job(c.queue, before + 1), c.bytes);
  }
}

#ifdef _WIN32
TEST(PrintRawCups, EmptyDataIsHandedToTheSpooler) {
  // Wine's spooler takes the empty job; CUPS then drops it, so nothing reaches the printer.
  const auto answer = run("print_raw", nlohmann::json{{"printer", receipt_queue}, {"data", ""}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, nlohmann::json(nullptr));
}
#else
TEST(PrintRawCups, EmptyDataIsRefusedByCupsAndLeavesNoJob) {
  // CUPS refuses a document of no bytes; the job made for it is cancelled, not left waiting.
  const auto answer = run("print_raw", nlohmann::json{{"printer", receipt_queue}, {"data", ""}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Could not send data to the printer.");
  cups_job_t* jobs = nullptr;
  const int active = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, receipt_queue.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
  cupsFreeJobs(active, jobs);
  EXPECT_EQ(active, 0);
}
#endif

TEST(PrintRawCups, OneMebibyteArrivesWhole) {
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(' ' + i % 95);
  const std::size_t before = job_count(receipt_queue);
  const auto answer = run("print_raw", nlohmann::json{{"printer", receipt_queue}, {"data", data}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(wait_for_job(receipt_queue, before + 1) == data);
}

TEST(PrintRawCups, UnknownPrinterIsQuotedAsSent) {
  for (const std::string& printer : {receipt_queue + " ", std::string("no-such-printer"), " " + receipt_queue}) {
    SCOPED_TRACE(printer);
    const auto answer = run("print_raw", nlohmann::json{{"printer", printer}, {"data", "x"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Could not open printer \"" + printer + "\".");
  }
}

TEST(PrintRawCups, RejectingQueueRefusesTheDocument) {
  const auto answer = run("print_raw", nlohmann::json{{"printer", closed_queue}, {"data", "x"}});
#ifdef _WIN32
  // Wine's spooler starts every document locally and hands the finished job to CUPS without
  // reporting CUPS's refusal, so the job counts as handed on; it must still not be printed.
  ASSERT_TRUE(answer.has_value()) << answer.error();
#else
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Printer rejected the job (StartDocPrinter).");
#endif
  // A job for the receipt queue arrives after the refused one would have.
  const std::size_t before = job_count(receipt_queue);
  ASSERT_TRUE(run("print_raw", nlohmann::json{{"printer", receipt_queue}, {"data", "after"}}).has_value());
  EXPECT_EQ(wait_for_job(receipt_queue, before + 1), "after");
  EXPECT_EQ(job_count(closed_queue), 0u);
}

#ifndef _WIN32
TEST(PrintPdfCups, InvalidLabelsTouchNothingAndAValidOneArrivesWhole) {
  const std::string good = base64(small_pdf);
  ASSERT_EQ(good.size() % 4, 0u);
  const std::size_t before = job_count(label_queue);
  struct Case {
    std::string printer, base64, expected;
  };
  const std::vector<Case> refused{
      {" \u3000", "not base64", "No printer selected."},
      {label_queue, good.substr(0, good.size() - 1), "Invalid PDF data."},                  // padding missing
      {label_queue, "QR==", "Invalid PDF data."},                                           // unused bits set
      {label_queue, good.substr(0, 8) + "\n" + good.substr(8), "Invalid PDF data."},        // line break inside
      {label_queue, "JVBERi0x-_==", "Invalid PDF data."},                                   // URL-safe alphabet
      {"no-such-printer", good, "Could not open printer \"no-such-printer\"."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.base64);
    const auto answer = run("print_pdf", nlohmann::json{{"printer", c.printer}, {"base64", c.base64}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.expected);
  }
  // Leading blank and trailing line break are trimmed; the next job to arrive is this one, so
  // none of the refused calls made a job.
  const auto answer = run("print_pdf", nlohmann::json{{"printer", label_queue}, {"base64", " " + good + "\r\n"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, nlohmann::json(nullptr));
  EXPECT_EQ(wait_for_job(label_queue, before + 1), small_pdf);
}

TEST(PrintPdfCups, RejectingQueueRefusesTheLabel) {
  const auto answer = run("print_pdf", nlohmann::json{{"printer", closed_queue}, {"base64", base64(small_pdf)}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Printer rejected the job (StartDocPrinter).");
}

TEST(PrintRawCups, NoServerMeansNoListAndNoPrinter) {
  // A scheduler that is not there: nothing to list or open, and a clear answer rather than an
  // empty list that looks like a machine without printers.
  setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
  const auto list = run("list_printers", nlohmann::json::object());
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "Could not list printers.");
  const auto raw = run("print_raw", nlohmann::json{{"printer", receipt_queue}, {"data", "x"}});
  ASSERT_FALSE(raw.has_value());
  EXPECT_EQ(raw.error(), "Could not open printer \"quorvane-receipt\".");
}
#endif

}  // namespace
}  // namespace quorvane::printing
