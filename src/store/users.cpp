/*
 * Runs one SQL statement per function on the caller's connection, with the values bound to the
 * placeholders in order. The row readers take columns by position, so a SELECT list and its r.text
 * indexes must change together.
 */
#include "store/users.hpp"

namespace moonwake::store {

Expected<std::optional<Account>, Error> account_by_email(Connection& conn, std::string_view email) {
  return query_one<Account>(conn, "SELECT id, display_name, password_hash FROM users WHERE email = ?", {email},
                            [](const Row& r) { return Account{r.text(0), r.text(1), r.text(2)}; });
}

Expected<std::optional<std::string>, Error> display_name(Connection& conn, std::string_view user_id) {
  return query_one<std::string>(conn, "SELECT display_name FROM users WHERE id = ?", {user_id},
                                [](const Row& r) { return r.text(0); });
}

Expected<std::int64_t, Error> insert_user(Connection& conn, const NewUser& user) {
  return execute(conn, "INSERT INTO users (id, email, display_name, password_hash, created_at) VALUES (?, ?, ?, ?, ?)",
                 {user.id, user.email, user.display_name, user.password_hash, user.created_at});
}

// An id that no user has updates no row, and SQL does not count that as an error.
Expected<std::int64_t, Error> stamp_login(Connection& conn, std::string_view user_id, std::string_view at) {
  return execute(conn, "UPDATE users SET last_login = ? WHERE id = ?", {at, user_id});
}

}  // namespace moonwake::store
