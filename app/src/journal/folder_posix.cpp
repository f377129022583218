#include "journal/folder.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/handle.hpp"

namespace quorvane::journal {
namespace {

void close_descriptor(int fd) { ::close(fd); }
using Descriptor = Unique<int, close_descriptor, -1>;

std::string os_error(std::string_view what, const std::filesystem::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());
  if (::chmod(folder.c_str(), 0700) != 0) return std::unexpected(os_error("cannot restrict", folder));
  return {};
}

std::expected<void, std::string> make_private_file(const std::filesystem::path& file) {
  if (::chmod(file.c_str(), 0600) != 0) return std::unexpected(os_error("cannot restrict", file));
  return {};
}

std::expected<void, std::string> write_durably(const std::filesystem::path& file, std::string_view text) {
  const auto aside = std::filesystem::path(file).concat(".new");
  {
    const Descriptor fd(::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(os_error("cannot create", aside));
    for (std::size_t done = 0; done < text.size();) {
      const auto n = ::write(fd.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(os_error("cannot write", aside));
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return std::unexpected(os_error("cannot sync", aside));
  }
  if (::rename(aside.c_str(), file.c_str()) != 0) return std::unexpected(os_error("cannot replace", file));
  return sync_folder(file.parent_path());
}

std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(os_error("cannot open", folder));
  if (::fsync(fd.get()) != 0) return std::unexpected(os_error("cannot sync", folder));
  return {};
}

}  // namespace quorvane::journal
