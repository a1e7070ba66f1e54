/*
 * Runs prepared SQLite statements and reads their columns strictly by storage class. A statement
 * passes through start, step and finish, which the run template in the header calls in that order.
 * A Row getter that meets the wrong class throws RowFailure, which run catches and returns as an
 * Error after resetting the statement.
 */
#include "store/query.hpp"

#include <sqlite3.h>

namespace moonwake::store {

namespace {

const char* class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// The name can be null, for instance for a column out of range, so the position stands in. A NULL
// price read by real gives "column price: expected REAL, found NULL".
[[noreturn]] void mismatch(sqlite3_stmt* stmt, int col, const char* wanted) {
  const char* name = sqlite3_column_name(stmt, col);
  throw RowFailure{std::string("column ") + (name ? name : std::to_string(col)) + ": expected " + wanted + ", found " +
                   class_name(sqlite3_column_type(stmt, col))};
}

}  // namespace

bool Row::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Row::text(int col) const {
  // The class is checked first because sqlite3_column_text may convert the value, after which its
  // type is no longer defined.
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) mismatch(stmt_, col, "TEXT");
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The byte count is asked for after the text, so it measures the UTF-8 form, and embedded NULs
  // are kept.
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::int64_t Row::int64(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) mismatch(stmt_, col, "INTEGER");
  return sqlite3_column_int64(stmt_, col);
}

std::int32_t Row::int32(int col) const {
  std::int64_t v = int64(col);
  // 2147483648 is rejected here instead of wrapping to a negative number.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    mismatch(stmt_, col, "a 32-bit INTEGER");
  }
  return static_cast<std::int32_t>(v);
}

double Row::real(int col) const {
  int type = sqlite3_column_type(stmt_, col);
  // INTEGER is accepted too, since a sum of whole numbers has that class; 3 reads as 3.0.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) mismatch(stmt_, col, "REAL");
  return sqlite3_column_double(stmt_, col);
}

// Only NULL gives nullopt; a value of another class still throws, as in the other optional
// getters.
std::optional<std::string> Row::optional_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<std::int64_t> Row::optional_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

std::optional<std::int32_t> Row::optional_int32(int col) const {
  if (is_null(col)) return std::nullopt;
  return int32(col);
}

std::optional<double> Row::optional_real(int col) const {
  if (is_null(col)) return std::nullopt;
  return real(col);
}

namespace detail {

Expected<sqlite3_stmt*, Error> start(Connection& conn, std::string_view sql, std::initializer_list<Bind> binds) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return stmt;
  // SQLite numbers its parameters from 1.
  int i = 1;
  for (const auto& b : binds) {
    int rc = std::visit(
        [&](const auto& v) -> int {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::nullptr_t>) {
            return sqlite3_bind_null(*stmt, i);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            return sqlite3_bind_int64(*stmt, i, v);
          } else if constexpr (std::is_same_v<V, double>) {
            return sqlite3_bind_double(*stmt, i, v);
          } else {
            // SQLITE_STATIC makes SQLite keep the pointer without copying, so the caller's text
            // must stay alive until finish.
            return sqlite3_bind_text(*stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
          }
        },
        b);
    if (rc != SQLITE_OK) return unexpected(conn.last_error());
    ++i;
  }
  return stmt;
}

Expected<bool, Error> step(Connection& conn, sqlite3_stmt* stmt) {
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return unexpected(conn.last_error());
}

void finish(sqlite3_stmt* stmt) {
  // Resetting ends the execution but keeps the bindings; clearing them drops the pointers into the
  // caller's text.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

}  // namespace detail

Expected<std::int64_t, Error> execute(Connection& conn, std::string_view sql, std::initializer_list<Bind> binds) {
  // Answering true steps the statement to its end, even if it yields rows.
  auto done = detail::run(conn, sql, binds, [](const Row&) { return true; });
  if (!done) return unexpected(done.error());
  // Rows changed by triggers are not in this count.
  return static_cast<std::int64_t>(sqlite3_changes64(conn.handle()));
}

}  // namespace moonwake::store
