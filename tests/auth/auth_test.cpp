/*
 * Checks the tokens, base64url coding, password hashes and Bearer header handling of the auth
 * module. Tokens and hashes made elsewhere are checked as well as round trips, because a round
 * trip alone would pass if both directions shared a mistake. Expiry edges go through
 * validate_token_at with a fixed time, while the tests that call create_token or validate_token
 * depend on the real clock.
 */
#include "auth/auth.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "support/tokens.hpp"

namespace moonwake::auth {
namespace {

// Made outside this code base with `openssl dgst -sha256 -hmac kat-secret` and base64/tr:
// header {"typ":"JWT","alg":"HS256"}, claims for kat@example.com expiring in 2100.
constexpr std::string_view known_token =
    "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9."
    "eyJzdWIiOiI2N2U1NTA0NC0xMGIxLTQyNmYtOTI0Ny1iYjY4MGU1ZmUwYzgiLCJlbWFpbCI6ImthdEBleGFtcGxlLmNvbSIsImlhdCI6MTcwMDAw"
    "MDAwMCwiZXhwIjo0MTAyNDQ0ODAwfQ.4opI0l29wBai0g48MHWyPPD4lIJethgBuQ-QkTvXL5g";

// Made with another Argon2 implementation (hash-wasm): the first with m=65536, t=3, p=4.
constexpr std::string_view foreign_hash_strong =
    "$argon2id$v=19$m=65536,t=3,p=4$Zml4ZWRzYWx0Zml4ZWRzYQ$sTyzAxYwgTLDPHyVk49QBCiti9GIJsys/eW2unlRUu8";
// Has the same parameters that hash_password writes, as HashesAreSaltedAndVerify shows, while the
// hash above has stronger ones; verifying must take them from the stored string.
constexpr std::string_view foreign_hash_default =
    "$argon2id$v=19$m=19456,t=2,p=1$MDEyMzQ1Njc4OWFiY2RlZg$BNI9zNsAlPzVw/i4/NCQr1AM9Ag5Uk3j1MbUNB2iGVQ";

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

using test::sign_token;

// email_part brings its own trailing comma, so passing "" drops the claim and still leaves valid
// JSON.
std::string claims_json(std::int64_t exp, const std::string& email_part = R"("email":"a@b",)") {
  return R"({"sub":"67e55044-10b1-426f-9247-bb680e5fe0c8",)" + email_part + R"("iat":1,"exp":)" +
         std::to_string(exp) + "}";
}

const std::string& hs256 = test::hs256_header;

TEST(Tokens, KnownAnswerFromOutside) {
  auto claims = validate_token(known_token, "kat-secret");
  ASSERT_TRUE(claims) << claims.error().message;
  EXPECT_EQ(claims->sub, "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(claims->email, "kat@example.com");
  EXPECT_EQ(claims->iat, 1700000000);
  EXPECT_EQ(claims->exp, 4102444800);
  // Our signing of the same input gives the same signature.
  std::string payload = R"({"sub":"67e55044-10b1-426f-9247-bb680e5fe0c8","email":"kat@example.com",)"
                        R"("iat":1700000000,"exp":4102444800})";
  // The signature covers the encoded bytes, so the payload must keep this key order and spacing to
  // give the same token.
  EXPECT_EQ(sign_token(hs256, payload, "kat-secret"), known_token);
  EXPECT_FALSE(validate_token(known_token, "kat-secret2"));
}

TEST(Tokens, RoundTripAndLifetime) {
  Uuid id = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  auto token = create_token(id, "me@example.com", "s3cret");
  ASSERT_TRUE(token);
  auto claims = validate_token(*token, "s3cret");
  ASSERT_TRUE(claims) << claims.error().message;
  EXPECT_EQ(claims->sub, "67e55044-10b1-426f-9247-bb680e5fe0c8");
  EXPECT_EQ(claims->email, "me@example.com");
  // 86400 seconds is one day; one second more is accepted too.
  EXPECT_TRUE(claims->exp - claims->iat == 86400 || claims->exp - claims->iat == 86401);
  EXPECT_NEAR(static_cast<double>(claims->iat), static_cast<double>(unix_now()), 2.0);
  // Header exactly as issued.
  EXPECT_EQ(*base64url_decode(token->substr(0, token->find('.'))), hs256);

  auto owner = create_owner_token("s3cret");
  ASSERT_TRUE(owner);
  auto owner_claims = validate_token(*owner, "s3cret");
  ASSERT_TRUE(owner_claims);
  // The owner has the nil UUID and an address under .invalid, a top-level domain reserved so that
  // it never resolves.
  EXPECT_EQ(owner_claims->sub, "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(owner_claims->email.ends_with(".invalid"));
}

TEST(Tokens, Refusals) {
  const std::int64_t now = 2'000'000'000;
  struct Case {
    std::string name;
    std::string token;
    bool accepted;
  };
  // The leeway after exp is 60 seconds inclusive: with now at 2000000000, an exp of 1999999940
  // passes and 1999999939 does not. The wrong alg cases are signed with the right secret, so the
  // header alone must get them refused; even "hs256" in lower case fails. The duplicate exp is
  // refused although its second value is still valid. An extra claim is ignored, and a sub that is
  // no UUID is accepted at this level.
  const Case cases[] = {
      {"fresh", sign_token(hs256, claims_json(now + 100), "k"), true},
      {"30 s past exp", sign_token(hs256, claims_json(now - 30), "k"), true},
      {"60 s past exp", sign_token(hs256, claims_json(now - 60), "k"), true},
      {"61 s past exp", sign_token(hs256, claims_json(now - 61), "k"), false},
      {"header without typ", sign_token(R"({"alg":"HS256"})", claims_json(now + 100), "k"), true},
      {"alg none", sign_token(R"({"typ":"JWT","alg":"none"})", claims_json(now + 100), "k"), false},
      {"alg HS512", sign_token(R"({"typ":"JWT","alg":"HS512"})", claims_json(now + 100), "k"), false},
      {"alg hs256", sign_token(R"({"typ":"JWT","alg":"hs256"})", claims_json(now + 100), "k"), false},
      {"other secret", sign_token(hs256, claims_json(now + 100), "other"), false},
      {"no email", sign_token(hs256, claims_json(now + 100, ""), "k"), false},
      {"exp as text", sign_token(hs256, R"({"sub":"s","email":"e","iat":1,"exp":")" + std::to_string(now + 100) + R"("})", "k"),
       false},
      {"extra claim", sign_token(hs256, R"({"sub":"s","email":"e","iat":1,"exp":)" + std::to_string(now + 100) +
                                      R"(,"role":"admin"})", "k"),
       true},
      {"duplicate exp", sign_token(hs256, R"({"sub":"s","email":"e","iat":1,"exp":1,"exp":)" + std::to_string(now + 100) + "}",
                             "k"),
       false},
      {"two parts", base64url_encode(hs256) + "." + base64url_encode(claims_json(now + 100)), false},
      {"four parts", sign_token(hs256, claims_json(now + 100), "k") + ".x", false},
      {"padded", sign_token(hs256, claims_json(now + 100), "k") + "=", false},
      {"empty", "", false},
      {"garbage", "a.b.c", false},
  };
  for (const auto& c : cases) {
    auto r = validate_token_at(c.token, "k", now);
    // error() is read only on a refusal, since an accepted token holds no error.
    EXPECT_EQ(bool(r), c.accepted) << c.name << (r ? "" : ": " + r.error().message);
  }
}

TEST(Tokens, SignatureFlipIsRefused) {
  std::string token = sign_token(hs256, claims_json(unix_now() + 100), "k");
  // Changes one character in each part: the last of the signature, the third of the payload and
  // the third of the header.
  for (std::size_t i : {token.size() - 1, token.find('.') + 3, std::size_t{2}}) {
    std::string bad = token;
    // Picking 'B' when the character is 'A' makes sure that it changes. A 32-byte signature takes
    // 43 characters, the last with two spare bits; there, 'A' to 'B' sets just a spare bit, so the
    // refusal depends on strict decoding.
    bad[i] = bad[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(validate_token(bad, "k")) << i;
  }
}

TEST(Base64url, StrictDecoding) {
  // Lengths 0 to 6 cover each remainder modulo 3, and the last string has bytes above 0x7F.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\xff\xfe\xfd"}) {
    auto back = base64url_decode(base64url_encode(s));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(*back, s);
  }
  // The bits of FB FF split into 62, 63 and 60 (two zero bits fill the last group), which are '-',
  // '_' and '8' in the URL alphabet.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  // In turn: padding, nonzero spare bits ("f" is "Zg"), a lone character that cannot hold a byte,
  // the standard alphabet's + and /, and a space.
  for (const char* bad : {"Zg==", "Zh", "Z", "a+b/", "ab c"}) EXPECT_FALSE(base64url_decode(bad)) << bad;
}

TEST(Passwords, HashesAreSaltedAndVerify) {
  auto a = hash_password("correct horse");
  auto b = hash_password("correct horse");
  ASSERT_TRUE(a && b);
  // The salt differs per call, so equal passwords give different strings.
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *a;
  // Salt 22 and hash 43 characters.
  auto salt_start = a->find('$', 30) + 1;
  // The checked prefix is 31 characters with its last '$' at index 30, so the search from 30 finds
  // it and the salt starts at 31. Unpadded, 22 characters hold 16 bytes and 43 hold 32.
  auto hash_start = a->find('$', salt_start) + 1;
  EXPECT_EQ(hash_start - salt_start - 1, 22u);
  EXPECT_EQ(a->size() - hash_start, 43u);
  EXPECT_TRUE(*verify_password("correct horse", *a));
  EXPECT_TRUE(*verify_password("correct horse", *b));
  EXPECT_FALSE(*verify_password("correct horsE", *a));
}

TEST(Passwords, ForeignHashesAndBadStrings) {
  struct Case {
    std::string_view stored;
    std::string password;
    std::optional<bool> result;  // nullopt: an error
  };
  // A string that parses but cannot match gives false: another algorithm, parameters below
  // Argon2's minimum memory, or no salt and hash. One that does not parse gives an error: no
  // leading '$', nothing after it, a capital in the algorithm name, an empty parameter, or a space
  // in the salt.
  const Case cases[] = {
      {foreign_hash_strong, "correct horse battery staple", true},
      {foreign_hash_strong, "correct horse battery stapler", false},
      {foreign_hash_default, "hunter22", true},
      {foreign_hash_default, "hunter23", false},
      {"$pbkdf2-sha256$i=1000$c2FsdA$aGFzaA", "x", false},
      {"$argon2id$v=19$m=1,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNoaGFzaA", "x", false},
      {"$argon2id$v=19$m=19456,t=2,p=1", "x", false},
      {"not a hash", "x", std::nullopt},
      {"", "x", std::nullopt},
      {"$", "x", std::nullopt},
      {"$Argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA", "x", std::nullopt},
      {"$argon2id$v=19$m=19456,,t=2$c2FsdA$aGFzaA", "x", std::nullopt},
      {"$argon2id$v=19$m=19456,t=2,p=1$c2F sdA$aGFzaA", "x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = verify_password(c.password, c.stored);
    // Tests whether a result is expected at all, not its value; an expected false goes to the else
    // branch.
    if (!c.result) {
      ASSERT_FALSE(r) << c.stored;
      EXPECT_TRUE(r.error().message.starts_with("Invalid hash: ")) << r.error().message;
    } else {
      ASSERT_TRUE(r) << c.stored << ": " << r.error().message;
      EXPECT_EQ(*r, *c.result) << c.stored;
    }
  }
}

TEST(Authenticate, BearerSchemeInAnyCase) {
  auto token = *create_token(Uuid::nil(), "a@b", "k");
  struct Case {
    std::string header;
    bool ok;
  };
  // The scheme matches in any case but needs exactly one space and a token after it. A bare token
  // is refused, and so is one with a character added to its signature.
  const Case cases[] = {
      {"Bearer " + token, true},   {"bearer " + token, true},  {"BEARER " + token, true},
      {"Bearer  " + token, false}, {"Bearer", false},          {"Bearer ", false},
      {"Basic " + token, false},   {token, false},             {"", false},
      {"Bearer " + token + "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bool(authenticate(c.header, "k")), c.ok) << c.header;
  EXPECT_FALSE(authenticate("Bearer " + token, "other"));
}

}  // namespace
}  // namespace moonwake::auth
