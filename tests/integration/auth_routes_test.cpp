// Account routes and the token rule over HTTP, on a real store.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "api/request.hpp"
#include "service.hpp"
#include "support/tokens.hpp"

namespace moonwake::test {
namespace {

// Whole seconds since the Unix epoch, the unit in which the tests give a token's issue and expiry
// times.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A stand-in for the token-protected routes: answers the caller's e-mail.
api::Router whoami_router() {
  // The handler reads r.claims without checking it, which holds only because the route is declared
  // Token::Required: a request without a valid token is answered 401 instead.
  return {{api::Method::Get, "/api/v1/whoami", api::Token::Required, api::Body::None,
           [](const api::ApiState&, const api::Request& r) {
             return api::envelope(ApiResponse<std::string>::success(r.claims->email));
           }}};
}

std::string field(const json::Value& v, std::string_view path) { return text_at(v, path); }

std::string error_of(const HttpResponse& r) { return field(body_of(r), "error"); }

// The values are pasted in without JSON escaping, so they must hold no quotes or backslashes.
std::string register_body(const std::string& email, const std::string& password, const std::string& name) {
  return R"({"email":")" + email + R"(","password":")" + password + R"(","display_name":")" + name + R"("})";
}

// GoogleTest builds a new fixture for each test, so each starts with its own Service and registers
// the accounts it needs.
class Accounts : public ::testing::Test {
 protected:
  Service service{{whoami_router()}};

  std::string stored(const std::string& sql) {
    struct Out {
      std::string text = "<none>";
    } out;
    auto conn = service.state().db->acquire();
    sqlite3_exec(
        conn->handle(), sql.c_str(),
        [](void* o, int, char** values, char**) {
          static_cast<Out*>(o)->text = values[0] ? values[0] : "NULL";
          return 0;
        },
        &out, nullptr);
    return out.text;
  }
};

TEST_F(Accounts, RegisterValidation) {
  struct Case {
    std::string body;
    std::string error;  // "null" for success
  };
  // The cases share one store and run in order: the later "a@b" is refused only because the first
  // case registered it. Checks go e-mail, password, name, and the first failure is the one
  // reported. Three euro signs pass the minimum of 8 because they are 9 bytes in UTF-8. A single
  // space counts as a name, and "A@b" is a different account from "a@b".
  const Case cases[] = {
      {register_body("a@b", "12345678", "A"), "null"},
      {register_body("", "12345678", "A"), "Invalid email address"},
      {register_body("ab", "12345678", "A"), "Invalid email address"},
      {register_body("", "1", ""), "Invalid email address"},
      {register_body("c@d", "1234567", "C"), "Password must be at least 8 characters"},
      {register_body("c@d", "1234567", ""), "Password must be at least 8 characters"},
      {register_body("e@f", "\u20ac\u20ac\u20ac", "E"), "null"},
      {register_body("g@h", "12345678", ""), "Display name is required"},
      {register_body("i@j", "12345678", " "), "null"},
      {register_body("a@b", "other-password", "Again"), "Email already registered"},
      {register_body("A@b", "12345678", "Upper"), "null"},
      {R"({"email":"k@l","password":"12345678","display_name":"K","kalshi_api_key_id":"x"})", "null"},
  };
  for (const auto& c : cases) {
    auto r = service.post("/api/v1/auth/register", c.body);
    // A refused registration is still HTTP 200; the refusal is in the error field of the envelope.
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_EQ(error_of(r), c.error) << c.body;
  }
  // The accepted ones are a@b, e@f, i@j, A@b and k@l; a refused case must leave no row behind.
  EXPECT_EQ(stored("SELECT COUNT(*) FROM users"), "5");

  // A field that is missing altogether fails while the body is read, with status 422 and the
  // field's name, unlike an empty one, which reaches the validation above.
  auto missing = service.post("/api/v1/auth/register", R"({"email":"m@n","password":"12345678"})");
  EXPECT_EQ(missing.status, 422);
  EXPECT_NE(missing.body.find("display_name"), std::string::npos) << missing.body;
}

TEST_F(Accounts, RegisterAnswersAUsableTokenAndStoresTheAccount) {
  auto r = service.post("/api/v1/auth/register", register_body("me@example.com", "hunter2hunter2", "Me"));
  auto v = body_of(r);
  ASSERT_EQ(field(v, "ok"), "true") << r.body;
  std::string id = field(v, "data.user.id");
  EXPECT_TRUE(Uuid::parse(id)) << id;
  EXPECT_EQ(field(v, "data.user.email"), "me@example.com");
  EXPECT_EQ(field(v, "data.user.display_name"), "Me");
  EXPECT_EQ(field(v, "data.user.api_key_hash"), "null");
  // The reply gives the creation time as the last login, while the stored column stays NULL until
  // a real login, as checked below.
  EXPECT_EQ(field(v, "data.user.created_at"), field(v, "data.user.last_login"));
  EXPECT_TRUE(field(v, "data.user.created_at").ends_with("Z"));

  auto claims = auth::validate_token(field(v, "data.token"), test_secret);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->sub, id);
  EXPECT_EQ(service.get("/api/v1/whoami", field(v, "data.token")).body,
            R"({"ok":true,"data":"me@example.com","error":null})");

  EXPECT_EQ(stored("SELECT id FROM users WHERE email = 'me@example.com'"), id);
  EXPECT_EQ(stored("SELECT last_login FROM users WHERE email = 'me@example.com'"), "NULL");
  std::string created = stored("SELECT created_at FROM users WHERE email = 'me@example.com'");
  // The store keeps times with the offset +00:00 and the API answers them with Z, so the two texts
  // are never equal even for the same moment.
  EXPECT_TRUE(created.ends_with("+00:00")) << created;
  EXPECT_TRUE(parse_rfc3339(created)) << created;
  EXPECT_TRUE(stored("SELECT password_hash FROM users WHERE email = 'me@example.com'").starts_with("$argon2id$"));
}

TEST_F(Accounts, Login) {
  ASSERT_EQ(error_of(service.post("/api/v1/auth/register", register_body("me@example.com", "hunter2hunter2", "Me"))),
            "null");
  struct Case {
    std::string email, password, error;
  };
  // A wrong password, an unknown address and an address in another case get the same message, so
  // the reply does not tell whether an account exists.
  const Case cases[] = {
      {"me@example.com", "wrong-password", "Invalid email or password"},
      {"ME@example.com", "hunter2hunter2", "Invalid email or password"},
      {"nobody@example.com", "hunter2hunter2", "Invalid email or password"},
      {"me@example.com", "hunter2hunter2", "null"},
  };
  for (const auto& c : cases) {
    auto r = service.post("/api/v1/auth/login", R"({"email":")" + c.email + R"(","password":")" + c.password +
                                                   R"(","remember":true})");
    EXPECT_EQ(error_of(r), c.error) << c.email << " " << c.password;
    if (c.error != "null") continue;
    auto v = body_of(r);
    EXPECT_EQ(field(v, "data.user.display_name"), "Me");
    std::string last_login = field(v, "data.user.last_login");
    EXPECT_EQ(field(v, "data.user.created_at"), last_login);
    std::string stored_login = stored("SELECT last_login FROM users WHERE email = 'me@example.com'");
    ASSERT_TRUE(parse_rfc3339(stored_login)) << stored_login;
    // The stored text is parsed and formatted again before comparing, because only its offset is
    // written differently from the reply's.
    EXPECT_EQ(format_rfc3339(*parse_rfc3339(stored_login)), last_login);
    EXPECT_TRUE(stored_login.ends_with("+00:00"));
  }
}

TEST_F(Accounts, LoginWithAnUnreadableStoredHash) {
  // The stored value is no Argon2 hash, and the password sent is that very text: a plain
  // comparison would let it in. The login must fail like any other instead of ending in a server
  // error.
  service.sql("INSERT INTO users (id, email, display_name, password_hash, created_at) VALUES "
              "('not-a-uuid', 'x@y', 'X', 'plaintext', '2026-01-01T00:00:00+00:00')");
  EXPECT_EQ(error_of(service.post("/api/v1/auth/login", R"({"email":"x@y","password":"plaintext"})")),
            "Invalid email or password");
}

TEST_F(Accounts, Refresh) {
  auto reg = body_of(service.post("/api/v1/auth/register", register_body("me@example.com", "hunter2hunter2", "Me")));
  std::string id = field(reg, "data.user.id");
  // The name changes after the token was issued, so the reply can say "Renamed" only if refresh
  // reads the user from the store.
  service.sql("UPDATE users SET display_name = 'Renamed' WHERE id = '" + id + "'");

  struct Case {
    std::string name;
    std::string token;
    std::string error;
  };
  const std::int64_t now = unix_now();
  // The expiry check allows some leeway: a token 30 s past its expiry still refreshes and one 61 s
  // past does not. The issue times lie 86400 s before the expiries, a lifetime of one day. The
  // owner's token is valid but has no row in users, so it gets a different error from a bad token.
  const Case cases[] = {
      {"current token", field(reg, "data.token"), "null"},
      {"30 s past exp", token_for(id, "me@example.com", now - 86430, now - 30, test_secret), "null"},
      {"61 s past exp", token_for(id, "me@example.com", now - 86461, now - 61, test_secret),
       "Invalid or expired token"},
      {"other secret", token_for(id, "me@example.com", now, now + 100, "other-secret"), "Invalid or expired token"},
      {"garbage", "not.a.token", "Invalid or expired token"},
      {"owner", service.owner_token(), "User not found"},
      {"unknown id", token_for("67e55044-10b1-426f-9247-bb680e5fe0c8", "a@b", now, now + 100, test_secret),
       "User not found"},
  };
  for (const auto& c : cases) {
    // The token goes in the body, and it is the same one that register answers; there is no
    // separate kind for refreshing.
    auto r = service.post("/api/v1/auth/refresh", R"({"refresh_token":")" + c.token + R"("})");
    EXPECT_EQ(error_of(r), c.error) << c.name;
    if (c.error != "null") continue;
    auto v = body_of(r);
    EXPECT_EQ(field(v, "data.user.id"), id) << c.name;
    EXPECT_EQ(field(v, "data.user.display_name"), "Renamed") << c.name;
    EXPECT_EQ(field(v, "data.user.email"), "me@example.com") << c.name;
    EXPECT_TRUE(auth::validate_token(field(v, "data.token"), test_secret)) << c.name;
  }
}

TEST_F(Accounts, TokenRuleOnRequiredRoutes) {
  const std::int64_t now = unix_now();
  std::string good = service.owner_token();
  struct Case {
    std::string name;
    std::vector<Header> headers;
    int status;
  };
  // The subject "s" has no account and still gets 200, so this rule checks the signature and
  // expiry without looking up the user. The scheme's name matches in either case, but a good token
  // under Basic is refused.
  const Case cases[] = {
      {"no header", {}, 401},
      {"malformed", {{"Authorization", "Bearer abc"}}, 401},
      {"expired 2 min", {{"Authorization", "Bearer " + token_for("s", "e", now - 86520, now - 120, test_secret)}}, 401},
      {"expired 30 s", {{"Authorization", "Bearer " + token_for("s", "e", now - 86430, now - 30, test_secret)}}, 200},
      {"foreign", {{"Authorization", "Bearer " + token_for("s", "e", now, now + 100, "foreign")}}, 401},
      {"basic", {{"Authorization", "Basic " + good}}, 401},
      {"lower-case scheme", {{"Authorization", "bearer " + good}}, 200},
      {"valid", {{"Authorization", "Bearer " + good}}, 200},
  };
  for (const auto& c : cases) {
    auto r = request(service.port(), "GET", "/api/v1/whoami", c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    // The body is the same for each refusal, so it does not say whether the token was absent,
    // expired or signed with another secret.
    if (c.status == 401) {
      EXPECT_EQ(r.body, R"({"ok":false,"data":null,"error":"Authentication required"})");
    }
  }
}

TEST(AccountsUnderLoad, LoginFloodLeavesOtherRoutesServed) {
  api::ServerOptions options;
  // With a single hasher the password checks run one after another, which makes fifty logins a
  // queue long enough to measure against.
  options.hashers = 1;
  Service service({whoami_router()}, options);
  ASSERT_EQ(error_of(service.post("/api/v1/auth/register", register_body("me@example.com", "hunter2hunter2", "Me"))),
            "null");
  constexpr int logins = 50;
  std::atomic<int> done{0};
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < logins; ++i) {
    // The threads hold references to the service and both counters, so they must be joined before
    // this scope ends.
    threads.emplace_back([&] {
      auto r = service.post("/api/v1/auth/login", R"({"email":"me@example.com","password":"hunter2hunter2"})");
      if (error_of(r) == "null") ++ok;
      ++done;
    });
  }
  // While the logins queue behind one hasher, the rest of the service answers.
  while (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto health = service.get("/health");
  auto protected_route = service.get("/api/v1/whoami", service.owner_token());
  // Taken after both replies are in: a count below fifty shows that they were answered while
  // logins were still waiting.
  int finished_meanwhile = done;
  // These are EXPECTs because a fatal assertion would return with threads unjoined, and destroying
  // a joinable std::thread ends the whole process.
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(protected_route.status, 200);
  EXPECT_LT(finished_meanwhile, logins);
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), logins);
}

}  // namespace
}  // namespace moonwake::test
