// The spooler conversation against a scripted spooler: what a real one will not do on demand
// (a list that grows between the two queries, a refused document, a failed or short write) and
// the clean-up calls of every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <expected>
#include <set>

#include "printing/winspool.hpp"

namespace quorvane::printing {
namespace {

// Stands in for the spooler: the public fields set before a call choose how each step answers, and
// the others record what the code under test asked for. The listing calls are counted apart from
// `calls`, which holds only the printing conversation in order.
class ScriptedSpooler final : public Winspool {
 public:
  // Listing.
  std::vector<const char16_t*> printers;
  // Adds a printer at the second listing call, so the buffer sized by the first one is one record
  // too small.
  bool grow_before_fetch = false;
  int enum_calls = 0;
  std::vector<std::uint32_t> enum_sizes;

  // Printing.
  bool open_ok = true;
  // The job number handed out when a document starts; 0 means the document is refused.
  std::uint32_t start_doc_result = 7;
  bool write_ok = true;
  // The most bytes one write accepts. The default sets no limit, 0 makes a write that reports
  // success but takes nothing.
  std::uint32_t write_takes = UINT32_MAX;
  std::vector<std::string> calls;
  std::u16string opened_name;
  std::u16string document_name, datatype;
  bool output_file_null = false;
  std::uint32_t doc_level = 0;
  std::string written_bytes;
  std::uint32_t offered = 0;
  // An arbitrary non-null value that is compared but never dereferenced.
  Handle const handle = reinterpret_cast<Handle>(0x5150);
  bool handle_mismatch = false;

  // Follows the two-step protocol of the real call: without a large enough buffer it reports the
  // size needed and returns false. That also happens for an empty list asked with no buffer, where
  // the size needed is 0.
  bool enum_printers(std::uint32_t flags, const char16_t* name, std::uint32_t level, std::uint8_t* buffer,
                     std::uint32_t size, std::uint32_t* needed, std::uint32_t* returned) override {
    ++enum_calls;
    enum_sizes.push_back(size);
    EXPECT_EQ(flags, 6u);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(level, 4u);
    // Has to come before the size is worked out, so that this same call already finds the buffer
    // too small.
    if (grow_before_fetch && enum_calls == 2) printers.push_back(u"added meanwhile");
    // Counts the records alone. The names stay where the test keeps them and the records only
    // point to them, so the printers' strings must outlive the listing.
    const std::uint32_t required = static_cast<std::uint32_t>(printers.size() * sizeof(PrinterInfo4));
    *needed = required;
    if (buffer == nullptr || size < required) {
      *returned = 0;
      return false;
    }
    for (std::size_t i = 0; i < printers.size(); ++i) {
      const PrinterInfo4 record{const_cast<char16_t*>(printers[i]), nullptr, 0};
      // Copied bytewise because the buffer is plain bytes, with no PrinterInfo4 objects in it to
      // assign to.
      std::memcpy(buffer + i * sizeof record, &record, sizeof record);
    }
    *returned = static_cast<std::uint32_t>(printers.size());
    return true;
  }
  // Logs itself instead of going through record, as there is no handle to compare yet. The caller
  // must pass a null handle in, and a failed open leaves it null.
  bool open_printer(const char16_t* name, Handle* printer, void* defaults) override {
    calls.push_back("OpenPrinter");
    EXPECT_EQ(*printer, nullptr);
    EXPECT_EQ(defaults, nullptr);
    opened_name = name;
    if (!open_ok) return false;
    *printer = handle;
    return true;
  }
  // Copies the strings out of the structure, as the caller's pointers need not outlive the call.
  // The outcome comes from start_doc_result alone; the `failing` set is not consulted here.
  std::uint32_t start_doc_printer(Handle printer, std::uint32_t level, const DocInfo1* info) override {
    check(printer);
    calls.push_back("StartDocPrinter");
    doc_level = level;
    document_name = info->document_name;
    datatype = info->datatype;
    output_file_null = info->output_file == nullptr;
    return start_doc_result;
  }
  bool start_page_printer(Handle printer) override { return record("StartPagePrinter", printer); }
  bool write_printer(Handle printer, const void* data, std::uint32_t size, std::uint32_t* written) override {
    // Only the log entry and the handle check matter here, as the answer is dropped. A write is
    // made to fail through write_ok or writes_that_succeed, not through `failing`.
    record("WritePrinter", printer);
    // The count must be reset before each write, or a value left from the previous one could pass
    // for progress.
    EXPECT_EQ(*written, 0u);
    offered = size;
    *written = std::min(size, write_takes);
    // Bytes are kept even when the write then reports failure, so written_bytes shows what was
    // taken and not what was acknowledged.
    written_bytes.append(static_cast<const char*>(data), *written);
    // The countdown runs only while write_ok is true. Starting at 1, the first write succeeds and
    // leaves 0, and the second one fails.
    return write_ok && writes_that_succeed-- > 0;
  }
  bool end_page_printer(Handle printer) override { return record("EndPagePrinter", printer); }
  bool end_doc_printer(Handle printer) override { return record("EndDocPrinter", printer); }
  bool close_printer(Handle printer) override { return record("ClosePrinter", printer); }
  bool cancel_job(Handle printer, std::uint32_t job) override {
    cancelled_job = job;
    return record("CancelJob", printer);
  }
  // Stays 0 until a job is cancelled, which no started job's number can equal because 0 means
  // refusal.
  std::uint32_t cancelled_job = 0;
  int writes_that_succeed = INT32_MAX;

 private:
  // Sticky: one call with a wrong handle marks the whole conversation, so a test can check the
  // flag once at the end.
  void check(Handle printer) { handle_mismatch |= printer != handle; }
  // Logs the step before deciding its outcome, so a step that fails still appears in `calls`.
  bool record(const char* call, Handle printer) {
    check(printer);
    calls.push_back(call);
    return !failing.contains(call);
  }

 public:
  std::set<std::string> failing;  // the steps that fail
};

using Calls = std::vector<std::string>;

// A spooler that lists the printers the job tests print to.
ScriptedSpooler listing_receipts() {
  ScriptedSpooler spooler;
  // The first three names differ in spaces as well as text, so a lookup that trimmed or loosely
  // matched names would show up as a wrong printer opened.
  spooler.printers = {u"Receipt", u"Receipt ", u" Receipt \U0001F9FE ", u"\\\\server\\Receipt"};
  return spooler;
}

TEST(WinspoolListing, NamesInTheSpoolersOrder) {
  ScriptedSpooler spooler;
  // Built unit by unit to hold a high surrogate with no low one after it, and so it needs its own
  // terminator. Only the broken unit becomes U+FFFD; the 'b' behind it survives.
  const char16_t lone_surrogate[] = {u'a', 0xD800, u'b', 0};
  // The list is passed on as it stands: the duplicate stays, a null name becomes an empty string
  // instead of being skipped, and padding is not trimmed.
  spooler.printers = {u"Receipt", nullptr, u"Label \U0001F9FE", u"Receipt", lone_surrogate, u" padded "};
  const auto names = list_printers(spooler);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"Receipt", "", "Label \U0001F9FE", "Receipt", "a\uFFFDb", " padded "}));
  // One size query with no buffer, then one fetch into a buffer of exactly the reported size.
  EXPECT_EQ(spooler.enum_sizes, (std::vector<std::uint32_t>{0, 6 * sizeof(PrinterInfo4)}));
}

// The size query returns false here, yet the result is an empty list and not an error: a needed
// size of 0 is what tells the two apart.
TEST(WinspoolListing, NoPrintersMeansNoFetch) {
  ScriptedSpooler spooler;
  const auto names = list_printers(spooler);
  ASSERT_TRUE(names.has_value());
  EXPECT_TRUE(names->empty());
  EXPECT_EQ(spooler.enum_calls, 1);
}

// The first call asks room for one record, the second needs two and fails. Exactly two calls show
// that the failure is reported instead of a new round being started.
TEST(WinspoolListing, ListThatGrowsBetweenTheQueriesFailsWithoutRetry) {
  ScriptedSpooler spooler;
  spooler.printers = {u"Receipt"};
  spooler.grow_before_fetch = true;
  const auto names = list_printers(spooler);
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error(), "Could not list printers.");
  EXPECT_EQ(spooler.enum_calls, 2);
}

TEST(WinspoolRawJob, SuccessSendsOneRawDocumentAndCleansUp) {
  ScriptedSpooler spooler = listing_receipts();
  const std::string data = "\x1b@caf\xc3\xa9\n\x1dV\x00";
  ASSERT_TRUE(print_raw(spooler, " Receipt \U0001F9FE ", data).has_value());
  EXPECT_EQ(spooler.calls, (Calls{"OpenPrinter", "StartDocPrinter", "StartPagePrinter", "WritePrinter",
                                  "EndPagePrinter", "EndDocPrinter", "ClosePrinter"}));
  EXPECT_FALSE(spooler.handle_mismatch);
  // The name reaches the spooler with its outer spaces intact, and the character beyond U+FFFF
  // arrives as a UTF-16 surrogate pair.
  EXPECT_EQ(spooler.opened_name, u" Receipt \U0001F9FE ");
  EXPECT_EQ(spooler.doc_level, 1u);
  EXPECT_EQ(spooler.document_name, u"quorvane receipt");
  EXPECT_EQ(spooler.datatype, u"RAW");
  EXPECT_TRUE(spooler.output_file_null);
  EXPECT_EQ(spooler.written_bytes, data);
}

TEST(WinspoolRawJob, FailuresAndTheirCleanUp) {
  struct Case {
    const char* what;
    bool open_ok;
    std::uint32_t start_doc;
    bool write_ok;
    const char* expected;  // nullptr: success
    Calls calls;
  };
  // Clean-up undoes only what was reached: nothing after a failed open, just the close after a
  // refused document. After a failed write the job is cancelled first, and the page and document
  // are still ended before the printer is closed.
  const std::vector<Case> cases{
      {"open fails", false, 7, true, "Could not open printer \"Receipt \".", {"OpenPrinter"}},
      {"document refused", true, 0, true, "Printer rejected the job (StartDocPrinter).",
       {"OpenPrinter", "StartDocPrinter", "ClosePrinter"}},
      {"write fails", true, 7, false, "Could not send data to the printer.",
       {"OpenPrinter", "StartDocPrinter", "StartPagePrinter", "WritePrinter", "CancelJob", "EndPagePrinter",
        "EndDocPrinter", "ClosePrinter"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSpooler spooler = listing_receipts();
    spooler.open_ok = c.open_ok;
    spooler.start_doc_result = c.start_doc;
    spooler.write_ok = c.write_ok;
    const auto result = print_raw(spooler, "Receipt ", "hello");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(spooler.calls, c.calls);
    EXPECT_FALSE(spooler.handle_mismatch);
  }
}

TEST(WinspoolJobs, ShortWritesAreContinuedUntilEveryByteIsWritten) {
  ScriptedSpooler raw = listing_receipts();
  // Two bytes per write split "hello" into 2, 2 and 1, hence the three WritePrinter calls expected
  // below.
  raw.write_takes = 2;
  ASSERT_TRUE(print_raw(raw, "Receipt", "hello").has_value());
  EXPECT_EQ(raw.written_bytes, "hello");
  EXPECT_EQ(raw.calls, (Calls{"OpenPrinter", "StartDocPrinter", "StartPagePrinter", "WritePrinter", "WritePrinter",
                              "WritePrinter", "EndPagePrinter", "EndDocPrinter", "ClosePrinter"}));

  ScriptedSpooler job = listing_receipts();
  job.write_takes = 3;
  ASSERT_TRUE(send_raw_document(job, "Receipt", "hello", "quorvane receipt", 2).has_value());
  EXPECT_EQ(job.written_bytes, "hellohello");
  // Each copy of five bytes takes two writes, 3 and then 2, so two copies take four.
  EXPECT_EQ(std::ranges::count(job.calls, "WritePrinter"), 4);
}

// A step the spooler fails after the document started: the job is deleted, the document ended and
// the page answered with the failure, by both the raw command and the print job.
TEST(WinspoolJobs, AFailedStepDeletesTheJobAndIsAnswered) {
  struct Case {
    const char* what;
    const char* failing;       // a step that fails, or nullptr
    std::uint32_t write_takes;  // bytes per write
    const char* expected;
    Calls after_start;  // the calls after StartDocPrinter, ClosePrinter left out
  };
  // A page that never started is not ended, and a refused end call is not repeated. A write that
  // succeeds with 0 bytes taken counts as a failure, since continuing it would never finish.
  // CancelJob directly follows the failed step in each row, even when that step was the document's
  // end.
  const std::vector<Case> cases{
      {"page refused", "StartPagePrinter", UINT32_MAX, "Printer rejected the job (StartPagePrinter).",
       {"StartPagePrinter", "CancelJob", "EndDocPrinter"}},
      {"write that takes nothing", nullptr, 0, "Could not send data to the printer.",
       {"StartPagePrinter", "WritePrinter", "CancelJob", "EndPagePrinter", "EndDocPrinter"}},
      {"page end refused", "EndPagePrinter", UINT32_MAX, "Printer rejected the job (EndPagePrinter).",
       {"StartPagePrinter", "WritePrinter", "EndPagePrinter", "CancelJob", "EndDocPrinter"}},
      {"document end refused", "EndDocPrinter", UINT32_MAX, "Printer rejected the job (EndDocPrinter).",
       {"StartPagePrinter", "WritePrinter", "EndPagePrinter", "EndDocPrinter", "CancelJob"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Calls calls{"OpenPrinter", "StartDocPrinter"};
    calls.insert(calls.end(), c.after_start.begin(), c.after_start.end());
    // The close comes last on every path, whichever step failed.
    calls.push_back("ClosePrinter");
    for (const bool raw : {true, false}) {
      ScriptedSpooler spooler = listing_receipts();
      if (c.failing) spooler.failing.insert(c.failing);
      spooler.write_takes = c.write_takes;
      // Brings two result types together: print_raw returns no value, send_raw_document a job
      // number. If print_raw were to succeed unexpectedly, this 0 would stay as a value and the
      // assertion below would fail.
      std::expected<std::uint32_t, std::string> result = 0u;
      // On the print-job pass the default-constructed expected<void> counts as success, so control
      // falls through to the branch that calls send_raw_document.
      if (const auto printed = raw ? print_raw(spooler, "Receipt", "hello") : std::expected<void, std::string>{};
          !printed) {
        result = std::unexpected(printed.error());
      } else if (!raw) {
        result = send_raw_document(spooler, "Receipt", "hello", "quorvane receipt", 1);
      }
      ASSERT_FALSE(result.has_value()) << raw;
      EXPECT_EQ(result.error(), c.expected) << raw;
      EXPECT_EQ(spooler.calls, calls) << raw;
      // 7 is the number StartDocPrinter gave out, so the job cancelled is the one just started.
      EXPECT_EQ(spooler.cancelled_job, 7u) << raw;
      EXPECT_FALSE(spooler.handle_mismatch);
    }
  }
}

TEST(WinspoolRawJob, EmptyDataStillStartsAJobAndWritesZeroBytes) {
  ScriptedSpooler spooler = listing_receipts();
  // The error is what proves a write was attempted, as `offered` would also be 0 without one.
  spooler.write_ok = false;
  const auto failed = print_raw(spooler, "Receipt", "");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Could not send data to the printer.");
  EXPECT_EQ(spooler.offered, 0u);

  ScriptedSpooler accepting = listing_receipts();
  EXPECT_TRUE(print_raw(accepting, "Receipt", "").has_value());
  // The full seven-step conversation, including one WritePrinter. Taking 0 bytes is success here
  // because 0 were offered, unlike a write that takes nothing of "hello".
  EXPECT_EQ(accepting.calls.size(), 7u);
}

TEST(WinspoolPrintJob, CopiesAreWrittenIntoOneRawDocumentUnderItsTitle) {
  ScriptedSpooler spooler = listing_receipts();
  std::string every_byte;
  // An int counter, since an 8-bit one could never reach 256 and end the loop. The data includes
  // NUL, so its length must come from the string and not from a terminator.
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  const auto job = send_raw_document(spooler, "Receipt", every_byte, "Drawer \u20ac", 3);
  ASSERT_TRUE(job.has_value()) << job.error();
  EXPECT_EQ(*job, 7u);
  // One write per copy inside a single page and document, so the copies share one job number.
  EXPECT_EQ(spooler.calls, (Calls{"OpenPrinter", "StartDocPrinter", "StartPagePrinter", "WritePrinter", "WritePrinter",
                                  "WritePrinter", "EndPagePrinter", "EndDocPrinter", "ClosePrinter"}));
  EXPECT_EQ(spooler.document_name, u"Drawer \u20ac");
  EXPECT_EQ(spooler.datatype, u"RAW");
  EXPECT_EQ(spooler.written_bytes, every_byte + every_byte + every_byte);
  EXPECT_FALSE(spooler.handle_mismatch);
}

TEST(WinspoolPrintJob, EveryFailureLeavesNoJobAndClosesThePrinter) {
  struct Case {
    const char* what;
    bool open_ok;
    std::uint32_t start_doc;
    int writes_that_succeed;
    const char* expected;
    Calls calls;
  };
  // Three copies are asked for, so 9 allowed writes means no write fails. With 1, the first copy
  // goes through and the second fails; the third is not tried, and cancelling the job covers the
  // copy already written.
  const std::vector<Case> cases{
      {"open fails", false, 7, 9, "Could not open printer \"Receipt\".", {"OpenPrinter"}},
      {"document refused", true, 0, 9, "Printer rejected the job (StartDocPrinter).",
       {"OpenPrinter", "StartDocPrinter", "ClosePrinter"}},
      {"first write fails", true, 7, 0, "Could not send data to the printer.",
       {"OpenPrinter", "StartDocPrinter", "StartPagePrinter", "WritePrinter", "CancelJob", "EndPagePrinter",
        "EndDocPrinter", "ClosePrinter"}},
      {"second copy fails", true, 7, 1, "Could not send data to the printer.",
       {"OpenPrinter", "StartDocPrinter", "StartPagePrinter", "WritePrinter", "WritePrinter", "CancelJob",
        "EndPagePrinter", "EndDocPrinter", "ClosePrinter"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSpooler spooler = listing_receipts();
    spooler.open_ok = c.open_ok;
    spooler.start_doc_result = c.start_doc;
    spooler.writes_that_succeed = c.writes_that_succeed;
    const auto job = send_raw_document(spooler, "Receipt", "x", "quorvane receipt", 3);
    ASSERT_FALSE(job.has_value());
    EXPECT_EQ(job.error(), c.expected);
    EXPECT_EQ(spooler.calls, c.calls);
    // Only rows whose document started have a job to cancel; for the others the comparison of
    // `calls` already shows that CancelJob was not made.
    if (c.writes_that_succeed < 3 && c.start_doc != 0 && c.open_ok) {
      EXPECT_EQ(spooler.cancelled_job, 7u);
    }
    EXPECT_FALSE(spooler.handle_mismatch);
  }
}

TEST(WinspoolPrinterName, OnlyANameTheSpoolerListsReachesOpenPrinter) {
  // Anything else, a share on another machine above all, is refused before the spooler is asked
  // to open it, with the text of a printer that cannot be opened.
  const std::vector<std::string> refused{"\\\\some-host\\p", "\\\\server\\receipt", "receipt", "Receipt  ", "",
                                      std::string("Receipt\0", 8)};
  // The refused names include near misses: another letter case, one space too many, and "Receipt"
  // with a NUL behind it, which would equal a listed name if it were compared as a C string.
  for (const std::string& printer : refused) {
    SCOPED_TRACE(printer);
    ScriptedSpooler raw = listing_receipts();
    const auto printed = print_raw(raw, printer, "hello");
    ASSERT_FALSE(printed.has_value());
    EXPECT_EQ(printed.error(), "Could not open printer \"" + printer + "\".");
    // Listing calls are not logged in `calls`, so an empty log means the printer was never opened,
    // though the list may have been read.
    EXPECT_TRUE(raw.calls.empty());

    ScriptedSpooler job = listing_receipts();
    const auto sent = send_raw_document(job, printer, "hello", "quorvane receipt", 1);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), "Could not open printer \"" + printer + "\".");
    EXPECT_TRUE(job.calls.empty());
  }
  // A printer connection the user has added is listed under its share name, and prints.
  ScriptedSpooler spooler = listing_receipts();
  ASSERT_TRUE(print_raw(spooler, "\\\\server\\Receipt", "hello").has_value());
  EXPECT_EQ(spooler.opened_name, u"\\\\server\\Receipt");
  // A spooler that cannot list its printers confirms none.
  ScriptedSpooler failing = listing_receipts();
  // "Receipt" is in the list, but the second listing call fails, so the name cannot be confirmed.
  // The caller sees the same text as for an unknown printer, not the listing error.
  failing.grow_before_fetch = true;
  EXPECT_EQ(print_raw(failing, "Receipt", "x").error(), "Could not open printer \"Receipt\".");
  EXPECT_TRUE(failing.calls.empty());
}

}  // namespace
}  // namespace quorvane::printing
