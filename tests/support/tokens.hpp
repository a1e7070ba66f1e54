// Tokens signed by hand, so tests can make ones our create_token never would.
#pragma once

#include <openssl/hmac.h>

#include <cstdint>
#include <string>

#include "auth/auth.hpp"

namespace moonwake::test {

// The signature is HMAC-SHA256 whatever `header` says, and neither part is checked as JSON, so a
// test can give a false header or malformed claims a matching signature.
inline std::string sign_token(const std::string& header, const std::string& payload, const std::string& secret) {
  std::string input = auth::base64url_encode(header) + "." + auth::base64url_encode(payload);
  unsigned char mac[64];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
  // The raw MAC bytes are encoded, not a hex form; SHA-256 sets len to 32.
  return input + "." + auth::base64url_encode(std::string_view(reinterpret_cast<char*>(mac), len));
}

inline const std::string hs256_header = R"({"typ":"JWT","alg":"HS256"})";

// An HS256 token for these claims.
inline std::string token_for(const std::string& sub, const std::string& email, std::int64_t iat, std::int64_t exp,
                             const std::string& secret) {
  // Claims go in unescaped, times as bare numbers: u1, a@b, 100 and 200 give
  // {"sub":"u1","email":"a@b","iat":100,"exp":200}.
  return sign_token(hs256_header,
                    R"({"sub":")" + sub + R"(","email":")" + email + R"(","iat":)" + std::to_string(iat) +
                        R"(,"exp":)" + std::to_string(exp) + "}",
                    secret);
}

}  // namespace moonwake::test
