/*
 * Issues and checks signed tokens, and hashes and verifies passwords. A token is three base64url
 * parts joined by dots: header, claims, and an HMAC-SHA256 over the first two as text. Checking
 * runs in a fixed order: shape, algorithm, signature, claims, expiry, so claims are read only once
 * the signature has matched. Passwords go through Argon2id with a fresh random salt, and the
 * resulting string carries its own parameters, which verification reads back. Nothing is kept
 * between calls, and failures come back as values.
 */
#include "auth/auth.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <vector>

#include "shared/json.hpp"

namespace moonwake::auth {

namespace {

constexpr char b64url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// In KiB, so 19456 is 19 MiB for each hash. These costs are written into every hash made here and
// read back from it, so changing them affects new hashes and leaves stored ones verifiable.
constexpr std::uint32_t argon_m_cost = 19456;
constexpr std::uint32_t argon_t_cost = 2;
constexpr std::uint32_t argon_parallelism = 1;
constexpr std::size_t salt_len = 16;
constexpr std::size_t hash_len = 32;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, 32> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac.data(), &len);
  return mac;
}

std::string header_json() {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.field("typ", "JWT");
  w.field("alg", "HS256");
  w.end_object();
  return out;
}

// Adds no data to Claims, only the list of JSON names. Self is deduced as const or not, so the one
// list can serve both writing in create_token and reading in read_part.
struct TokenClaims : Claims {
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("sub", s.sub);
    f("email", s.email);
    f("iat", s.iat);
    f("exp", s.exp);
  }
};

struct TokenHeader {
  std::string alg;
  template <class Self, class F>
  static void fields(Self& s, F&& f) {
    f("alg", s.alg);
  }
};

// Turns one token part into a T in three steps: base64url to bytes, bytes to JSON, JSON to fields.
// A failure at any step gives nullopt, and the caller words the error.
template <class T>
std::optional<T> read_part(std::string_view encoded) {
  auto raw = base64url_decode(encoded);
  if (!raw) return std::nullopt;
  auto doc = json::parse(*raw);
  if (!doc) return std::nullopt;
  auto value = json::read<T>(*doc);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // Rounds 4n/3 up, the exact unpadded length: 1 byte needs 2 characters, 2 need 3, 3 need 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += b64url_alphabet[(v >> 18) & 63];
    out += b64url_alphabet[(v >> 12) & 63];
    out += b64url_alphabet[(v >> 6) & 63];
    out += b64url_alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One leftover byte fills 6 bits of the first character and 2 of the second, whose low 4 bits
  // are zero: "M" (0x4D) becomes "TQ". Two leftover bytes make three characters with 2 zero bits
  // at the end. base64url_decode insists on those zeros.
  if (rest == 1) {
    std::uint32_t v = byte(i) << 16;
    out += b64url_alphabet[(v >> 18) & 63];
    out += b64url_alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += b64url_alphabet[(v >> 18) & 63];
    out += b64url_alphabet[(v >> 12) & 63];
    out += b64url_alphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // A single character beyond whole groups of four carries 6 bits, too few for a byte, so no input
  // encodes to such a length.
  if (text.size() % 4 == 1) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    // acc is never cleared. Old bits move up and fall off the top, which is harmless because only
    // the lowest 12 bits or fewer are read. For "TQ", 12 bits give the byte 0x4D and leave 4 zero
    // bits; "TR" would leave 0001 and is refused below.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits left over must be zero, or two texts would decode to the same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

Expected<std::string, AuthError> create_token(const Uuid& user_id, std::string_view email, std::string_view secret) {
  TokenClaims claims;
  claims.sub = user_id.to_string();
  claims.email = email;
  claims.iat = unix_now();
  claims.exp = unix_now() + token_lifetime_secs;
  // The signature covers the encoded text, dot included, not the JSON behind it. The checking side
  // can then sign the received characters as they are, without having to rebuild the same JSON.
  std::string signing_input = base64url_encode(header_json()) + "." + base64url_encode(json::to_text(claims));
  auto mac = hmac_sha256(secret, signing_input);
  return signing_input + "." +
         base64url_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

Expected<Claims, AuthError> validate_token_at(std::string_view token, std::string_view secret, std::int64_t now_secs) {
  auto first = token.find('.');
  // With no first dot the search is skipped and npos carried over, so the next test refuses the
  // token before second + 1 could wrap round to 0.
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return unexpected(AuthError{"token is not three parts"});
  }
  auto header = read_part<TokenHeader>(token.substr(0, first));
  if (!header) return unexpected(AuthError{"token header is malformed"});
  // The algorithm is fixed here, not chosen by the token: a header naming any other, "none"
  // included, is refused before a signature is computed.
  if (header->alg != "HS256") return unexpected(AuthError{"token algorithm is not HS256"});

  auto signature = base64url_decode(token.substr(second + 1));
  auto mac = hmac_sha256(secret, token.substr(0, second));
  // The length must be compared first, since CRYPTO_memcmp reads mac.size() bytes from both sides.
  // Its running time does not depend on where the bytes differ, which an ordinary comparison would
  // reveal.
  if (!signature || signature->size() != mac.size() || CRYPTO_memcmp(signature->data(), mac.data(), mac.size()) != 0) {
    return unexpected(AuthError{"token signature is invalid"});
  }

  auto claims = read_part<TokenClaims>(token.substr(first + 1, second - first - 1));
  if (!claims) return unexpected(AuthError{"token claims are malformed"});
  // The leeway allows for clocks that disagree. With exp 1000 the token still passes at 1060 and
  // is refused from 1061.
  if (claims->exp < now_secs - token_leeway_secs) return unexpected(AuthError{"token has expired"});
  return static_cast<Claims>(*claims);
}

Expected<Claims, AuthError> validate_token(std::string_view token, std::string_view secret) {
  return validate_token_at(token, secret, unix_now());
}

// The owner is an ordinary token whose subject is the nil UUID, so it expires and is checked like
// any other.
Expected<std::string, AuthError> create_owner_token(std::string_view secret) {
  return create_token(Uuid::nil(), owner_email, secret);
}

Expected<std::string, AuthError> hash_password(std::string_view password) {
  std::array<unsigned char, salt_len> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    return unexpected(AuthError{"Hash error: the random source failed"});
  }
  // argon2_encodedlen counts the terminating null, so the buffer fits exactly and the string below
  // can be built up to that null.
  std::vector<char> encoded(argon2_encodedlen(argon_t_cost, argon_m_cost, argon_parallelism, salt_len, hash_len,
                                              Argon2_id));
  int rc = argon2id_hash_encoded(argon_t_cost, argon_m_cost, argon_parallelism, password.data(), password.size(),
                                 salt.data(), salt.size(), hash_len, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return unexpected(AuthError{std::string("Hash error: ") + argon2_error_message(rc)});
  return std::string(encoded.data());
}

namespace {

bool phc_b64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '.';
}

// The shape of a PHC string: $id[$v=version][$param=value(,param=value)*][$salt[$hash]].
// Answers why it is not one, or nullopt when it is.
std::optional<std::string> phc_shape_error(std::string_view s, std::string_view* id) {
  if (s.empty() || s.front() != '$') return "does not start with '$'";
  std::vector<std::string_view> parts;
  std::size_t pos = 1;
  while (true) {
    std::size_t next = s.find('$', pos);
    parts.push_back(s.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  *id = parts[0];
  if (id->empty() || id->size() > 32) return "algorithm identifier has a bad length";
  for (char c : *id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return "algorithm identifier has bad characters";
  }
  std::size_t i = 1;
  if (i < parts.size() && parts[i].starts_with("v=")) {
    if (parts[i].size() == 2) return "version is empty";
    for (char c : parts[i].substr(2)) {
      if (c < '0' || c > '9') return "version is not a number";
    }
    ++i;
  }
  // An '=' marks the parameter part, because salt and hash are written without padding and cannot
  // contain one.
  if (i < parts.size() && parts[i].find('=') != std::string_view::npos) {
    std::string_view params = parts[i];
    while (!params.empty()) {
      std::size_t comma = params.find(',');
      std::string_view param = params.substr(0, comma);
      std::size_t eq = param.find('=');
      if (eq == std::string_view::npos || eq == 0 || eq + 1 == param.size()) return "parameter is malformed";
      params = comma == std::string_view::npos ? std::string_view{} : params.substr(comma + 1);
      if (comma != std::string_view::npos && params.empty()) return "parameter list ends with ','";
    }
    ++i;
  }
  // Cannot wrap below zero: i is raised only after a check that it is less than parts.size().
  if (parts.size() - i > 2) return "too many fields";
  for (; i < parts.size(); ++i) {
    if (parts[i].empty()) return "salt or hash is empty";
    for (char c : parts[i]) {
      if (!phc_b64_char(c)) return "salt or hash is not Base64";
    }
  }
  return std::nullopt;
}

}  // namespace

Expected<bool, AuthError> verify_password(std::string_view password, std::string_view stored) {
  std::string_view id;
  if (auto why = phc_shape_error(stored, &id)) return unexpected(AuthError{"Invalid hash: " + *why});
  argon2_type type;
  if (id == "argon2id") {
    type = Argon2_id;
  } else if (id == "argon2i") {
    type = Argon2_i;
  } else if (id == "argon2d") {
    type = Argon2_d;
  } else {
    // A well-formed string of another kind is no error, merely a password that does not match.
    return false;
  }
  // argon2_verify needs a null-terminated string, which a view does not promise.
  std::string text(stored);
  return argon2_verify(text.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

std::optional<Claims> authenticate(std::string_view authorization, std::string_view secret) {
  constexpr std::string_view scheme = "bearer ";
  // Also refuses the scheme with nothing after it, and keeps the loop inside the text.
  if (authorization.size() <= scheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = authorization[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return std::nullopt;
  }
  // A second space would stay at the front of the token and fail there, as it is not a base64url
  // character. The reason for a refusal is dropped: callers learn only that there are no claims.
  auto claims = validate_token(authorization.substr(scheme.size()), secret);
  if (!claims) return std::nullopt;
  return std::move(*claims);
}

}  // namespace moonwake::auth
