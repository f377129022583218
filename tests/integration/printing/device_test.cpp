// A printer's identity and its own status against the private CUPS: queues made here with the
// CUPS tools for a stand-in ESC/POS network printer (scripts/escpos-standin.py) behind a real
// socket:// queue, and for USB devices that the spooler knows only by their URI. The Windows
// build sees CUPS queues through Wine's CUPS: ports, which no device can be reached over.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "printing/commands.hpp"
#include "printing_support.hpp"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>

#include "fake_usb_printer.hpp"
#endif

namespace quorvane::printing {
namespace {

using namespace test_support;
using Clock = std::chrono::steady_clock;

std::optional<nlohmann::json> record_of(const std::string& queue) {
  const auto answer = run("printer_status", nlohmann::json{{"printer", queue}});
  if (!answer || !answer->is_array() || answer->empty()) return std::nullopt;
  return answer->front();
}

#ifdef _WIN32

TEST(DeviceStatusWine, ACupsPortCannotReachTheDevice) {
  const auto answer = run("device_status", nlohmann::json{{"printer", receipt_queue}, {"protocol", "escpos"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "The printer \"" + receipt_queue +
                                "\" cannot be asked for its status (connection: other through the spooler).");
  const auto record = record_of(receipt_queue);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->at("id_kind"), "queue");
  EXPECT_EQ(record->at("connection"), "other");
}

#else

// The stand-in printer, started for this suite and stopped after it.
class EscposStandin {
 public:
  EscposStandin() {
    const char* server = std::getenv("CUPS_SERVER");
    if (server == nullptr) throw std::runtime_error("CUPS_SERVER is not set");
    dir_ = std::filesystem::path(server).parent_path() / "escpos";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const std::string script = QUORVANE_SCRIPTS_DIR "/escpos-standin.py";
      execlp("python3", "python3", script.c_str(), dir_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(dir_ / "port")) {
      if (Clock::now() > deadline) throw std::runtime_error("the ESC/POS stand-in did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream(dir_ / "port") >> port_;
  }
  ~EscposStandin() {
    kill(pid_, SIGTERM);
    std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }
  std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  void set_state(const std::string& state) const { std::ofstream(dir_ / "state") << state << "\n"; }
  std::filesystem::path job(int number) const { return dir_ / "jobs" / ("job-" + std::to_string(number) + ".bin"); }
  std::string wait_for_job(int number) const {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(job(number))) {
      if (Clock::now() > deadline) throw std::runtime_error("no job reached the stand-in");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(job(number), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

void add_queue(const std::string& name, const std::string& uri) {
  ASSERT_EQ(run_tool("lpadmin -p '" + name + "' -E -v '" + uri + "'"), 0) << name;
}
void remove_queue(const std::string& name) { run_tool("lpadmin -x '" + name + "'"); }

class DeviceCups : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin_ = new EscposStandin(); }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }
  void TearDown() override {
    for (const auto& queue : made_) remove_queue(queue);
    standin_->set_state("ok");
  }
  void make_queue(const std::string& name, const std::string& uri) {
    add_queue(name, uri);
    made_.push_back(name);
  }
  static EscposStandin* standin_;
  std::vector<std::string> made_;
};
EscposStandin* DeviceCups::standin_ = nullptr;

TEST_F(DeviceCups, ARecreatedQueueKeepsItsIdAndPrinterIdPrintsToIt) {
  make_queue("quorvane-till", standin_->uri());
  const auto first = record_of("quorvane-till");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at("connection"), "network");
  EXPECT_EQ(first->at("id_kind"), "device");
  EXPECT_EQ(first->at("device").at("address"), "127.0.0.1:" + std::to_string(standin_->port()));
  const std::string id = first->at("id");

  remove_queue("quorvane-till");
  make_queue("quorvane-till-copy-1", standin_->uri());
  const auto second = record_of("quorvane-till-copy-1");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at("id"), id);

  const std::string bytes = "\x1b@receipt\n\x1dV\x42\x00";
  const auto answer = run("print_job", nlohmann::json{{"printer_id", id}, {"data", base64(bytes)}, {"kind", "raw"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(standin_->wait_for_job(1), bytes);

  const auto job = run("job_status", nlohmann::json{{"printer_id", id}, {"job", answer->at("job")}});
  ASSERT_TRUE(job) << job.error();
  const auto unknown = run("print_raw", nlohmann::json{{"printer_id", "dev-0000000000000000"}, {"data", "x"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "No printer has the id \"dev-0000000000000000\".");
}

TEST_F(DeviceCups, IdsFollowTheDeviceNotTheQueue) {
  // Two capture queues without a serial, on different ports: different devices.
  const auto receipt = record_of(receipt_queue), label = record_of(label_queue);
  ASSERT_TRUE(receipt && label);
  EXPECT_NE(receipt->at("id"), label->at("id"));

  // USB queues: the serial of the URI makes the id, and a user name and password never show.
  make_queue("quorvane-usb-b", "usb://Acme/Till%20One?serial=SN-42");
  make_queue("quorvane-usb-a", "usb://Acme/Till%20One?serial=SN-42");
  make_queue("quorvane-ipp", "ipp://clerk:s3cret@printhost:8631/printers/r");
  const auto b = record_of("quorvane-usb-b"), a = record_of("quorvane-usb-a"), ipp = record_of("quorvane-ipp");
  ASSERT_TRUE(a && b && ipp);
  EXPECT_EQ(a->at("id"), b->at("id"));
  EXPECT_EQ(a->at("connection"), "usb");
  EXPECT_EQ(a->at("device"), (nlohmann::json{{"make", "Acme"}, {"model", "Till One"}, {"serial", "SN-42"}, {"address", nullptr}}));
  EXPECT_EQ(ipp->at("device").at("address"), "printhost:8631");
  EXPECT_EQ(ipp->dump().find("s3cret"), std::string::npos);

  // Two queues for one device: the one accepting jobs, else the first by name.
  const std::string id = a->at("id");
  EXPECT_EQ(resolve_printer({id, true}), "quorvane-usb-a");
  ASSERT_EQ(run_tool("cupsreject quorvane-usb-a"), 0);
  EXPECT_EQ(resolve_printer({id, true}), "quorvane-usb-b");
}

TEST_F(DeviceCups, DeviceStatusDecodesEachStateOfTheStandin) {
  make_queue("quorvane-escpos", standin_->uri());
  const auto status = [](bool online, const char* paper, bool cover, bool drawer, bool error, bool recoverable) {
    return nlohmann::json{{"online", online}, {"paper", paper},  {"cover_open", cover},
                          {"drawer_open", drawer}, {"error", error}, {"recoverable", recoverable}};
  };
  struct Case {
    const char* state;
    nlohmann::json expected;
  };
  const std::vector<Case> cases{
      {"ok", status(true, "ok", false, false, false, false)},
      {"near_end", status(true, "near_end", false, false, false, false)},
      {"out", status(false, "out", false, false, false, false)},
      {"cover_open", status(false, "ok", true, false, false, false)},
      {"drawer_open", status(true, "ok", false, true, false, false)},
      {"offline", status(false, "ok", false, false, false, false)},
      {"error", status(false, "ok", false, false, true, true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    standin_->set_state(c.state);
    const auto answer = run("device_status", nlohmann::json{{"printer", "quorvane-escpos"}, {"protocol", "escpos"}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.expected);
  }
}

TEST_F(DeviceCups, ASilentLateOrGarbledDeviceGivesAClearTextInTime) {
  make_queue("quorvane-escpos", standin_->uri());
  const std::string did_not_answer = "The printer \"quorvane-escpos\" did not answer its status request.";
  struct Case {
    const char* state;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"silent", did_not_answer},
      {"late", did_not_answer},
      // The connection reset after the first answer.
      {"hangs_up", did_not_answer},
      {"garbage", "The printer \"quorvane-escpos\" answered its status request with bytes that are not an ESC/POS status."},
      // A device that never stops sending gives no answer among its noise.
      {"chatty", "The printer \"quorvane-escpos\" answered its status request with bytes that are not an ESC/POS status."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    standin_->set_state(c.state);
    const auto started = Clock::now();
    const auto answer = run("device_status", nlohmann::json{{"printer", "quorvane-escpos"}, {"protocol", "escpos"}});
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(2500));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.expected);
  }
  // Nothing listens on the port of a queue whose device is gone.
  make_queue("quorvane-gone", "socket://127.0.0.1:9");
  const auto started = Clock::now();
  const auto gone = run("device_status", nlohmann::json{{"printer", "quorvane-gone"}, {"protocol", "escpos"}});
  EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(2500));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "The printer \"quorvane-gone\" did not answer its status request.");

  make_queue("quorvane-usb", "usb://Acme/Till?serial=1");
  const auto usb = run("device_status", nlohmann::json{{"printer", "quorvane-usb"}, {"protocol", "escpos"}});
  ASSERT_FALSE(usb);
  EXPECT_EQ(usb.error(), "The printer \"quorvane-usb\" cannot be asked for its status (connection: usb through the spooler).");
}

TEST_F(DeviceCups, PrintAndVerifyReportsTheJobsEndAndTheDevice) {
  make_queue("quorvane-escpos", standin_->uri());
  standin_->set_state("near_end");
  const std::string bytes = "\x1b@verify me\n";
  const auto answer = run("print_job", nlohmann::json{{"printer", "quorvane-escpos"},
                                                      {"data", base64(bytes)},
                                                      {"kind", "raw"},
                                                      {"wait", true},
                                                      {"wait_seconds", 60},
                                                      {"protocol", "escpos"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("state"), "completed") << answer->dump();
  EXPECT_EQ(answer->at("reasons"), nlohmann::json::array());
  ASSERT_TRUE(answer->at("device").is_object()) << answer->dump();
  EXPECT_EQ(answer->at("device").at("paper"), "near_end");
  int number = 1;
  while (std::filesystem::exists(standin_->job(number + 1))) ++number;
  EXPECT_EQ(standin_->wait_for_job(number), bytes);

  // A paused queue never finishes the job within the wait.
  ASSERT_EQ(run_tool("cupsdisable quorvane-escpos"), 0);
  const auto held = run("print_job", nlohmann::json{{"printer", "quorvane-escpos"},
                                                    {"data", base64("x")},
                                                    {"kind", "raw"},
                                                    {"wait", true},
                                                    {"wait_seconds", 1}});
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->at("state"), "timed_out");
  run_tool("cancel -a quorvane-escpos");
}

// A USB queue whose device has a node of its own: the node is found by the serial of the queue's
// URI among the machine's USB printers (a made-up machine: fake_usb_printer.hpp) and asked there.
TEST_F(DeviceCups, AUsbQueueIsAskedOnTheNodeWhoseIdIsItsDevice) {
  using namespace escpos::test_support;
  constexpr std::uint8_t base = 0x12;  // the fixed bits of every answer
  const FakeDevice other({{base, base, base, base}});
  // Offline with the cover open and the roll at its end.
  const FakeDevice till({{base | 0x08, base | 0x04, base, base | 0x60}});
  UsbTree tree;
  tree.add("lp0", "MFG:EPSON;CMD:ESC/POS;MDL:TM-T20III;SN:X5KE02;", other.path());
  tree.add("lp1", "MFG:EPSON;CMD:ESC/POS;MDL:TM-T20III;SN:X5KE01;", till.path());
  make_queue("quorvane-usb-till", "usb://EPSON/TM-T20III?serial=X5KE01");
  make_queue("quorvane-usb-unplugged", "usb://EPSON/TM-T20III?serial=X5KE03");

  const auto record = record_of("quorvane-usb-till");
  ASSERT_TRUE(record);
  const std::string id = record->at("id");
  const auto status = device_status({id, true}, DeviceProtocol::escpos, tree.roots());
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (nlohmann::json{{"online", false}, {"paper", "out"}, {"cover_open", true},
                                     {"drawer_open", false}, {"error", false}, {"recoverable", false}}));

  const auto unplugged = device_status({"quorvane-usb-unplugged", false}, DeviceProtocol::escpos, tree.roots());
  ASSERT_FALSE(unplugged);
  EXPECT_EQ(unplugged.error(),
            "The printer \"quorvane-usb-unplugged\" cannot be asked for its status (connection: usb through the spooler).");
}

#endif

}  // namespace
}  // namespace quorvane::printing
