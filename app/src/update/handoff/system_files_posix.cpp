#include "update/handoff/system_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorvane::update::handoff {
namespace {

std::string error_text(int error) {
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);  // GNU variant: returns the text
}

std::unexpected<std::string> os_failure(std::string_view what, const std::string& path, int error) {
  return std::unexpected(std::string(what) + " " + path + ": " + error_text(error) + ".");
}

void close_descriptor(int fd) { ::close(fd); }

using Descriptor = Unique<int, close_descriptor, -1>;
using Folder = Unique<DIR*, ::closedir>;

}  // namespace

void HeldFile::close(std::intptr_t native) { ::close(static_cast<int>(native)); }

bool HeldFile::holds_exactly(std::span<const std::uint8_t> bytes) const {
  if (!native_) return false;
  const int fd = static_cast<int>(native_.get());
  std::uint8_t buffer[64 * 1024];
  std::size_t at = 0;
  while (true) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return at == bytes.size();
    const auto got = static_cast<std::size_t>(n);
    if (got > bytes.size() - at || std::memcmp(buffer, bytes.data() + at, got) != 0) return false;
    at += got;
  }
}

std::expected<HeldFile, std::string> hold_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return os_failure("Cannot open the file", path, errno);
  return HeldFile(fd);
}

char path_separator() { return '/'; }

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out += name;
  return out;
}

std::expected<std::string, std::string> temp_folder() {
  if (const char* dir = std::getenv("TMPDIR"); dir != nullptr && *dir != '\0') return std::string(dir);
  return std::string("/tmp");
}

std::expected<bool, std::string> make_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  return os_failure("Cannot create the folder", path, errno);
}

std::expected<void, std::string> write_new_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) return os_failure("Cannot create the file", path, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure("Cannot write the file", path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Closed here rather than by the owner: a deferred write error may surface only now.
  if (::close(file.release()) != 0) return os_failure("Cannot write the file", path, errno);
  return {};
}

std::expected<std::vector<FolderEntry>, std::string> list_folder(const std::string& path) {
  const Folder dir(::opendir(path.c_str()));
  if (!dir) return os_failure("Cannot list the folder", path, errno);
  std::vector<FolderEntry> out;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      bool is_directory = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        is_directory = ::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(info.st_mode);
      }
      out.push_back({name, is_directory});
    }
    errno = 0;
  }
  if (errno != 0) return os_failure("Cannot list the folder", path, errno);
  return out;
}

std::expected<void, std::string> system_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("Cannot draw random bytes: " + error_text(errno) + ".");
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::optional<std::string> environment_variable(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

}  // namespace quorvane::update::handoff
