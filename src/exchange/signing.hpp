// Request signing as the exchange checks it: RSA-PSS with SHA-256, MGF1 with SHA-256 and a salt
// as long as the digest, over the millisecond timestamp, the method and the path without its
// query, sent base64-encoded in three headers. The key and the signatures never reach a log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "shared/expected.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace moonwake::exchange {

inline constexpr std::string_view key_header = "KALSHI-ACCESS-KEY";
inline constexpr std::string_view timestamp_header = "KALSHI-ACCESS-TIMESTAMP";
inline constexpr std::string_view signature_header = "KALSHI-ACCESS-SIGNATURE";

// What is signed: the timestamp in milliseconds, the method in capitals and the path from the
// root, without the query string.
std::string signed_message(std::int64_t timestamp_ms, std::string_view method, std::string_view target);

// Why a key file cannot be used, for the status the user sees.
enum class KeyFileState { Ok, Missing, Unreadable, ReadableByOthers, NotAKey };

struct KeyProblem {
  KeyFileState state = KeyFileState::Missing;
  std::string message;  // what is wrong and how to mend it, naming the file
};

// Whether the key file at `file` may be used, without reading the key: refused when it is
// missing, not a regular file, or open to the group or others (as ssh refuses such a key).
Expected<Done, KeyProblem> check_key_file(const std::filesystem::path& file);

class SigningKey {
 public:
  // A PEM private key, PKCS#1 ("BEGIN RSA PRIVATE KEY") or PKCS#8 ("BEGIN PRIVATE KEY"), after
  // check_key_file. The error never quotes the file's content.
  static Expected<SigningKey, KeyProblem> load(const std::filesystem::path& file);
  static Expected<SigningKey, std::string> from_pem(std::string_view pem);
  // A new 2048-bit key, written PKCS#8 to `file` readable by its owner only (the file must not
  // exist yet).
  static Expected<SigningKey, std::string> create(const std::filesystem::path& file);

  // The base64 signature of signed_message(timestamp_ms, method, target).
  Expected<std::string, std::string> sign(std::int64_t timestamp_ms, std::string_view method,
                                          std::string_view target) const;
  // The public half, PEM, for whoever verifies.
  std::string public_pem() const;

 private:
  explicit SigningKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_;
};

class VerifyingKey {
 public:
  static Expected<VerifyingKey, std::string> from_pem(std::string_view public_pem);
  // Whether `signature` (base64) is this key's signature of the request, with exactly the
  // digest-long salt.
  bool verify(std::int64_t timestamp_ms, std::string_view method, std::string_view target,
              std::string_view signature) const;

 private:
  explicit VerifyingKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace moonwake::exchange
