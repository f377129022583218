#pragma once
// What the printing tests share: the capture queues of the private CUPS (scripts/cups-standin.sh),
// the jobs they received (DIR/jobs/QUEUE/job-N.bin), and calling a command as the page would.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "printing/commands.hpp"

namespace quorvane::printing::test_support {

namespace fs = std::filesystem;

inline const std::string receipt_queue = "quorvane-receipt";
inline const std::string label_queue = "quorvane-label";
inline const std::string wide_queue = "quorvane-\U0001F9FE";
inline const std::string closed_queue = "quorvane-closed";

inline fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline fs::path jobs_folder(const std::string& queue) {
  // The server's folder holds its socket and the capture folders.
  const char* server = std::getenv("CUPS_SERVER");
  if (server == nullptr) throw std::runtime_error("CUPS_SERVER is not set");
#ifdef _WIN32
  // A Unix path; Wine shows the Unix root as drive Z:.
  const fs::path socket = utf8_path("Z:" + std::string(server));
#else
  const fs::path socket = utf8_path(server);
#endif
  return socket.parent_path() / "jobs" / utf8_path(queue);
}

inline std::size_t job_count(const std::string& queue) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(jobs_folder(queue)))
    if (entry.path().extension() == ".bin") ++count;
  return count;
}

// The bytes of the queue's job number `number`, once it has fully arrived.
inline std::string wait_for_job(const std::string& queue, std::size_t number) {
  const fs::path file = jobs_folder(queue) / ("job-" + std::to_string(number) + ".bin");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no job arrived at " + file.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline const ResourceDirectory no_resources = [] {
  return std::expected<std::filesystem::path, std::string>(std::unexpected("unknown path"));
};

// The call of the command named in `call`, as its registry entry makes it.
inline shell::Answer run_call(const shell::CommandCall& call) {
  if (call.name == "list_printers") return list_printers_call(call);
  if (call.name == "print_raw") return print_raw_call(call);
  if (call.name == "print_pdf") return print_pdf_call(call, no_resources);
  if (call.name == "print_job") return print_job_call(call, no_resources);
  if (call.name == "printer_status") return printer_status_call(call);
  if (call.name == "job_status") return job_status_call(call);
  if (call.name == "device_status") return device_status_call(call);
  throw std::runtime_error("command not handled");
}

inline shell::Answer run(std::string name, nlohmann::json arguments) { return run_call({std::move(name), std::move(arguments)}); }

inline const std::string small_pdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 144 72]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

inline std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = std::uint8_t(bytes[i]) << 16 | std::uint8_t(bytes[i + 1]) << 8 | std::uint8_t(bytes[i + 2]);
    for (int s : {18, 12, 6, 0}) out += alphabet[(v >> s) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint8_t(bytes[i]) << 16 | (rest == 2 ? std::uint8_t(bytes[i + 1]) << 8 : 0);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

#ifndef _WIN32
// Runs a command of the CUPS tools (which follow CUPS_SERVER), quietly; its exit status.
inline int run_tool(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status == -1 ? -1 : WEXITSTATUS(status);
}
#endif

}  // namespace quorvane::printing::test_support
