// Bearer tokens (JWT, HS256 only) and password hashes (Argon2id PHC strings). Plain functions
// without state: the secret is passed in on every call. No HTTP here: the desktop links it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/claims.hpp"
#include "shared/expected.hpp"
#include "shared/uuid.hpp"

namespace moonwake::auth {

struct AuthError {
  std::string message;
};

inline constexpr std::int64_t token_lifetime_secs = 86'400;
inline constexpr std::int64_t token_leeway_secs = 60;
// The owner token's e-mail claim: names the local owner, and can never be delivered.
inline constexpr std::string_view owner_email = "owner@moonwake.invalid";

Expected<std::string, AuthError> create_token(const Uuid& user_id, std::string_view email, std::string_view secret);
Expected<Claims, AuthError> validate_token(std::string_view token, std::string_view secret);
// The same check against a given clock (whole seconds since the epoch).
Expected<Claims, AuthError> validate_token_at(std::string_view token, std::string_view secret, std::int64_t now_secs);
Expected<std::string, AuthError> create_owner_token(std::string_view secret);

// Argon2id, m=19456, t=2, p=1, 16-byte salt, 32-byte hash. Error: "Hash error: " and the cause.
Expected<std::string, AuthError> hash_password(std::string_view password);
// Uses the parameters written in `stored`. Error ("Invalid hash: ...") only when `stored` is not
// a PHC string; false for a mismatch or a kind of hash this verifier does not know.
Expected<bool, AuthError> verify_password(std::string_view password, std::string_view stored);

// The request authentication layer: "Bearer <token>" (scheme in any letter case, one space).
std::optional<Claims> authenticate(std::string_view authorization, std::string_view secret);

// Base64url without padding; decoding refuses padding, other alphabets and stray bits.
std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace moonwake::auth
