#include "store/engine_state.hpp"

namespace moonwake::store {

std::optional<std::string> state_value(Connection& conn, std::string_view key) {
  auto row = query_one<std::optional<std::string>>(conn, "SELECT value FROM engine_state WHERE key = ?", {key},
                                                   [](const Row& r) { return r.optional_text(0); });
  if (!row || !row->has_value()) return std::nullopt;
  return **row;
}

std::vector<std::pair<std::string, std::string>> state_values(Connection& conn) {
  // A NULL value reads as an absent key rather than failing every other key with it.
  using Pair = std::optional<std::pair<std::string, std::string>>;
  auto rows = query<Pair>(conn, "SELECT key, value FROM engine_state", {}, [](const Row& r) -> Pair {
    auto value = r.optional_text(1);
    if (!value) return std::nullopt;
    return std::make_pair(r.text(0), std::move(*value));
  });
  std::vector<std::pair<std::string, std::string>> out;
  if (!rows) return out;
  for (auto& p : *rows) {
    if (p) out.push_back(std::move(*p));
  }
  return out;
}

Expected<std::int64_t, Error> set_state(Connection& conn, std::string_view key, std::string_view value) {
  return execute(conn, "INSERT OR REPLACE INTO engine_state (key, value, updated_at) VALUES (?, ?, datetime('now'))",
                 {key, value});
}

}  // namespace moonwake::store
