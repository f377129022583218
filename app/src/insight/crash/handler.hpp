#pragma once
// The process's crash handlers: when the program crashes they write a report (and on Windows a
// minidump) into the report folder before the process ends.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::insight::crash {

// Installs the handlers once, at start-up, before other threads run; they write into `folder`
// (made when missing) and name `version`. Everything they need is prepared here, so that the
// handlers themselves only format into fixed buffers and write.
std::expected<void, std::string> install_crash_handler(const std::filesystem::path& folder, std::string_view version);

// The system, its version and the processor, as reports name them ("Linux 6.1.0-18 x86_64").
std::string os_description();

}  // namespace quorvane::insight::crash
