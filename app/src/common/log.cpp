#include "common/log.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>

#include "common/handle.hpp"
#ifdef _WIN32
#include "common/text.hpp"
#endif

namespace quorvane::log {
namespace {

void close_file(std::FILE* file) { std::fclose(file); }

struct Sink {
  std::mutex mutex;
  std::filesystem::path file;  // empty: no file
  Unique<std::FILE*, close_file> out;
};

Sink& sink() {
  static Sink* s = new Sink;  // never destroyed: worker threads may log while the process ends
  return *s;
}

std::FILE* open_for_append(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"ab");
#else
  return std::fopen(path.c_str(), "ab");
#endif
}

std::filesystem::path numbered(const std::filesystem::path& file, int n) {
  auto out = file;
  out += "." + std::to_string(n);
  return out;
}

// quorvane.log -> .1 -> .2; the oldest falls off.
void rotate(Sink& s) {
  s.out.reset();
  std::error_code ec;
  for (int n = kept_files - 1; n >= 1; --n) {
    const auto from = n == 1 ? s.file : numbered(s.file, n - 1);
    std::filesystem::rename(from, numbered(s.file, n), ec);
  }
  s.out.reset(open_for_append(s.file));
}

// UTC to the millisecond: 2026-12-16T06:05:01.123Z.
std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(millis));
  return text;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::info: return "INFO ";
    case Level::warning: return "WARN ";
    case Level::error: return "ERROR";
  }
  return "INFO";
}

// One line per call: control characters would let a message forge further lines.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
  return out;
}

}  // namespace

void open(const std::filesystem::path& folder) {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.out.reset();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  s.file = folder / "quorvane.log";
  s.out.reset(open_for_append(s.file));
}

void close() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  s.out.reset();
  s.file.clear();
}

void write(Level level, std::string_view area, std::string_view message) {
  const std::string line = timestamp() + " " + level_name(level) + " " + one_line(area) + ": " + one_line(message) + "\n";
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
#ifndef _WIN32
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
#endif
  if (!s.out) return;
  std::fwrite(line.data(), 1, line.size(), s.out.get());
  std::fflush(s.out.get());
  std::error_code ec;
  if (std::filesystem::file_size(s.file, ec) >= rotate_at_bytes && !ec) rotate(s);
}

void flush() {
  Sink& s = sink();
  std::lock_guard lock(s.mutex);
  if (s.out) std::fflush(s.out.get());
}

}  // namespace quorvane::log
