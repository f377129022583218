#include "update/handoff/zip_extract.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace quorvane::update::handoff {
namespace {

constexpr std::uint32_t unix_regular = 0x8000;
constexpr std::uint32_t unix_directory = 0x4000;
constexpr std::uint32_t unix_symlink = 0xA000;

std::unexpected<std::string> refused(std::string_view name, std::string_view why) {
  return std::unexpected("The ZIP archive holds an unsafe entry: " + std::string(name) + " (" + std::string(why) + ").");
}

std::string fold_case(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool is_device_name(std::string_view component) {
  const std::string base = fold_case(component.substr(0, component.find('.')));
  static constexpr std::array<std::string_view, 4> plain{"con", "prn", "aux", "nul"};
  if (std::find(plain.begin(), plain.end(), base) != plain.end()) return true;
  // COM1..COM9 and LPT1..LPT9, including the superscript digits Windows also accepts.
  for (const std::string_view prefix : {"com", "lpt"}) {
    if (!base.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(base).substr(3);
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
    if (rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3") return true;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> check_entry_name(std::string_view name) {
  if (name.empty()) return refused(name, "empty name");
  if (name.front() == '/') return refused(name, "absolute path");
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') return refused(name, "backslash");
    if (c == ':') return refused(name, "drive or stream name");
    if (u < 0x20 || u == 0x7F || std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
      return refused(name, "character not allowed in file names");
    }
  }
  std::string_view rest = name;
  if (rest.back() == '/') rest.remove_suffix(1);
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (component.empty()) return refused(name, "empty path step");
    if (component == "." || component == "..") return refused(name, "relative path step");
    // Windows drops trailing dots and spaces, so "..." or ".. " would reach another name.
    if (component.back() == '.' || component.back() == ' ') return refused(name, "name ending in a dot or space");
    if (is_device_name(component)) return refused(name, "device name");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {};
}

std::expected<void, std::string> check_entries(const std::vector<ZipEntry>& entries) {
  std::set<std::string> files;
  std::set<std::string> folders;
  for (const auto& entry : entries) {
    if (auto ok = check_entry_name(entry.name); !ok) return ok;
    const std::uint32_t type = entry.unix_file_type();
    if (type == unix_symlink) return refused(entry.name, "symbolic link");
    if (type != 0 && type != unix_regular && type != unix_directory) return refused(entry.name, "special file");
    if (entry.is_directory() && entry.uncompressed_size != 0) return refused(entry.name, "folder with contents");
    std::string path = fold_case(entry.name);
    if (entry.is_directory()) path.pop_back();
    // Names differing only in case are one file on Windows: the second would replace the first.
    const bool known = files.contains(path) || (!entry.is_directory() && folders.contains(path));
    if (known) return refused(entry.name, "duplicate name");
    (entry.is_directory() ? folders : files).insert(path);
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      folders.insert(path.substr(0, slash));
    }
  }
  for (const auto& folder : folders) {
    if (files.contains(folder)) return refused(folder, "file and folder of the same name");
  }
  return {};
}

std::expected<void, std::string> extract_zip(std::span<const std::uint8_t> archive, const std::string& folder) {
  auto entries = read_zip_directory(archive);
  if (!entries) return std::unexpected(entries.error());
  if (auto ok = check_entries(*entries); !ok) return ok;

  for (const auto& entry : *entries) {
    // Parents first: archives need not list folders, or list them before their files.
    std::string_view name = entry.name;
    if (entry.is_directory()) name.remove_suffix(1);
    const std::size_t last_folder_end = entry.is_directory() ? name.size() : name.rfind('/');
    if (last_folder_end != std::string_view::npos) {
      for (auto slash = name.find('/'); ; slash = name.find('/', slash + 1)) {
        const std::size_t end = std::min(slash, last_folder_end);
        if (auto made = make_directory(join_path(folder, name.substr(0, end))); !made) {
          return std::unexpected(made.error());
        }
        if (end == last_folder_end) break;
      }
    }
    if (entry.is_directory()) continue;
    auto contents = read_zip_entry(archive, entry);
    if (!contents) return std::unexpected(contents.error());
    if (auto written = write_new_file(join_path(folder, name), *contents); !written) return written;
  }
  return {};
}

std::optional<InstallerChoice> pick_installer(std::span<const FolderEntry> listing) {
  for (const auto& entry : listing) {
    if (entry.is_directory) continue;
    const auto dot = entry.name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string_view extension = std::string_view(entry.name).substr(dot + 1);
    if (extension == "exe") return InstallerChoice{entry.name, PackageKind::nsis_setup};
    if (extension == "msi") return InstallerChoice{entry.name, PackageKind::msi};
  }
  return std::nullopt;
}

}  // namespace quorvane::update::handoff
