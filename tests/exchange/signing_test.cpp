// Request signatures checked with OpenSSL directly: PSS is randomised, so signatures are verified,
// never compared.
#include "exchange/signing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace moonwake::exchange {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t at = 1703123456789;
constexpr std::string_view balance_path = "/trade-api/v2/portfolio/balance";

// One key for the whole suite: making RSA keys is slow.
EVP_PKEY* test_key() {
  static EVP_PKEY* key = EVP_RSA_gen(2048);
  return key;
}

std::string pem_of(EVP_PKEY* key, bool pkcs1) {
  std::unique_ptr<BIO, decltype(&BIO_free)> mem(BIO_new(BIO_s_mem()), BIO_free);
  int ok = pkcs1 ? PEM_write_bio_PrivateKey_traditional(mem.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                 : PEM_write_bio_PrivateKey(mem.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(ok, 1);
  char* data = nullptr;
  long size = BIO_get_mem_data(mem.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::vector<unsigned char> unbase64(const std::string& text) {
  std::vector<unsigned char> out(text.size());
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
  return out;
}

// OpenSSL's own check: PSS, SHA-256, MGF1 SHA-256, a salt of exactly 32 bytes.
bool openssl_verifies(EVP_PKEY* key, const std::string& message, const std::string& signature_b64) {
  auto signature = unbase64(signature_b64);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* ctx = nullptr;
  EXPECT_EQ(EVP_DigestVerifyInit(md.get(), &ctx, EVP_sha256(), nullptr, key), 1);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING);
  EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32);
  EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256());
  return EVP_DigestVerify(md.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

class KeyFiles : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() /
                 ("moonwake-keys-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(std::string_view name, const std::string& text, fs::perms mode) {
    fs::path file = dir / name;
    std::ofstream(file) << text;
    fs::permissions(file, mode);
    return file;
  }
};

TEST(Signing, TheMessageIsTimestampMethodAndPathWithoutQuery) {
  struct Case {
    std::string_view method, target, message;
  };
  const Case cases[] = {
      {"GET", "/trade-api/v2/portfolio/balance", "1703123456789GET/trade-api/v2/portfolio/balance"},
      {"get", "/trade-api/v2/markets?limit=100&cursor=abc", "1703123456789GET/trade-api/v2/markets"},
      {"POST", "/trade-api/v2/portfolio/events/orders", "1703123456789POST/trade-api/v2/portfolio/events/orders"},
      {"DELETE", "/trade-api/v2/portfolio/events/orders/o-1?subaccount=0",
       "1703123456789DELETE/trade-api/v2/portfolio/events/orders/o-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(signed_message(at, c.method, c.target), c.message) << c.target;
}

TEST_F(KeyFiles, BothPemFormsSignWhatOpenSslVerifies) {
  for (bool pkcs1 : {true, false}) {
    std::string pem = pem_of(test_key(), pkcs1);
    EXPECT_NE(pem.find(pkcs1 ? "BEGIN RSA PRIVATE KEY" : "BEGIN PRIVATE KEY"), std::string::npos);
    auto key = SigningKey::load(write(pkcs1 ? "pkcs1.pem" : "pkcs8.pem", pem, fs::perms::owner_read | fs::perms::owner_write));
    ASSERT_TRUE(key) << key.error().message;
    auto signature = key->sign(at, "GET", std::string(balance_path) + "?subaccount=0");
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_TRUE(openssl_verifies(test_key(), std::string("1703123456789GET") + std::string(balance_path), *signature));
    // Two signatures of one message differ (a random salt) and both hold.
    auto again = key->sign(at, "GET", balance_path);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *signature);
    EXPECT_TRUE(openssl_verifies(test_key(), signed_message(at, "GET", balance_path), *again));
  }
}

TEST(Signing, TheVerifierRefusesAnyOtherRequestKeyOrSaltLength) {
  auto key = SigningKey::from_pem(pem_of(test_key(), false));
  ASSERT_TRUE(key);
  auto verifier = VerifyingKey::from_pem(key->public_pem());
  ASSERT_TRUE(verifier) << verifier.error();
  auto signature = *key->sign(at, "POST", "/trade-api/v2/portfolio/events/orders");
  EXPECT_TRUE(verifier->verify(at, "POST", "/trade-api/v2/portfolio/events/orders?x=1", signature));

  auto other = SigningKey::from_pem(pem_of(EVP_RSA_gen(2048), false));
  ASSERT_TRUE(other);
  struct Case {
    const char* what;
    std::int64_t timestamp;
    std::string_view method, path;
    std::string signature;
  };
  const Case refused[] = {
      {"another path", at, "POST", "/trade-api/v2/portfolio/orders", signature},
      {"another timestamp", at + 1, "POST", "/trade-api/v2/portfolio/events/orders", signature},
      {"another method", at, "GET", "/trade-api/v2/portfolio/events/orders", signature},
      {"another key", at, "POST", "/trade-api/v2/portfolio/events/orders",
       *other->sign(at, "POST", "/trade-api/v2/portfolio/events/orders")},
      {"not base64", at, "POST", "/trade-api/v2/portfolio/events/orders", "%%%%"},
      {"empty", at, "POST", "/trade-api/v2/portfolio/events/orders", ""},
  };
  for (const auto& c : refused) EXPECT_FALSE(verifier->verify(c.timestamp, c.method, c.path, c.signature)) << c.what;

  // OpenSSL's default PSS salt is as long as the key allows, which the exchange refuses.
  std::string message = signed_message(at, "GET", balance_path);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* ctx = nullptr;
  ASSERT_EQ(EVP_DigestSignInit(md.get(), &ctx, EVP_sha256(), nullptr, test_key()), 1);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING);
  EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_MAX);
  std::vector<unsigned char> raw(512);
  std::size_t size = raw.size();
  ASSERT_EQ(EVP_DigestSign(md.get(), raw.data(), &size, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()),
            1);
  std::string long_salt(4 * ((size + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(long_salt.data()), raw.data(), static_cast<int>(size));
  EXPECT_FALSE(verifier->verify(at, "GET", balance_path, long_salt));
}

TEST_F(KeyFiles, AKeyFileOpenToOthersIsRefusedWithTheFix) {
  using fs::perms;
  std::string pem = pem_of(test_key(), false);
  struct Case {
    perms mode;
    KeyFileState state;
  };
  const Case cases[] = {
      {perms::owner_read | perms::owner_write, KeyFileState::Ok},
      {perms::owner_read, KeyFileState::Ok},
      {perms::owner_read | perms::owner_write | perms::group_read, KeyFileState::ReadableByOthers},
      {perms::owner_read | perms::others_read, KeyFileState::ReadableByOthers},
      {perms::owner_read | perms::group_write, KeyFileState::ReadableByOthers},
  };
  for (const auto& c : cases) {
    fs::path file = write("key.pem", pem, c.mode);
    auto key = SigningKey::load(file);
    EXPECT_EQ(key ? KeyFileState::Ok : key.error().state, c.state) << static_cast<int>(c.mode);
    if (!key) {
      EXPECT_NE(key.error().message.find("chmod 600 " + file.string()), std::string::npos) << key.error().message;
    }
    fs::remove(file);
  }
}

TEST_F(KeyFiles, MissingOrForeignFilesSayWhatIsWrongWithoutQuotingThem) {
  auto missing = SigningKey::load(dir / "absent.pem");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().state, KeyFileState::Missing);
  EXPECT_NE(missing.error().message.find((dir / "absent.pem").string()), std::string::npos);

  auto folder = SigningKey::load(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().state, KeyFileState::Unreadable);

  const std::string secret = "-----BEGIN PRIVATE KEY-----\nc2VjcmV0LWJ5dGVz\n-----END PRIVATE KEY-----\n";
  auto garbage = SigningKey::load(write("garbage.pem", secret, fs::perms::owner_read | fs::perms::owner_write));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().state, KeyFileState::NotAKey);
  EXPECT_EQ(garbage.error().message.find("c2VjcmV0"), std::string::npos);
}

TEST_F(KeyFiles, ACreatedKeyIsTheOwnersOnlyAndNeverOverwritesOne) {
  fs::path file = dir / "paper.pem";
  auto made = SigningKey::create(file);
  ASSERT_TRUE(made) << made.error();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto loaded = SigningKey::load(file);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->public_pem(), made->public_pem());
  EXPECT_FALSE(SigningKey::create(file));
  EXPECT_EQ(SigningKey::load(file)->public_pem(), made->public_pem());
}

}  // namespace
}  // namespace moonwake::exchange
