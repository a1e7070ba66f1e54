/*
 * Takes request text apart and decodes it, without ever refusing: odd input yields a literal, an
 * empty value or false. Text is split at its separators first and decoded afterwards, so an
 * escaped separator stays part of the data.
 */
#include "net/request_text.hpp"

#include "shared/text.hpp"

namespace moonwake::net {

namespace {
// Gives -1 for a character that is no hex digit, which percent_decode takes as an ill-formed
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

// Goes through the input once and does not decode its own output: "%2541" becomes "%41", not "A".
// "100%" and "%zz" come out unchanged. The result may hold any byte, so a caller that needs UTF-8
// must check it.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

// "a=1&&b&c=x=y" gives (a, 1), (b, empty) and (c, "x=y"): empty pairs are dropped, a missing "="
// means an empty value, and only the first "=" splits. Repeated keys are all kept.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    out.emplace_back(percent_decode(key, true), percent_decode(value, true));
  }
  return out;
}

bool is_json_content_type(std::string_view content_type) {
  std::string_view essence = trim(content_type.substr(0, content_type.find(';')));
  std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = essence.substr(0, slash);
  std::string_view subtype = essence.substr(slash + 1);
  if (!iequals_ascii(type, "application")) return false;
  if (iequals_ascii(subtype, "json")) return true;
  // The size test asks for something before the suffix, so "problem+json" passes and a bare
  // "+json" does not.
  return subtype.size() > 5 && iequals_ascii(subtype.substr(subtype.size() - 5), "+json");
}

}  // namespace moonwake::net
