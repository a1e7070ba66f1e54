/*
 * Turns credentials, or a token that is still valid, into a new bearer token together with the
 * User it belongs to. Each handler checks its input, looks the account up through a pooled
 * connection and creates the token last, so a token failure is reported after any row has been
 * written. Writes go through the database's separate writer. When an underlying error is logged,
 * the client gets only a short fixed text.
 */
#include "api/routes/auth.hpp"

#include "auth/auth.hpp"
#include "api/request.hpp"
#include "shared/log.hpp"
#include "store/users.hpp"

namespace moonwake::api::auth {

namespace {

auto logger() {
  // The static makes the look-up by name happen once, on the first call; C++ guarantees that this
  // is thread-safe.
  static auto l = log::get("moonwake::api::routes::auth");
  return l;
}

using Reply = ApiResponse<AuthResponse>;

// The User of a reply: created_at and last_login both carry the time of this request.
AuthResponse signed_in(std::string token, const Uuid& id, std::string email, std::string display_name, Time at) {
  return {std::move(token), User{id, std::move(email), std::move(display_name), std::nullopt, {at}, UtcTime{at}}};
}

}  // namespace

// The cheap checks come first and the first failure ends the request, so the costly hash is
// reached only with well-formed input and an address not known to be taken.
ApiResponse<AuthResponse> register_user(const ApiState& state, const RegisterRequest& request) {
  if (request.email.empty() || request.email.find('@') == std::string::npos) {
    return Reply::failure("Invalid email address");
  }
  if (request.password.size() < 8) return Reply::failure("Password must be at least 8 characters");
  if (request.display_name.empty()) return Reply::failure("Display name is required");

  // A failed look-up goes on: the unique e-mail column still refuses a second account.
  auto existing = store::account_by_email(*state.db->acquire(), request.email);
  // Two layers are tested: the outer one says whether the read worked, the inner one whether an
  // account was found. Only both together mean the address is taken.
  if (existing && existing->has_value()) return Reply::failure("Email already registered");

  // The connection of the look-up was a temporary and is gone by now, so none is held during the
  // slow hash.
  auto hash = moonwake::auth::hash_password(request.password);
  if (!hash) {
    logger()->warn("Password hash failed: {}", hash.error().message);
    return Reply::failure("Registration failed");
  }

  Uuid id = Uuid::random_v4();
  // One instant serves both the stored row and the reply, so the two cannot differ.
  Time created = now();
  std::string id_text = id.to_string();
  std::string created_text = format_rfc3339_offset(created);
  // The lambda limits the writer's life to the insert and lets a missing writer and a refused
  // insert share one error path.
  auto inserted = [&]() -> Expected<std::int64_t, store::Error> {
    auto writer = state.db->writer();
    if (!writer) return unexpected(writer.error());
    return store::insert_user(**writer, {id_text, request.email, request.display_name, *hash, created_text});
  }();
  if (!inserted) {
    logger()->warn("User insert failed: {}", inserted.error().message);
    return Reply::failure("Registration failed");
  }

  // The row is not rolled back when this fails. The account exists and can log in, while
  // registering again would be refused, hence the different message.
  auto token = moonwake::auth::create_token(id, request.email, state.jwt_secret);
  if (!token) {
    logger()->warn("Token creation failed: {}", token.error().message);
    return Reply::failure("Registration succeeded but token creation failed");
  }
  logger()->info("New user registered: {} ({})", request.display_name, request.email);
  return Reply::success(signed_in(std::move(*token), id, request.email, request.display_name, created));
}

// An unknown address, a failed read and a wrong password give the same text, so the message does
// not tell which addresses have accounts.
ApiResponse<AuthResponse> login(const ApiState& state, const LoginRequest& request) {
  auto account = store::account_by_email(*state.db->acquire(), request.email);
  if (!account || !account->has_value()) return Reply::failure("Invalid email or password");
  const store::Account& a = **account;

  // The outer layer is a check that could not be carried out, the inner bool a password that does
  // not match; both refuse the login.
  auto verified = moonwake::auth::verify_password(request.password, a.password_hash);
  if (!verified || !*verified) return Reply::failure("Invalid email or password");

  Uuid id = Uuid::parse(a.id).value_or(Uuid::nil());
  Time at = now();
  std::string at_text = format_rfc3339_offset(at);
  // The login stands even when the stamp cannot be written.
  if (auto writer = state.db->writer()) (void)store::stamp_login(**writer, a.id, at_text);

  auto token = moonwake::auth::create_token(id, request.email, state.jwt_secret);
  if (!token) {
    logger()->warn("Token creation failed: {}", token.error().message);
    return Reply::failure("Login failed");
  }
  logger()->info("User logged in: {}", request.email);
  return Reply::success(signed_in(std::move(*token), id, request.email, a.display_name, at));
}

// Takes the identity from the token's claims, but still looks the user up, so a valid token whose
// account no longer exists gets no successor. The display name is therefore the stored one, and
// nothing is written.
ApiResponse<AuthResponse> refresh(const ApiState& state, const RefreshTokenRequest& request) {
  auto claims = moonwake::auth::validate_token(request.refresh_token, state.jwt_secret);
  if (!claims) return Reply::failure("Invalid or expired token");
  Uuid id = Uuid::parse(claims->sub).value_or(Uuid::nil());

  auto name = store::display_name(*state.db->acquire(), claims->sub);
  if (!name || !name->has_value()) return Reply::failure("User not found");

  Time at = now();
  auto token = moonwake::auth::create_token(id, claims->email, state.jwt_secret);
  if (!token) {
    logger()->warn("Token refresh failed: {}", token.error().message);
    return Reply::failure("Token refresh failed");
  }
  return Reply::success(signed_in(std::move(*token), id, claims->email, **name, at));
}

// All three routes are public because the caller has no token yet or, for refresh, sends it in the
// body. Login and register run as Runs::Hashing for their password work; refresh does none and
// keeps the default.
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
