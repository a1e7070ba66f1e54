/*
 * Answers the commands the page may call: two fixed engine addresses and a freshly signed owner
 * token. For the token, the configuration is located, read and searched for its secret on that
 * same call, so an edited secret takes effect without a restart.
 */
#include "desktop/commands.hpp"

#include <fstream>
#include <iterator>

#include "auth/auth.hpp"
#include "shared/config_location.hpp"
#include "shared/json.hpp"

namespace moonwake::desktop {
namespace {

// Length of the Unicode white-space character at the start (or end) of s, or 0.
std::size_t space_prefix(std::string_view s) {
  // Each entry is two or three bytes of UTF-8, which is why callers remove the returned length and
  // not one character.
  static constexpr std::string_view wide[] = {
      "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  if (s.empty()) return 0;
  if (s[0] == ' ' || (s[0] >= '\t' && s[0] <= '\r')) return 1;
  for (std::string_view w : wide) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

std::size_t space_suffix(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    // The match must fill the whole tail. A lone last byte of a wider character is no match by
    // itself, so the search goes on to two and then three bytes.
    if (space_prefix(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view trim_space(std::string_view s) {
  while (std::size_t n = space_prefix(s)) s.remove_prefix(n);
  while (std::size_t n = space_suffix(s)) s.remove_suffix(n);
  return s;
}

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::string json_string(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

}  // namespace

std::optional<std::string> jwt_secret_from(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    line = trim_space(line);
    if (!line.starts_with("jwt_secret")) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = line.substr(eq + 1);
    value = value.substr(0, value.find('='));
    // Spaces go first, then double quotes, then single ones. Spaces inside the quotes are kept,
    // and '"x"' in single quotes keeps its double quotes.
    value = trim_char(trim_char(trim_space(value), '"'), '\'');
    // An empty value does not end the search; a later line may still supply one.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::string> read_jwt_secret() {
  // The engine's rule without --config: ./config.toml when present, else the user's file.
  std::error_code ec;
  auto location = locate_config(std::nullopt, std::filesystem::current_path(ec));
  if (!location) return std::nullopt;
  std::ifstream file{location->file, std::ios::binary};
  if (!file) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // Checked over the whole file, so one invalid byte anywhere means no secret at all.
  if (file.bad() || !json::is_valid_utf8(text)) return std::nullopt;
  return jwt_secret_from(text);
}

std::optional<CommandReply> run_command(std::string_view name) {
  if (name == "get_ws_url") return CommandReply{true, json_string(engine_ws_url)};
  if (name == "get_engine_url") return CommandReply{true, json_string(engine_base_url)};
  if (name == "get_owner_token") {
    std::optional<std::string> secret = read_jwt_secret();
    // Given for every reason read_jwt_secret has to answer none, a missing file included. Error
    // texts go out plain, while results are JSON.
    if (!secret) return CommandReply{false, "jwt_secret is not set in config.toml"};
    auto token = auth::create_owner_token(*secret);
    if (!token) return CommandReply{false, token.error().message};
    return CommandReply{true, json_string(*token)};
  }
  return std::nullopt;
}

}  // namespace moonwake::desktop
