// print_pdf on Windows with a stand-in label helper: the helper records its command line and the
// label file it was given, next to itself, and ends with the exit code the test leaves there.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "common/text.hpp"
#include "printing/commands.hpp"
#include "printing_support.hpp"

namespace quorvane::printing {
namespace {

namespace fs = std::filesystem;
using test_support::label_queue;

fs::path own_folder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path();
}

fs::path temp_folder() {
  wchar_t path[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, path);
  return fs::path(path);
}

std::vector<fs::path> label_files() {
  const std::string prefix = "quorvane-label-" + std::to_string(GetCurrentProcessId()) + "-";
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(temp_folder()))
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  return found;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

// A fresh install folder: <root>\resources\SumatraPDF.exe, the stand-in helper.
class LabelHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_folder() / ("quorvane-label-test-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "resources");
    fs::copy_file(own_folder() / "fake_label_helper.exe", helper());
    ASSERT_TRUE(label_files().empty());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path helper() const { return root_ / "resources" / "SumatraPDF.exe"; }
  void exit_with(int code) const { std::ofstream(root_ / "resources" / "exit-code") << code; }
  ResourceDirectory resources() const {
    return [root = root_] { return std::expected<fs::path, std::string>(root); };
  }
  shell::Answer print(const std::string& printer, const std::string& base64) const {
    return print_pdf_call({"print_pdf", nlohmann::json{{"printer", printer}, {"base64", base64}}}, resources());
  }
  std::vector<std::string> call() const { return lines(read(root_ / "resources" / "call.txt")); }
  std::string label_copy() const { return read(root_ / "resources" / "label-copy.pdf"); }

  fs::path root_;
};

TEST_F(LabelHelper, PrintsThroughTheHelperAndRemovesTheLabel) {
  // "%PDF-1.4\n" after a leading blank and before a trailing line break.
  const auto answer = print(label_queue, " JVBERi0xLjQK\n");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, nlohmann::json(nullptr));

  const auto args = call();
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0], "5");
  EXPECT_EQ(args[1], "-print-to");
  EXPECT_EQ(args[2], label_queue);
  EXPECT_EQ(args[3], "-silent");
  EXPECT_EQ(args[4], "-exit-when-done");
  const fs::path label = fs::path(std::u8string(reinterpret_cast<const char8_t*>(args[5].c_str())));
  EXPECT_EQ(label.parent_path(), temp_folder().parent_path());
  const std::string name = label.filename().string();
  const std::string prefix = "quorvane-label-" + std::to_string(GetCurrentProcessId()) + "-";
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  ASSERT_TRUE(name.ends_with("00.pdf")) << name;
  const std::string nanoseconds = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  EXPECT_EQ(nanoseconds.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GT(std::stoull(nanoseconds), 1'600'000'000'000'000'000ull);
  EXPECT_EQ(args[6], "label-exists 1");
  EXPECT_EQ(label_copy(), "%PDF-1.4\n");
  EXPECT_FALSE(fs::exists(label));
}

TEST_F(LabelHelper, PrinterNamesArriveAsOneArgument) {
  // The queues the spooler lists here; names with blanks and quotes are read back by the system's
  // own command-line splitter in the unit tests.
  for (const std::string& printer : {label_queue, test_support::wide_queue}) {
    SCOPED_TRACE(printer);
    ASSERT_TRUE(print(printer, "").has_value());
    const auto args = call();
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[0], "5");
    EXPECT_EQ(args[2], printer);
    EXPECT_EQ(args[3], "-silent");
  }
}

TEST_F(LabelHelper, TheHelperInheritsNoHandleOfOursButItsStandardOnes) {
  // An inheritable handle that some other part of the program holds at that moment.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE semaphore = CreateSemaphoreW(&inheritable, 0, 10, nullptr);
  ASSERT_NE(semaphore, nullptr);
  SetEnvironmentVariableW(L"QUORVANE_TEST_SEMAPHORE",
                          std::to_wstring(reinterpret_cast<std::uintptr_t>(semaphore)).c_str());
  const auto answer = print(label_queue, "JVBERi0xLjQK");
  SetEnvironmentVariableW(L"QUORVANE_TEST_SEMAPHORE", nullptr);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(read(root_ / "resources" / "semaphore.txt"), "unreachable");
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(semaphore);
}

TEST_F(LabelHelper, OnlyAPrinterTheSpoolerListsReachesTheHelper) {
  // A share on another machine would have the spooler offer the user's credentials to it.
  for (const std::string printer : {"\\\\some-host\\p", "Label Printer 1", "QUORVANE-LABEL", "quorvane-label "}) {
    SCOPED_TRACE(printer);
    const auto label = print(printer, "JVBERi0xLjQK");
    ASSERT_FALSE(label.has_value());
    EXPECT_EQ(label.error(), "Could not open printer \"" + printer + "\".");
    const auto job = print_job_call(
        {"print_job", nlohmann::json{{"printer", printer}, {"data", "JVBERi0xLjQK"}, {"kind", "pdf"}}}, resources());
    ASSERT_FALSE(job.has_value());
    EXPECT_EQ(job.error(), "Could not open printer \"" + printer + "\".");
    const auto status = job_status_call({"job_status", nlohmann::json{{"printer", printer}, {"job", 1}}});
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), "Could not open printer \"" + printer + "\".");
  }
  EXPECT_FALSE(fs::exists(root_ / "resources" / "call.txt"));
  EXPECT_TRUE(label_files().empty());
}

TEST_F(LabelHelper, EmptyDocumentIsStillWrittenAndPrinted) {
  ASSERT_TRUE(print(label_queue, "").has_value());
  EXPECT_EQ(call().at(6), "label-exists 1");
  EXPECT_EQ(label_copy(), "");
  EXPECT_TRUE(label_files().empty());
}

TEST_F(LabelHelper, HelperThatFailsMeansCheckThePrinter) {
  exit_with(1);
  // Not a PDF at all: the bytes are handed on regardless, and the helper decides.
  const auto answer = print(label_queue, "aGVsbG8=");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "The label helper could not print (check the printer).");
  EXPECT_EQ(label_copy(), "hello");
  EXPECT_TRUE(label_files().empty());
}

TEST_F(LabelHelper, MissingHelperLeavesNoLabel) {
  fs::remove(helper());
  const auto answer = print(label_queue, "JVBERi0xLjQK");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Label print helper is missing from this install.");
  EXPECT_TRUE(label_files().empty());
}

TEST_F(LabelHelper, HelperThatCannotStartIsReportedWithTheSystemError) {
  // Something at the helper's path that is not a program.
  fs::remove(helper());
  std::ofstream(helper(), std::ios::binary) << "not a program";
  const auto answer = print(label_queue, "JVBERi0xLjQK");
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("Could not start the label helper: ")) << answer.error();
  // ERROR_BAD_EXE_FORMAT, after the system's own message.
  EXPECT_TRUE(answer.error().ends_with(". (os error 193)")) << answer.error();
  EXPECT_TRUE(label_files().empty());
}

TEST_F(LabelHelper, PdfJobsHandTheirCopiesAndFitToTheHelper) {
  struct Case {
    nlohmann::json extra;
    const char* settings;
  };
  const std::vector<Case> cases{
      {nlohmann::json::object(), "1x,noscale"},
      {{{"copies", 2}, {"fit", "shrink"}}, "2x,shrink"},
      {{{"copies", 99}, {"fit", "fit"}, {"title", "Shelf label"}}, "99x,fit"},
      {{{"fit", "noscale"}, {"copies", nullptr}}, "1x,noscale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    nlohmann::json arguments{{"printer", label_queue}, {"data", " JVBERi0xLjQK\n"}, {"kind", "pdf"}};
    arguments.update(c.extra);
    const auto answer = print_job_call({"print_job", arguments}, resources());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The viewer spools the job itself and names no job id.
    EXPECT_EQ(*answer, (nlohmann::json{{"job", nullptr}}));
    const auto args = call();
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[0], "7");
    EXPECT_EQ(args[1], "-print-to");
    EXPECT_EQ(args[2], label_queue);
    EXPECT_EQ(args[3], "-print-settings");
    EXPECT_EQ(args[4], c.settings);
    EXPECT_EQ(args[5], "-silent");
    EXPECT_EQ(args[6], "-exit-when-done");
    EXPECT_TRUE(args[7].ends_with(".pdf")) << args[7];
    EXPECT_EQ(args[8], "label-exists 1");
    EXPECT_EQ(label_copy(), "%PDF-1.4\n");
  }
  EXPECT_TRUE(label_files().empty());

  // The label's failures carry the label's texts.
  exit_with(1);
  const auto failed = print_job_call(
      {"print_job", nlohmann::json{{"printer", label_queue}, {"data", "JVBERi0xLjQK"}, {"kind", "pdf"}}}, resources());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "The label helper could not print (check the printer).");
  EXPECT_TRUE(label_files().empty());
  fs::remove(helper());
  const auto missing = print_job_call(
      {"print_job", nlohmann::json{{"printer", label_queue}, {"data", "JVBERi0xLjQK"}, {"kind", "pdf"}}}, resources());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Label print helper is missing from this install.");
}

TEST_F(LabelHelper, InvalidLabelTouchesNothing) {
  for (const char* base64 : {"JVBERi0xLjQ", "JVBERi0x\nLjQK", "JVBERi0xLjR=", "JVBERi0x-_QK"}) {
    SCOPED_TRACE(base64);
    const auto answer = print(label_queue, base64);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Invalid PDF data.");
  }
  EXPECT_FALSE(fs::exists(root_ / "resources" / "call.txt"));
  EXPECT_TRUE(label_files().empty());
}

}  // namespace
}  // namespace quorvane::printing
