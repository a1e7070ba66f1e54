/*
 * Loads or creates an RSA key, signs requests with it and verifies such signatures. Signer and
 * verifier both build their input with signed_message and configure the context with use_pss, so a
 * change to either helper changes both sides at once and must still match what the exchange
 * expects. A key object exists only after its PEM has parsed as RSA or a new key has been written
 * out, so sign and verify do not check the key type again. OpenSSL objects are held by smart
 * pointers, which lets every early return release them.
 */
#include "exchange/signing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace moonwake::exchange {

namespace {

// Copies of a SigningKey or VerifyingKey share one EVP_PKEY, freed with the last of them.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key) { return {key, EVP_PKEY_free}; }

std::string base64(const unsigned char* data, std::size_t size) {
  // Four characters for every three bytes begun: a 256-byte signature takes 4 * 86 = 344.
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<unsigned char>> unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(3 * text.size() / 4);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // DecodeBlock counts the padding as zero bytes.
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // For 344 characters ending in "==", DecodeBlock reports 258 bytes and 256 remain. Left in, the
  // extra zeros would make the signature the wrong length.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// PSS with SHA-256 for both the digest and MGF1, and a salt exactly as long as the digest.
bool use_pss(EVP_PKEY_CTX* ctx) {
  // The padding mode comes first: OpenSSL refuses a PSS salt length while the context is in
  // another mode.
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) > 0 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) > 0 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) > 0;
}

std::string mend_permissions(const std::filesystem::path& file) { return "run: chmod 600 " + file.string(); }

}  // namespace

std::string signed_message(std::int64_t timestamp_ms, std::string_view method, std::string_view target) {
  // Without a '?', find gives npos and substr keeps the whole target.
  std::string_view path = target.substr(0, target.find('?'));
  std::string out = std::to_string(timestamp_ms);
  // The parts are joined with no separator: 1700000000000, "get" and "/a/b?x=1" give
  // "1700000000000GET/a/b".
  for (char c : method) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  out += path;
  return out;
}

Expected<Done, KeyProblem> check_key_file(const std::filesystem::path& file) {
  struct stat st {};
  // stat follows symbolic links, so the type and permissions judged are those of the file a link
  // points to.
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return unexpected(KeyProblem{KeyFileState::Missing, "No private key at " + file.string() +
                                                              ": save the key file the exchange gave you there"});
    }
    return unexpected(KeyProblem{KeyFileState::Unreadable,
                                 "The private key " + file.string() + " cannot be read: " + std::strerror(errno)});
  }
  if (!S_ISREG(st.st_mode)) {
    return unexpected(KeyProblem{KeyFileState::Unreadable, "The private key " + file.string() + " is not a file"});
  }
  // Any group or other bit refuses the key, not just read: 0600 and 0400 pass, 0640 and 0610 do
  // not.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return unexpected(KeyProblem{KeyFileState::ReadableByOthers,
                                 "The private key " + file.string() +
                                     " can be read by other users of this machine and is not used until only you "
                                     "can: " + mend_permissions(file)});
  }
  return Done{};
}

Expected<SigningKey, KeyProblem> SigningKey::load(const std::filesystem::path& file) {
  if (auto usable = check_key_file(file); !usable) return unexpected(usable.error());
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Catches a file that could not be opened. An empty one gets past this and ends as NotAKey, when
  // from_pem finds no key in it.
  if (!in) {
    return unexpected(KeyProblem{KeyFileState::Unreadable, "The private key " + file.string() + " cannot be read"});
  }
  auto key = from_pem(text.str());
  if (!key) {
    return unexpected(KeyProblem{KeyFileState::NotAKey, "The file " + file.string() +
                                                            " is not an RSA private key in PEM form (PKCS#1 or PKCS#8)"});
  }
  return std::move(*key);
}

Expected<SigningKey, std::string> SigningKey::from_pem(std::string_view pem) {
  // The BIO reads the caller's buffer in place, so `pem` must stay alive until the key is parsed,
  // but no longer.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return unexpected(std::string("out of memory"));
  // No pass phrase: an encrypted key is refused rather than asked for.
  auto key = own(PEM_read_bio_PrivateKey(bio.get(), nullptr, [](char*, int, int, void*) { return -1; }, nullptr));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return unexpected(std::string("not an RSA private key"));
  return SigningKey(std::move(key));
}

Expected<SigningKey, std::string> SigningKey::create(const std::filesystem::path& file) {
  // The key is made before the file is opened, so a failure here leaves nothing on disk.
  auto key = own(EVP_RSA_gen(2048));
  if (!key) return unexpected(std::string("the key could not be made"));
  // O_EXCL fails on an existing file, so a key already there is never overwritten. Passing 0600 at
  // creation leaves no moment at which others could open it.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return unexpected("cannot create " + file.string() + ": " + std::strerror(errno));
  std::unique_ptr<BIO, decltype(&BIO_free)> mem(BIO_new(BIO_s_mem()), BIO_free);
  // No cipher is given, so the key is written unencrypted; from_pem could not load it otherwise.
  bool written = mem && PEM_write_bio_PrivateKey(mem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (written) {
    char* data = nullptr;
    long size = BIO_get_mem_data(mem.get(), &data);
    // A short write counts as a failure, since a truncated PEM would not load.
    written = ::write(fd, data, static_cast<std::size_t>(size)) == size;
  }
  // close stands first so that it runs even after a failed write, and its own error counts too.
  written = ::close(fd) == 0 && written;
  if (!written) {
    // O_EXCL above means this call made the file, so removing it destroys no earlier key, and a
    // retry does not trip over it.
    std::filesystem::remove(file);
    return unexpected("cannot write " + file.string());
  }
  return SigningKey(std::move(key));
}

Expected<std::string, std::string> SigningKey::sign(std::int64_t timestamp_ms, std::string_view method,
                                                    std::string_view target) const {
  std::string message = signed_message(timestamp_ms, method, target);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* ctx = nullptr;  // owned by md
  // The init call sets `ctx`, so use_pss has to come after it and before any signing.
  if (!md || EVP_DigestSignInit(md.get(), &ctx, EVP_sha256(), nullptr, key_.get()) != 1 || !use_pss(ctx)) {
    return unexpected(std::string("the signature could not be set up"));
  }
  std::size_t size = 0;
  auto data = reinterpret_cast<const unsigned char*>(message.data());
  // With no output buffer this only asks for the largest signature size, 256 bytes for a 2048-bit
  // key; the second call signs and sets `size` to the length written. The salt is random, so
  // signing the same request twice gives different text.
  if (EVP_DigestSign(md.get(), nullptr, &size, data, message.size()) != 1) {
    return unexpected(std::string("the request could not be signed"));
  }
  std::vector<unsigned char> signature(size);
  if (EVP_DigestSign(md.get(), signature.data(), &size, data, message.size()) != 1) {
    return unexpected(std::string("the request could not be signed"));
  }
  return base64(signature.data(), size);
}

std::string SigningKey::public_pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> mem(BIO_new(BIO_s_mem()), BIO_free);
  // An empty string is the only sign of failure.
  if (!mem || PEM_write_bio_PUBKEY(mem.get(), key_.get()) != 1) return {};
  char* data = nullptr;
  long size = BIO_get_mem_data(mem.get(), &data);
  // Copies the text out, as the buffer belongs to `mem` and goes with it.
  return std::string(data, static_cast<std::size_t>(size));
}

Expected<VerifyingKey, std::string> VerifyingKey::from_pem(std::string_view public_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size())),
                                                BIO_free);
  if (!bio) return unexpected(std::string("out of memory"));
  auto key = own(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return unexpected(std::string("not an RSA public key"));
  return VerifyingKey(std::move(key));
}

bool VerifyingKey::verify(std::int64_t timestamp_ms, std::string_view method, std::string_view target,
                          std::string_view signature) const {
  // Text that is not padded base64 counts as a bad signature, not as a separate error.
  auto raw = unbase64(signature);
  if (!raw) return false;
  std::string message = signed_message(timestamp_ms, method, target);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* ctx = nullptr;
  if (!md || EVP_DigestVerifyInit(md.get(), &ctx, EVP_sha256(), nullptr, key_.get()) != 1 || !use_pss(ctx)) {
    return false;
  }
  // Only 1 means a match; a mismatch gives 0 and other failures may be negative, so the result
  // must not be used as a plain truth value.
  return EVP_DigestVerify(md.get(), raw->data(), raw->size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace moonwake::exchange
