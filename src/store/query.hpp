// Running one statement with bound values and reading its rows by the store's reading classes:
// text must be TEXT, an integer INTEGER, a double REAL or INTEGER. A NULL where a value is
// required, or a value of another class, makes the whole statement count as failed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shared/expected.hpp"
#include "store/pool.hpp"

namespace moonwake::store {

// A value bound to a "?" of a statement. Values never enter statement text.
using Bind = std::variant<std::nullptr_t, std::int64_t, double, std::string_view>;

// One result row, read by column position.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  std::string text(int col) const;
  std::int64_t int64(int col) const;
  std::int32_t int32(int col) const;
  double real(int col) const;

  std::optional<std::string> optional_text(int col) const;
  std::optional<std::int64_t> optional_int64(int col) const;
  std::optional<std::int32_t> optional_int32(int col) const;
  std::optional<double> optional_real(int col) const;

  bool is_null(int col) const;

 private:
  sqlite3_stmt* stmt_;
};

// Thrown by Row inside a statement helper only; the helper answers it as an Error.
struct RowFailure {
  std::string message;
};

namespace detail {
// Prepares (from the connection's cache) and binds; the statement is reset when done.
Expected<sqlite3_stmt*, Error> start(Connection& conn, std::string_view sql, std::initializer_list<Bind> binds);
// Steps once: true for a row, false when done; an Error otherwise.
Expected<bool, Error> step(Connection& conn, sqlite3_stmt* stmt);
void finish(sqlite3_stmt* stmt);

// Runs the statement, handing each row to on_row until it answers false or the rows end.
template <class OnRow>
Expected<Done, Error> run(Connection& conn, std::string_view sql, std::initializer_list<Bind> binds, OnRow&& on_row) {
  auto stmt = start(conn, sql, binds);
  if (!stmt) return unexpected(stmt.error());
  Expected<Done, Error> result = Done{};
  try {
    for (;;) {
      auto more = step(conn, *stmt);
      if (!more) {
        result = unexpected(more.error());
        break;
      }
      if (!*more || !on_row(Row(*stmt))) break;
    }
  } catch (RowFailure& f) {
    result = unexpected(Error{std::move(f.message)});
  }
  finish(*stmt);
  return result;
}
}  // namespace detail

// Every row of the statement, each decoded by decode(const Row&) -> T.
template <class T, class Decode>
Expected<std::vector<T>, Error> query(Connection& conn, std::string_view sql, std::initializer_list<Bind> binds,
                                      Decode&& decode) {
  std::vector<T> rows;
  auto done = detail::run(conn, sql, binds, [&](const Row& r) {
    rows.push_back(decode(r));
    return true;
  });
  if (!done) return unexpected(done.error());
  return rows;
}

// The first row only, or nullopt when there is none.
template <class T, class Decode>
Expected<std::optional<T>, Error> query_one(Connection& conn, std::string_view sql, std::initializer_list<Bind> binds,
                                            Decode&& decode) {
  std::optional<T> row;
  auto done = detail::run(conn, sql, binds, [&](const Row& r) {
    row = decode(r);
    return false;
  });
  if (!done) return unexpected(done.error());
  return row;
}

// The rows, or none when the statement failed: for the listings, which answer a store that
// cannot be read with an empty list.
template <class T>
std::vector<T> rows_or_empty(Expected<std::vector<T>, Error> rows) {
  return rows ? std::move(*rows) : std::vector<T>{};
}

// Runs a statement that returns no rows; answers the number of rows it changed.
Expected<std::int64_t, Error> execute(Connection& conn, std::string_view sql, std::initializer_list<Bind> binds = {});

// The same helpers on a connection borrowed from the pool for the statement's duration: a reader
// for the queries, the writer for a statement that changes the store.
template <class T, class Decode>
Expected<std::vector<T>, Error> query(Pool& pool, std::string_view sql, std::initializer_list<Bind> binds,
                                      Decode&& decode) {
  auto conn = pool.acquire();
  return query<T>(*conn, sql, binds, std::forward<Decode>(decode));
}

template <class T, class Decode>
Expected<std::optional<T>, Error> query_one(Pool& pool, std::string_view sql, std::initializer_list<Bind> binds,
                                            Decode&& decode) {
  auto conn = pool.acquire();
  return query_one<T>(*conn, sql, binds, std::forward<Decode>(decode));
}

inline Expected<std::int64_t, Error> execute(Pool& pool, std::string_view sql, std::initializer_list<Bind> binds = {}) {
  auto conn = pool.writer();
  if (!conn) return unexpected(conn.error());
  return execute(**conn, sql, binds);
}

}  // namespace moonwake::store
