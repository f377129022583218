// print_job, printer_status and job_status against the private CUPS and its capture queues:
// directly on Linux, through Wine's spooler for the Windows build. Queues in odd states (paused,
// held jobs) are made here with the CUPS tools and removed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "common/base64.hpp"
#include "printing/commands.hpp"
#include "printing/raster/picture.hpp"
#include "printing_support.hpp"

#ifndef _WIN32
#include <cups/cups.h>
#endif

namespace quorvane::printing {
namespace {

using namespace test_support;

std::string every_byte_value() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

TEST(PrintJobCups, RawDeliversAll256ByteValuesInOrder) {
  const std::string bytes = every_byte_value();
  const std::size_t before = job_count(receipt_queue);
  const auto answer =
      run("print_job", nlohmann::json{{"printer", receipt_queue}, {"data", base64(bytes)}, {"kind", "raw"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(answer->is_object());
  ASSERT_TRUE(answer->contains("job"));
  ASSERT_TRUE((*answer)["job"].is_number_unsigned()) << answer->dump();
  EXPECT_GT((*answer)["job"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(wait_for_job(receipt_queue, before + 1) == bytes);
}

// A picture reaches the printer as exactly the raster bytes its preview shows: ESC @, then GS v 0
// bands of the paper's width, then the cut.
TEST(PrintJobCups, AnImageArrivesAsTheRasterBytesOfItsPreview) {
  raster::BitImage logo(200, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x)
      if ((x / 10 + y / 10) % 2 == 0) logo.set(x, y);
  const auto png = raster::png_of(logo);
  const nlohmann::json picture{{"printer", receipt_queue},
                               {"data", base64(std::string(png.begin(), png.end()))},
                               {"kind", "image"},
                               {"paper", {{"width_dots", 384}}},
                               {"cut", "partial"}};
  auto asked = picture;
  asked["preview"] = true;
  const auto preview = run("print_job", asked);
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_EQ((*preview)["width_dots"], 384);
  EXPECT_EQ((*preview)["height_dots"], 40);
  const auto bytes = decode_base64((*preview)["data"].get<std::string>());
  ASSERT_TRUE(bytes);
  const std::string expected(bytes->begin(), bytes->end());
  ASSERT_GT(expected.size(), 10u);
  EXPECT_EQ(expected.substr(0, 10), std::string("\x1b@\x1dv0\0\x30\0\x28\0", 10)) << "384 dots are 48 bytes a row, 40 rows";
  EXPECT_EQ(expected.substr(expected.size() - 3), "\x1dV\x01");
  const auto shown = raster::decode_picture(*decode_base64((*preview)["png"].get<std::string>()));
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->width, 384);
  EXPECT_EQ(shown->at(92, 0), 0) << "the logo is centred: its first square starts 92 dots in";
  EXPECT_EQ(shown->at(91, 0), 255);

  const std::size_t before = job_count(receipt_queue);
  const auto printed = run("print_job", picture);
  ASSERT_TRUE(printed.has_value()) << printed.error();
  EXPECT_TRUE(wait_for_job(receipt_queue, before + 1) == expected);

  auto broken = picture;
  broken["data"] = base64("\x89PNG\r\n\x1a\n and then nothing");
  const auto refused = run("print_job", broken);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().rfind("Invalid image data: the picture cannot be read", 0), 0u) << refused.error();
  EXPECT_EQ(job_count(receipt_queue), before + 1) << "a broken picture leaves no job";
}

TEST(PrinterStatusCups, ListsEveryQueueWithItsRecord) {
  const auto answer = run("printer_status", nlohmann::json::object());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(answer->is_array());
  std::vector<std::string> names;
  for (const auto& record : *answer) {
    names.push_back(record.at("name").get<std::string>());
    EXPECT_TRUE(record.at("default").is_boolean());
    EXPECT_TRUE(record.at("state").is_string());
    EXPECT_TRUE(record.at("reasons").is_array());
    EXPECT_TRUE(record.at("accepting_jobs").is_boolean());
    EXPECT_TRUE(record.at("queued_jobs").is_number_unsigned());
    EXPECT_TRUE(record.at("location").is_null() || record.at("location").is_string());
    EXPECT_TRUE(record.at("model").is_null() || record.at("model").is_string());
  }
  for (const auto& queue : {receipt_queue, label_queue, wide_queue, closed_queue})
    EXPECT_NE(std::find(names.begin(), names.end(), queue), names.end()) << queue;

  const auto one = run("printer_status", nlohmann::json{{"printer", wide_queue}});
  ASSERT_TRUE(one.has_value()) << one.error();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0]["name"], wide_queue);

  const auto unknown = run("printer_status", nlohmann::json{{"printer", receipt_queue + " "}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Could not find printer \"quorvane-receipt \".");
}

nlohmann::json job_state(const std::string& queue, std::uint64_t job) {
  const auto answer = run("job_status", nlohmann::json{{"printer", queue}, {"job", job}});
  if (!answer) throw std::runtime_error(answer.error());
  return *answer;
}

TEST(JobStatusCups, UnknownJobAndUnknownPrinter) {
  EXPECT_EQ(job_state(receipt_queue, 2147483647), (nlohmann::json{{"state", "unknown"}, {"reasons", nlohmann::json::array()}}));
  const auto answer = run("job_status", nlohmann::json{{"printer", "no-such-printer"}, {"job", 1}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Could not open printer \"no-such-printer\".");
}

TEST(PrintJobCups, RawCopiesArriveAsTwoCopiesInOneJob) {
  // ESC p 0 25 250, the cash-drawer kick.
  const std::string kick("\x1bp\x00\x19\xfa", 5);
  const std::size_t before = job_count(receipt_queue);
  const auto answer = run("print_job", nlohmann::json{{"printer", receipt_queue}, {"data", base64(kick)},
                                                      {"kind", "raw"}, {"copies", 2}, {"title", "drawer"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Linux: CUPS hands the copies attribute to its backend, which sends the bytes twice in one job.
  // Windows: the bytes are written twice into one RAW document.
  EXPECT_EQ(wait_for_job(receipt_queue, before + 1), kick + kick);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(job_count(receipt_queue), before + 1);
}

#ifdef _WIN32
// Wine's spooler hands a RAW job on to CUPS when the document ends and forgets it there, so it is
// never seen printing: the receipt arrives, but the spooler cannot say it printed.
TEST(PrintJobWine, AWaitedReceiptTheSpoolerLetGoOfUnseenIsNotReportedPrinted) {
  const auto before = job_count(receipt_queue);
  const auto answer = run("print_job", nlohmann::json{{"printer", receipt_queue}, {"data", base64("waited\n")},
                                                      {"kind", "raw"}, {"wait", true}, {"wait_seconds", 2}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->at("state"), "unknown") << answer->dump();
  EXPECT_EQ(answer->at("device"), nullptr);
  EXPECT_EQ(wait_for_job(receipt_queue, before + 1), "waited\n");
}
#endif

#ifndef _WIN32

// The job's attributes as CUPS keeps them, while it still knows the job.
nlohmann::json job_attributes(int job) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/jobs/%d", job);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
  nlohmann::json out = nlohmann::json::object();
  for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response)) {
    if (ippGetName(a) == nullptr || ippGetGroupTag(a) != IPP_TAG_JOB) continue;
    switch (ippGetValueTag(a)) {
      case IPP_TAG_INTEGER:
      case IPP_TAG_ENUM: out[ippGetName(a)] = ippGetInteger(a, 0); break;
      case IPP_TAG_BOOLEAN: out[ippGetName(a)] = ippGetBoolean(a, 0) != 0; break;
      default:
        if (const char* text = ippGetString(a, 0, nullptr)) out[ippGetName(a)] = text;
    }
  }
  ippDelete(response);
  return out;
}

nlohmann::json status_of(const std::string& queue) {
  const auto answer = run("printer_status", nlohmann::json{{"printer", queue}});
  if (!answer) throw std::runtime_error(answer.error());
  return answer->at(0);
}

// A queue of our own that takes jobs but, disabled, prints none of them; removed with its jobs.
class PausedQueue : public ::testing::Test {
 protected:
  static constexpr const char* name = "quorvane-paused";
  void SetUp() override {
    ASSERT_EQ(run_tool("lpadmin -p " + std::string(name) + " -E -v socket://127.0.0.1:9 -L 'Back office'"), 0);
    ASSERT_EQ(run_tool("cupsdisable -r 'cover open for the test' " + std::string(name)), 0);
  }
  void TearDown() override { run_tool("lpadmin -x " + std::string(name)); }
};

TEST_F(PausedQueue, ReportsPausedAndKeepsItsJobsWithTheirOptions) {
  const auto record = status_of(name);
  EXPECT_EQ(record["state"], "paused");
  EXPECT_EQ(record["reasons"], nlohmann::json::array({"paused"}));
  EXPECT_EQ(record["accepting_jobs"], true);
  EXPECT_EQ(record["queued_jobs"], 0);
  EXPECT_EQ(record["location"], "Back office");

  // A PDF job for each fit, two copies, named by the page: the options are the job's attributes.
  const std::string pdf = base64(small_pdf);
  const std::pair<const char*, const char*> fits[] = {{"noscale", "none"}, {"shrink", "auto-fit"}, {"fit", "fit"}};
  std::uint64_t last_job = 0;
  for (const auto& [fit, scaling] : fits) {
    SCOPED_TRACE(fit);
    const auto answer = run("print_job", nlohmann::json{{"printer", name}, {"data", pdf}, {"kind", "pdf"},
                                                        {"copies", 2}, {"fit", fit}, {"title", "Shelf 12 label"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto job = (*answer)["job"].get<std::uint64_t>();
    const auto attributes = job_attributes(static_cast<int>(job));
    EXPECT_EQ(attributes.value("copies", 0), 2) << attributes.dump();
    EXPECT_EQ(attributes.value("print-scaling", ""), scaling) << attributes.dump();
    EXPECT_EQ(attributes.value("job-name", ""), "Shelf 12 label") << attributes.dump();
    EXPECT_EQ(attributes.value("document-format", ""), "application/pdf") << attributes.dump();
    if (std::string(fit) == "fit") {
      EXPECT_EQ(attributes.value("fit-to-page", false), true) << attributes.dump();
    }
    last_job = job;
  }
  // The label title defaults when the page gives none.
  const auto untitled = run("print_job", nlohmann::json{{"printer", name}, {"data", pdf}, {"kind", "pdf"}});
  ASSERT_TRUE(untitled.has_value()) << untitled.error();
  const auto attributes = job_attributes(static_cast<int>((*untitled)["job"].get<std::uint64_t>()));
  EXPECT_EQ(attributes.value("job-name", ""), "quorvane label");
  EXPECT_EQ(attributes.value("copies", 0), 1);
  EXPECT_EQ(attributes.value("print-scaling", ""), "none");

  EXPECT_EQ(status_of(name)["queued_jobs"], 4);
  // A waiting job carries its printer's reason.
  EXPECT_EQ(job_state(name, last_job), (nlohmann::json{{"state", "pending"}, {"reasons", {"paused"}}}));
  // The same job number asked of another printer is not that printer's job.
  EXPECT_EQ(job_state(receipt_queue, last_job)["state"], "unknown");
}

TEST_F(PausedQueue, AWaitedJobTheSpoolerStopsTellingAboutIsNeverReportedPrinted) {
  // The job leaves the queue before it ever printed: moved to another queue, whose job the
  // number then is, or cancelled and purged, after which CUPS knows no such job.
  ASSERT_EQ(run_tool("lpadmin -p quorvane-paused-other -E -v socket://127.0.0.1:9"), 0);
  ASSERT_EQ(run_tool("cupsdisable quorvane-paused-other"), 0);
  const std::pair<const char*, std::string> cases[] = {
      {"moved", "lpmove " + std::string(name) + " quorvane-paused-other"},
      {"cancelled and purged", "cancel -a -x " + std::string(name)},
  };
  for (const auto& [what, command] : cases) {
    SCOPED_TRACE(what);
    auto waited = std::async(std::launch::async, [] {
      return run("print_job", nlohmann::json{{"printer", name}, {"data", base64("receipt")}, {"kind", "raw"},
                                             {"wait", true}, {"wait_seconds", 3}});
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (run_tool("test -n \"$(lpstat -o " + std::string(name) + ")\"") != 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(run_tool(command), 0);
    const auto answer = waited.get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->at("state"), "unknown") << answer->dump();
  }
  run_tool("lpadmin -x quorvane-paused-other");
}

TEST_F(PausedQueue, IsTheDefaultWhenMadeSo) {
  ASSERT_EQ(run_tool("lpadmin -d " + std::string(name)), 0);
  const auto answer = run("printer_status", nlohmann::json::object());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  for (const auto& record : *answer) EXPECT_EQ(record["default"], record["name"] == name) << record.dump();
}

TEST(PrinterStatusCups, RejectingQueueIsNotAcceptingJobs) {
  const auto closed = status_of(closed_queue);
  EXPECT_EQ(closed["accepting_jobs"], false);
  EXPECT_EQ(closed["state"], "idle");
  EXPECT_EQ(closed["reasons"], nlohmann::json::array());
  const auto open = status_of(receipt_queue);
  EXPECT_EQ(open["accepting_jobs"], true);
  EXPECT_EQ(open["model"].is_null() || open["model"].is_string(), true);
  EXPECT_EQ(open["location"], nullptr);
}

TEST(JobStatusCups, HeldJobIsHeldThenCompletedOnceReleased) {
  // A job made held by the CUPS client library, as another program on the till would.
  cups_option_t* options = nullptr;
  const int count = cupsAddOption("job-hold-until", "indefinite", 0, &options);
  const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, receipt_queue.c_str(), "held receipt", count, options);
  cupsFreeOptions(count, options);
  ASSERT_GT(job, 0) << cupsLastErrorString();
  ASSERT_EQ(cupsStartDocument(CUPS_HTTP_DEFAULT, receipt_queue.c_str(), job, "held", CUPS_FORMAT_RAW, 1),
            HTTP_STATUS_CONTINUE);
  ASSERT_EQ(cupsWriteRequestData(CUPS_HTTP_DEFAULT, "held\n", 5), HTTP_STATUS_CONTINUE);
  ASSERT_LE(cupsFinishDocument(CUPS_HTTP_DEFAULT, receipt_queue.c_str()), IPP_STATUS_OK_EVENTS_COMPLETE);

  EXPECT_EQ(job_state(receipt_queue, job), (nlohmann::json{{"state", "held"}, {"reasons", nlohmann::json::array()}}));
  const std::size_t before = job_count(receipt_queue);
  ASSERT_EQ(run_tool("lp -i " + std::to_string(job) + " -H resume"), 0);
  EXPECT_EQ(wait_for_job(receipt_queue, before + 1), "held\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  nlohmann::json state;
  while ((state = job_state(receipt_queue, job))["state"] != "completed" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(state, (nlohmann::json{{"state", "completed"}, {"reasons", nlohmann::json::array()}}));
}

TEST(PrintJobCups, RefusalsLeaveNoJobBehind) {
  struct Case {
    std::string printer, kind, data, expected;
  };
  const std::vector<Case> cases{
      {"no-such-printer", "raw", "QQ==", "Could not open printer \"no-such-printer\"."},
      {closed_queue, "raw", "QQ==", "Printer rejected the job (StartDocPrinter)."},
      {closed_queue, "pdf", base64(small_pdf), "Printer rejected the job (StartDocPrinter)."},
      // CUPS refuses a document of no bytes; the job made for it is cancelled.
      {receipt_queue, "raw", "", "Could not send data to the printer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printer + " " + c.kind);
    const auto answer = run("print_job", nlohmann::json{{"printer", c.printer}, {"data", c.data}, {"kind", c.kind}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.expected);
  }
  cups_job_t* jobs = nullptr;
  const int active = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ACTIVE);
  cupsFreeJobs(active, jobs);
  EXPECT_EQ(active, 0);
}

#endif

}  // namespace
}  // namespace quorvane::printing
