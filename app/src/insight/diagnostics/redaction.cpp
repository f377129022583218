/*
 * Takes private values out of a text in three passes, each working on the result of the one
 * before: the installation's own secrets, then what follows "?" or "#" in addresses, then values
 * written after a telling name. The literal secrets go first, while the text is unaltered, so one
 * that itself holds a "?" or a comma is still found whole. Each pass copies the untouched
 * stretches and puts the marker in place of what it drops.
 */
#include "insight/diagnostics/redaction.hpp"

#include <algorithm>
#include <array>

#include "common/ascii.hpp"

namespace quorvane::insight::diagnostics {
namespace {

// Names whose value is a secret wherever it is written as name=value or "name": "value".
constexpr std::array secret_names{std::string_view("password"), std::string_view("passphrase"),
                                  std::string_view("secret"),   std::string_view("token"),
                                  std::string_view("api_key"),  std::string_view("apikey"),
                                  std::string_view("authorization")};

// Changes byte for byte and keeps the length, so a position found in the lowered copy is valid in
// the original text too.
std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

bool scheme_char(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

bool ends_address(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

// Stops at more characters than an address does, because a comma or a bracket may belong to an
// address but here separates one value from the next.
bool ends_value(char c) { return ends_address(c) || c == ',' || c == '&' || c == ';' || c == '}' || c == ')'; }

std::string without_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const auto& secret : secrets) {
    std::string result;
    // Lowered anew for each secret, since the replacements before it have shifted the positions.
    const std::string low = lowered(out);
    std::size_t from = 0;
    for (std::size_t at = low.find(secret); at != std::string::npos; at = low.find(secret, from)) {
      result.append(out, from, at - from);
      result.append(removed);
      from = at + secret.size();
    }
    result.append(out, from);
    out = std::move(result);
  }
  return out;
}

// Each address keeps its scheme, host and path; what follows "?" or "#" goes.
std::string without_queries(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", from)) {
    // Walks back over the scheme, but never into text already copied to the output.
    std::size_t start = at;
    while (start > from && scheme_char(text[start - 1])) --start;
    std::size_t end = at + 3;
    while (end < text.size() && !ends_address(text[end])) ++end;
    if (start == at) {  // no scheme before "://": not an address
      out.append(text.substr(from, end - from));
      from = end;
      continue;
    }
    const auto address = text.substr(start, end - start);
    const auto cut = address.find_first_of("?#");
    out.append(text.substr(from, start - from));
    out.append(address.substr(0, cut));
    if (cut != std::string_view::npos) {
      out.push_back(address[cut]);
      out.append(removed);
    }
    // Goes on behind the whole address, so a second "://" inside its query is not looked at again.
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

// name=value, name: value, "name": "value" (the name may be part of a longer one, as in
// SIGNING_PASSWORD): the value goes.
std::string without_named_values(std::string_view text) {
  std::string out(text);
  for (const auto name : secret_names) {
    std::string result;
    const std::string low = lowered(out);
    std::size_t from = 0;
    for (std::size_t at = low.find(name); at != std::string::npos; at = low.find(name, from)) {
      // Steps over the rest of a longer name, as in "token_id=5", to reach the mark behind it.
      std::size_t value = at + name.size();
      while (value < out.size() && (is_ascii_alpha(out[value]) || is_ascii_digit(out[value]) || out[value] == '_')) ++value;
      std::size_t mark = value;
      while (mark < out.size() && (out[mark] == '"' || out[mark] == '\'' || out[mark] == ' ')) ++mark;
      // Without "=" or ":" the name is just a word in a sentence; it is copied and the search goes
      // on after it.
      if (mark >= out.size() || (out[mark] != '=' && out[mark] != ':')) {
        result.append(out, from, value - from);
        from = value;
        continue;
      }
      ++mark;
      while (mark < out.size() && out[mark] == ' ') ++mark;
      // A quoted value runs to its closing quote, spaces and all; a header's to the end of its line.
      char quote = 0;
      if (mark < out.size() && (out[mark] == '"' || out[mark] == '\'')) quote = out[mark++];
      std::size_t end = mark;
      if (quote != 0) {
        while (end < out.size() && out[end] != quote && out[end] != '\n') ++end;
      } else if (name == "authorization") {
        while (end < out.size() && out[end] != '\n' && out[end] != '\r') ++end;
      } else {
        while (end < out.size() && !ends_value(out[end])) ++end;
      }
      // Keeps the name, the mark and an opening quote; the closing quote is copied with the text
      // that follows. So "password": "a b" becomes "password": "[removed]", while an empty value
      // gets no marker.
      result.append(out, from, mark - from);
      if (end > mark) result.append(removed);
      from = end;
    }
    result.append(out, from);
    out = std::move(result);
  }
  return out;
}

}  // namespace

// The length limit also keeps out the empty string, on which the search in without_secrets would
// never move forward.
Redaction::Redaction(std::vector<std::string> secrets) {
  for (auto& secret : secrets) {
    // A short value would blank out ordinary words and numbers.
    if (secret.size() >= 6) secrets_.push_back(lowered(secret));
  }
}

std::string Redaction::apply(std::string_view text) const {
  return without_named_values(without_queries(without_secrets(text, secrets_)));
}

}  // namespace quorvane::insight::diagnostics
