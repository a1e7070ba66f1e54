// The users table: accounts by e-mail, their names, and the stamp of the last login.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/query.hpp"

namespace moonwake::store {

struct Account {
  std::string id;
  std::string display_name;
  std::string password_hash;
};

// The account registered with this e-mail; nullopt when there is none.
Expected<std::optional<Account>, Error> account_by_email(Connection& conn, std::string_view email);
// The display name of the user with this id; nullopt when there is none.
Expected<std::optional<std::string>, Error> display_name(Connection& conn, std::string_view user_id);

struct NewUser {
  std::string_view id;
  std::string_view email;
  std::string_view display_name;
  std::string_view password_hash;
  std::string_view created_at;
};
// Fails when the e-mail is registered already (the column is unique).
Expected<std::int64_t, Error> insert_user(Connection& conn, const NewUser& user);
Expected<std::int64_t, Error> stamp_login(Connection& conn, std::string_view user_id, std::string_view at);

}  // namespace moonwake::store
