/*
 * Reads and stores the Kalshi key identifier in the engine state, and tells whether a private key
 * path is stored there without returning the path. Saving trims the identifier first, then rejects
 * an empty one, and only then asks for the writer connection.
 */
#include "api/routes/setup.hpp"

#include "api/request.hpp"
#include "store/engine_state.hpp"

namespace moonwake::api::setup {

namespace {

// Takes a decoded code point, not a byte. 0xA0 is a no-break space as a code point but also the
// last byte of "à" (C3 A0), so a test on bytes would cut characters apart.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at s[i] and its length in bytes (text is well-formed UTF-8 from JSON).
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  if (c < 0xE0) return {static_cast<char32_t>(((c & 0x1F) << 6) | (b(i + 1) & 0x3F)), 2};
  if (c < 0xF0) return {static_cast<char32_t>(((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F)), 3};
  return {static_cast<char32_t>(((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
                                (b(i + 3) & 0x3F)),
          4};
}

// Tells only that a path is stored; the file it points to is not opened here.
bool has_private_key(store::Connection& conn) { return store::state_value(conn, "kalshi_private_key_path").has_value(); }

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, n] = decode_at(text, begin);
    if (!is_white_space(c)) break;
    begin += n;
  }
  // Scans forward because characters vary in length, and moves end past each one that is not white
  // space. For " a b " begin is 1 and end goes 2, then 4, which gives "a b"; text of white space
  // only leaves end equal to begin and gives an empty result.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    auto [c, n] = decode_at(text, i);
    i += n;
    if (!is_white_space(c)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

ApiResponse<KalshiKeysResponse> get_kalshi_keys(const ApiState& state) {
  auto conn = state.db->acquire();
  KalshiKeysResponse r;
  r.api_key_id = store::state_value(*conn, "kalshi_api_key_id");
  r.has_private_key = has_private_key(*conn);
  return ApiResponse<KalshiKeysResponse>::success(std::move(r));
}

ApiResponse<KalshiKeysResponse> save_kalshi_keys(const ApiState& state, const SaveKalshiKeysRequest& request) {
  std::string key_id = trim_white_space(request.api_key_id);
  if (key_id.empty()) return ApiResponse<KalshiKeysResponse>::failure("API Key ID cannot be empty");
  auto conn = state.db->writer();
  if (!conn) return ApiResponse<KalshiKeysResponse>::failure("Failed to save API key: " + conn.error().message);
  auto saved = store::set_state(**conn, "kalshi_api_key_id", key_id);
  if (!saved) return ApiResponse<KalshiKeysResponse>::failure("Failed to save API key: " + saved.error().message);
  return ApiResponse<KalshiKeysResponse>::success({std::move(key_id), has_private_key(**conn)});
}

Router router() {
  return {
      {Method::Get, "/api/v1/setup/kalshi-keys", Token::Public, Body::None, without_input(get_kalshi_keys)},
      {Method::Post, "/api/v1/setup/kalshi-keys", Token::Public, Body::Json,
       with_json_body<SaveKalshiKeysRequest>(save_kalshi_keys), Runs::Writes},
  };
}

}  // namespace moonwake::api::setup
