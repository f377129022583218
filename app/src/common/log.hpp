#pragma once
// The program's one log: lines with time, level, area and message, appended to "quorvane.log" in
// the user's data folder for the program (rotated at 1 MiB, three files kept) and, on Linux, also
// written to the standard error stream. Any thread may log. Nothing a page sends as content, no
// cookie and no secret is ever passed here.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quorvane::log {

enum class Level { info, warning, error };

inline constexpr std::uintmax_t rotate_at_bytes = 1024 * 1024;
inline constexpr int kept_files = 3;  // quorvane.log, quorvane.log.1, quorvane.log.2

// Starts writing to "quorvane.log" in `folder` (created when missing). Until then, and whenever the
// file cannot be written, lines go to the standard error stream alone.
void open(const std::filesystem::path& folder);
// Stops writing to the file (tests; the program keeps it until it ends).
void close();

void write(Level level, std::string_view area, std::string_view message);
// Waits for a line another thread is writing and pushes it out: for the moment the process ends.
void flush();
inline void info(std::string_view area, std::string_view message) { write(Level::info, area, message); }
inline void warning(std::string_view area, std::string_view message) { write(Level::warning, area, message); }
inline void error(std::string_view area, std::string_view message) { write(Level::error, area, message); }


}  // namespace quorvane::log
