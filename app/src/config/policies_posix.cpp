#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/handle.hpp"
#include "config/build_settings.hpp"
#include "config/policy_file.hpp"

namespace quorvane::config {
namespace {

void close_policy_file(int fd) { ::close(fd); }
using PolicyFile = Unique<int, close_policy_file, -1>;

std::string system_error_text(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);  // GNU variant: returns the text
}

}  // namespace

PolicyReading read_policy_file(const std::string& path, const EndpointHosts& hosts) {
  const PolicyFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    // No file is the usual case: nothing is managed.
    if (errno == ENOENT) return {};
    return unreadable_policies("policies in " + path + " cannot be read: " + system_error_text(errno));
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return unreadable_policies("policies in " + path + " cannot be read: " + system_error_text(errno));
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  std::vector<std::string> ignored;
  auto values = read_policy_document(text, ignored);
  if (!values) return PolicyReading{.policies = {}, .ignored = {"policies in " + path + " ignored: " + values.error()}};
  auto reading = parse_policies(*values, hosts);
  reading.ignored.insert(reading.ignored.begin(), ignored.begin(), ignored.end());
  return reading;
}

PolicyReading load_policies(const EndpointHosts& hosts) { return read_policy_file(build_settings::policy_file, hosts); }

}  // namespace quorvane::config
