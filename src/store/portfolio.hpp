// The portfolio and its statistics. The statistics come from a summary the store keeps itself
// (a table per total and per settlement day, maintained by triggers on trades) and from the few
// newest trades above its horizon, so that reading them does not grow with the trades; a store
// without the summary is answered by aggregating.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/models.hpp"
#include "shared/money.hpp"
#include "store/pool.hpp"

namespace moonwake::store {

struct PortfolioStatistics {
  std::int64_t total = 0;
  std::int64_t wins = 0;
  std::int64_t losses = 0;
  double total_pnl = 0;
  double daily_pnl = 0;
  bool operator==(const PortfolioStatistics&) const = default;
};

// How many of the newest trade ids the summary leaves to each read: once more than `fold_at`
// ids lie above its horizon, an insert moves the horizon up to leave the newest `keep`
// (0 <= keep < fold_at).
struct SummaryWindow {
  std::int64_t fold_at = 2000;
  std::int64_t keep = 1000;
};

// Creates the summary's tables and triggers and fills them from the trades. Run it inside one
// transaction, on a store whose trades table has no summary yet.
std::string portfolio_summary_sql(SummaryWindow window = {});
// Removes the summary's tables and triggers, leaving a store as one made before it existed.
extern const std::string_view drop_portfolio_summary_sql;
// The statement that reads the statistics from the summary (and the trades above its horizon).
extern const std::string_view portfolio_statistics_sql;
// Whether the store holds the summary.
Expected<bool, Error> has_portfolio_summary(Connection& conn);

// From the summary when the store has it, else by aggregating the trades. Every failure gives zeros.
PortfolioStatistics portfolio_statistics(Connection& conn);
// Always by aggregating the trades.
PortfolioStatistics aggregate_portfolio_statistics(Connection& conn);

// What the store knows of a market for a position in it: its title, category and the latest
// price of each side (fractions of a dollar).
struct MarketQuote {
  std::string title;
  MarketCategory category = MarketCategory::Other;
  std::optional<double> yes_price;
  std::optional<double> no_price;
};
using QuoteLookup = std::function<std::optional<MarketQuote>(const std::string& ticker)>;

// The engine's positions value (a JSON array, exposures in cents) as open positions. An element
// with its signed contract count ("position") is read per contract: the average price is the
// exposure over the count, the current price the market's latest price of that side (the average
// when the market is unknown), the unrealised P&L that of the whole position. An element without
// a count keeps the older reading, the exposure standing for both count and price.
std::vector<Position> parse_positions(std::string_view json_text, const QuoteLookup& quote = {});
// The positions as the last reconciliation stored them (the `positions` key), without quotes.
std::vector<Position> stored_positions(Connection& conn);
// The contracts held in one market among them, either side.
Contracts held_in(const std::vector<Position>& positions, std::string_view ticker);

// Adds one settled trade's result (dollars, to the cent) to today's (UTC) row of its category, a
// win when it is above zero; answers today's totals over every category.
Expected<DailyStats, Error> add_daily_result(Connection& conn, MarketCategory category, double pnl);

// The daily statistics of the last `days` days (UTC), newest first.
Expected<std::vector<DailyStats>, Error> daily_stats(Connection& conn, int days);

// Statistics, balance and positions, in that order; never fails.
Portfolio build_portfolio(Connection& conn);

}  // namespace moonwake::store
