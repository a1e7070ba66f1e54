// Paging shared by the trade and market listings: a capped limit, an optional exact category
// filter, and the total of all matching rows.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/models.hpp"
#include "store/query.hpp"

namespace moonwake::store::paging {

inline constexpr std::int32_t default_limit = 50;
inline constexpr std::int32_t max_limit = 200;

struct Statements {
  std::string_view page;           // binds limit, offset
  std::string_view category_page;  // binds category, limit, offset
  std::string_view count;
  std::string_view category_count;  // binds category
};

template <class T>
struct Page {
  std::vector<T> rows;
  std::int64_t total = 0;
};

// Limits of 0 or below pass through as given: the store answers no rows for 0 and no bound
// for a negative limit. A failed list is empty and a failed count 0.
template <class T, class Decode>
Page<T> read_page(Connection& conn, std::optional<MarketCategory> category, std::optional<std::int32_t> limit,
                  std::optional<std::int32_t> offset, const Statements& sql, Decode&& decode) {
  std::int64_t lim = std::min(limit.value_or(default_limit), max_limit);
  std::int64_t off = offset.value_or(0);
  auto read_count = [](const Row& r) { return r.int64(0); };
  Page<T> page;
  if (category) {
    std::string_view word = json::word(*category);
    auto rows = query<T>(conn, sql.category_page, {word, lim, off}, decode);
    if (rows) page.rows = std::move(*rows);
    auto total = query_one<std::int64_t>(conn, sql.category_count, {word}, read_count);
    if (total && *total) page.total = **total;
  } else {
    auto rows = query<T>(conn, sql.page, {lim, off}, decode);
    if (rows) page.rows = std::move(*rows);
    auto total = query_one<std::int64_t>(conn, sql.count, {}, read_count);
    if (total && *total) page.total = **total;
  }
  return page;
}

}  // namespace moonwake::store::paging
