/*
 * Reads and writes single values of a key/value table shared by other store code. The reads turn a
 * failure into an empty result, while the write hands its error back.
 */
#include "store/engine_state.hpp"

namespace moonwake::store {

std::optional<std::string> state_value(Connection& conn, std::string_view key) {
  auto row = query_one<std::optional<std::string>>(conn, "SELECT value FROM engine_state WHERE key = ?", {key},
                                                   [](const Row& r) { return r.optional_text(0); });
  // The layers are the query's outcome, the row and the column. Stripping the first two leaves the
  // column, which is itself nullopt for NULL.
  if (!row || !row->has_value()) return std::nullopt;
  return **row;
}

std::vector<std::pair<std::string, std::string>> state_values(Connection& conn) {
  // A NULL key or value fails the read like any unreadable row: the callers then use defaults.
  auto rows = query<std::pair<std::string, std::string>>(
      conn, "SELECT key, value FROM engine_state", {},
      [](const Row& r) { return std::make_pair(r.text(0), r.text(1)); });
  return rows ? std::move(*rows) : std::vector<std::pair<std::string, std::string>>{};
}

Expected<std::int64_t, Error> set_state(Connection& conn, std::string_view key, std::string_view value) {
  // Replacing relies on key being unique in the table.
  return execute(conn, "INSERT OR REPLACE INTO engine_state (key, value, updated_at) VALUES (?, ?, datetime('now'))",
                 {key, value});
}

}  // namespace moonwake::store
