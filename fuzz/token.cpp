// Bearer token checks. The first byte picks what the rest is: a whole Authorization value, or
// the header and claims of a token this target signs with the right secret (so the fuzzer
// reaches the claims reader, which no forged signature gets to), or an e-mail to sign in.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/auth.hpp"
#include "check.hpp"
#include "shared/json.hpp"

using namespace moonwake;
using fuzz::check;

namespace {

constexpr std::string_view secret = "fuzz-secret-0123456789abcdef0123";
constexpr std::int64_t now = 1'700'000'000;

std::string sign(std::string_view input) {
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &len);
  return auth::base64url_encode(std::string_view(reinterpret_cast<const char*>(mac), len));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 3;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  if (mode == 0) {
    (void)auth::authenticate(rest, secret);
    (void)auth::validate_token_at(rest, secret, now);
    if (auto bytes = auth::base64url_decode(rest)) {
      check(auth::base64url_encode(*bytes) == rest, "base64url has one text for each value");
    }
    return 0;
  }

  if (mode == 1) {
    // Header and claims JSON, split at the first NUL.
    const std::size_t cut = rest.find('\0');
    const std::string_view header = rest.substr(0, cut);
    const std::string_view claims = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    const std::string input = auth::base64url_encode(header) + "." + auth::base64url_encode(claims);
    const std::string token = input + "." + sign(input);
    auto valid = auth::validate_token_at(token, secret, now);
    if (valid) check(valid->exp >= now - auth::token_leeway_secs, "an accepted token has not expired");
    (void)auth::authenticate("Bearer " + token, secret);
    return 0;
  }

  // A token made for any e-mail (they come from JSON: UTF-8) is accepted and carries it.
  if (!json::is_valid_utf8(rest)) return 0;
  auto token = auth::create_token(Uuid::nil(), rest, secret);
  check(token.has_value(), "a token is made");
  auto claims = auth::validate_token(*token, secret);
  check(claims.has_value(), "a fresh token is accepted");
  check(claims->email == rest, "the token carries the e-mail");
  check(!auth::validate_token(*token, "another-secret").has_value(), "another secret refuses it");
  return 0;
}
