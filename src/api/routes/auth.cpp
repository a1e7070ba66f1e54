#include "api/routes/auth.hpp"

#include "auth/auth.hpp"
#include "api/request.hpp"
#include "shared/log.hpp"
#include "store/query.hpp"

namespace moonwake::api::auth {

namespace {

auto logger() {
  static auto l = log::get("moonwake::api::routes::auth");
  return l;
}

using Reply = ApiResponse<AuthResponse>;

// The User of a reply: created_at and last_login both carry the time of this request.
AuthResponse signed_in(std::string token, const Uuid& id, std::string email, std::string display_name, Time at) {
  return {std::move(token), User{id, std::move(email), std::move(display_name), std::nullopt, {at}, UtcTime{at}}};
}

}  // namespace

ApiResponse<AuthResponse> register_user(const ApiState& state, const RegisterRequest& request) {
  if (request.email.empty() || request.email.find('@') == std::string::npos) {
    return Reply::failure("Invalid email address");
  }
  if (request.password.size() < 8) return Reply::failure("Password must be at least 8 characters");
  if (request.display_name.empty()) return Reply::failure("Display name is required");

  // A failed look-up goes on: the unique e-mail column still refuses a second account.
  auto existing = store::query_one<std::string>(*state.db, "SELECT id FROM users WHERE email = ?", {request.email},
                                                [](const store::Row& r) { return r.text(0); });
  if (existing && existing->has_value()) return Reply::failure("Email already registered");

  auto hash = moonwake::auth::hash_password(request.password);
  if (!hash) {
    logger()->warn("Password hash failed: {}", hash.error().message);
    return Reply::failure("Registration failed");
  }

  Uuid id = Uuid::random_v4();
  Time created = now();
  std::string id_text = id.to_string();
  std::string created_text = format_rfc3339_offset(created);
  auto inserted = store::execute(*state.db,
                                 "INSERT INTO users (id, email, display_name, password_hash, created_at) "
                                 "VALUES (?, ?, ?, ?, ?)",
                                 {id_text, request.email, request.display_name, *hash, created_text});
  if (!inserted) {
    logger()->warn("User insert failed: {}", inserted.error().message);
    return Reply::failure("Registration failed");
  }

  auto token = moonwake::auth::create_token(id, request.email, state.jwt_secret);
  if (!token) {
    logger()->warn("Token creation failed: {}", token.error().message);
    return Reply::failure("Registration succeeded but token creation failed");
  }
  logger()->info("New user registered: {} ({})", request.display_name, request.email);
  return Reply::success(signed_in(std::move(*token), id, request.email, request.display_name, created));
}

ApiResponse<AuthResponse> login(const ApiState& state, const LoginRequest& request) {
  struct Account {
    std::string id, display_name, password_hash;
  };
  auto account = store::query_one<Account>(
      *state.db, "SELECT id, display_name, password_hash FROM users WHERE email = ?", {request.email},
      [](const store::Row& r) { return Account{r.text(0), r.text(1), r.text(2)}; });
  if (!account || !account->has_value()) return Reply::failure("Invalid email or password");
  const Account& a = **account;

  auto verified = moonwake::auth::verify_password(request.password, a.password_hash);
  if (!verified || !*verified) return Reply::failure("Invalid email or password");

  Uuid id = Uuid::parse(a.id).value_or(Uuid::nil());
  Time at = now();
  std::string at_text = format_rfc3339_offset(at);
  // The login stands even when the stamp cannot be written.
  (void)store::execute(*state.db, "UPDATE users SET last_login = ? WHERE id = ?", {at_text, a.id});

  auto token = moonwake::auth::create_token(id, request.email, state.jwt_secret);
  if (!token) {
    logger()->warn("Token creation failed: {}", token.error().message);
    return Reply::failure("Login failed");
  }
  logger()->info("User logged in: {}", request.email);
  return Reply::success(signed_in(std::move(*token), id, request.email, a.display_name, at));
}

ApiResponse<AuthResponse> refresh(const ApiState& state, const RefreshTokenRequest& request) {
  auto claims = moonwake::auth::validate_token(request.refresh_token, state.jwt_secret);
  if (!claims) return Reply::failure("Invalid or expired token");
  Uuid id = Uuid::parse(claims->sub).value_or(Uuid::nil());

  auto name = store::query_one<std::string>(*state.db, "SELECT display_name FROM users WHERE id = ?", {claims->sub},
                                            [](const store::Row& r) { return r.text(0); });
  if (!name || !name->has_value()) return Reply::failure("User not found");

  Time at = now();
  auto token = moonwake::auth::create_token(id, claims->email, state.jwt_secret);
  if (!token) {
    logger()->warn("Token refresh failed: {}", token.error().message);
    return Reply::failure("Token refresh failed");
  }
  return Reply::success(signed_in(std::move(*token), id, claims->email, **name, at));
}

Router router() {
  return {
      {Method::Post, "/api/v1/auth/login", Token::Public, Body::Json, with_json_body<LoginRequest>(login),
       Runs::Hashing},
      {Method::Post, "/api/v1/auth/register", Token::Public, Body::Json,
       with_json_body<RegisterRequest>(register_user), Runs::Hashing},
      {Method::Post, "/api/v1/auth/refresh", Token::Public, Body::Json,
       with_json_body<RefreshTokenRequest>(refresh)},
  };
}

}  // namespace moonwake::api::auth
