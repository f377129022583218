#include "update/client/manifest.hpp"

#include "common/http_url.hpp"

namespace quorvane::update {
namespace {

using nlohmann::json;

bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// Reads an optional member that may be a text or null.
std::expected<std::optional<std::string>, std::string> optional_text(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(std::string("\"") + key + "\" is not a text");
  return it->get<std::string>();
}

std::expected<PlatformEntry, std::string> read_entry(const json& object, std::string_view where) {
  const auto url = object.find("url");
  const auto signature = object.find("signature");
  if (url == object.end()) return std::unexpected(std::string(where) + "has no \"url\"");
  if (!url->is_string()) return std::unexpected(std::string(where) + "\"url\" is not a text");
  if (signature == object.end()) return std::unexpected(std::string(where) + "has no \"signature\"");
  if (!signature->is_string()) return std::unexpected(std::string(where) + "\"signature\" is not a text");
  PlatformEntry entry{url->get<std::string>(), signature->get<std::string>()};
  if (!is_absolute_url(entry.url)) return std::unexpected(std::string(where) + "\"url\" is not an absolute URL");
  return entry;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60)
    return false;
  std::size_t at = 19;
  if (s[at] == '.') {
    const std::size_t first = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == first) return false;
  }
  if (at >= s.size()) return false;
  if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size();
  if (s[at] != '+' && s[at] != '-') return false;
  int offset_hour, offset_minute;
  return at + 6 == s.size() && digits(s, at + 1, 2, offset_hour) && s[at + 3] == ':' &&
         digits(s, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

std::expected<Manifest, std::string> read_manifest(const json& value) {
  const auto fail = [](std::string why) { return std::unexpected("the manifest is unusable: " + std::move(why)); };
  if (!value.is_object()) return fail("it is not a JSON object");
  Manifest m;

  auto version = value.find("version");
  if (version == value.end()) version = value.find("name");
  if (version == value.end()) return fail("it has no \"version\"");
  if (!version->is_string()) return fail("\"version\" is not a text");
  std::string_view text = version->get_ref<const std::string&>();
  while (text.starts_with('v')) text.remove_prefix(1);
  auto parsed = parse_version(text);
  if (!parsed) return fail(parsed.error());
  m.version = std::move(*parsed);

  auto notes = optional_text(value, "notes");
  if (!notes) return fail(notes.error());
  m.notes = std::move(*notes);
  auto pub_date = optional_text(value, "pub_date");
  if (!pub_date) return fail(pub_date.error());
  if (*pub_date && !is_rfc3339_date_time(**pub_date)) return fail("\"pub_date\" is not an RFC 3339 date-time");
  m.pub_date = std::move(*pub_date);
  m.rollout = read_rollout(value);
  m.install_within = install_deadline_after(value);
  if (auto releases = optional_text(value, "releases"); !releases) {
    m.releases = std::unexpected(releases.error());
  } else if (*releases && !is_absolute_url(**releases)) {
    m.releases = std::unexpected("\"releases\" is not an absolute URL");
  } else {
    m.releases = std::move(*releases);
  }

  if (const auto platforms = value.find("platforms"); platforms != value.end()) {
    if (!platforms->is_object()) return fail("\"platforms\" is not an object");
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, entry] : platforms->items()) {
      const std::string where = "platform \"" + key + "\" ";
      if (!entry.is_object()) return fail(where + "is not an object");
      auto read = read_entry(entry, where);
      if (!read) return fail(read.error());
      entries.emplace(key, std::move(*read));
    }
    m.platforms = std::move(entries);
  } else {
    if (value.find("url") == value.end()) return fail("it has neither \"platforms\" nor \"url\"");
    auto read = read_entry(value, "");
    if (!read) return fail(read.error());
    m.everywhere = std::move(*read);
  }
  return m;
}

std::expected<PlatformEntry, std::string> choose_entry(const Manifest& manifest, std::span<const std::string> keys) {
  if (!manifest.platforms) return *manifest.everywhere;
  for (const auto& key : keys) {
    if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  }
  std::string tried;
  for (const auto& key : keys) tried += (tried.empty() ? "" : ", ") + key;
  return std::unexpected("the manifest has no entry for this platform (" + tried + ")");
}

}  // namespace quorvane::update
