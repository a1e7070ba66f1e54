#include "store/portfolio.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "shared/json.hpp"
#include "store/engine_state.hpp"
#include "store/query.hpp"
#include "store/rows.hpp"

namespace moonwake::store {

namespace {

// What counts toward the statistics is exactly what the aggregate below selects. A trade's
// settlement day is kept as the first 11 characters of settled_at: compared with a
// "YYYY-MM-DD" date, that prefix orders exactly as the whole text does (10 characters decide,
// the 11th only says "longer"), so the day sums answer the same filter the aggregate applies.
//
// The triggers are split so that each engine write runs only the statements it needs (an order
// touches the totals row, a settlement also one day row): every statement they run is paid by
// the engine's write.
#define MW_COUNTED(r) "(" r ".status IN ('executed', 'settled'))"
#define MW_DAY(r) "substr(" r ".settled_at, 1, 11)"
#define MW_IN_DAY(r) "(" MW_COUNTED(r) " AND " r ".settled_at IS NOT NULL AND " r ".pnl IS NOT NULL)"
// A trade's share of each total: 0 or 1, or its result; never NULL.
#define MW_ONE(r) "(CASE WHEN " MW_COUNTED(r) " THEN 1 ELSE 0 END)"
#define MW_WIN(r) "(CASE WHEN " MW_COUNTED(r) " AND " r ".pnl > 0 THEN 1 ELSE 0 END)"
#define MW_LOSS(r) "(CASE WHEN " MW_COUNTED(r) " AND " r ".pnl <= 0 AND " r ".pnl IS NOT NULL THEN 1 ELSE 0 END)"
#define MW_PRICED(r) "(CASE WHEN " MW_COUNTED(r) " AND " r ".pnl IS NOT NULL THEN 1 ELSE 0 END)"
#define MW_PNL(r) "(CASE WHEN " MW_COUNTED(r) " THEN COALESCE(" r ".pnl, 0) ELSE 0 END)"

// Sums of doubles drift when values are taken back out; once nothing priced is left the sum
// is set to exactly 0 rather than to the residue.
#define MW_TOTALS(sign_old, r_old, sign_new, r_new)                                                            \
  "UPDATE moonwake_portfolio_totals SET total = total" sign_old MW_ONE(r_old) sign_new MW_ONE(r_new)          \
  ", wins = wins" sign_old MW_WIN(r_old) sign_new MW_WIN(r_new) ", losses = losses" sign_old MW_LOSS(r_old)     \
  sign_new MW_LOSS(r_new) ", priced = priced" sign_old MW_PRICED(r_old) sign_new MW_PRICED(r_new)              \
  ", pnl = CASE WHEN priced" sign_old MW_PRICED(r_old) sign_new MW_PRICED(r_new) " = 0 THEN 0.0 ELSE pnl"       \
  sign_old MW_PNL(r_old) sign_new MW_PNL(r_new) " END WHERE id = 1;\n"

#define MW_DAY_ADD(r)                                                                                          \
  "INSERT INTO moonwake_portfolio_days (day_key, trades, pnl) VALUES (" MW_DAY(r) ", 1, " r ".pnl) "           \
  "ON CONFLICT (day_key) DO UPDATE SET trades = trades + 1, pnl = pnl + excluded.pnl;\n"
#define MW_DAY_REMOVE(r)                                                                                       \
  "UPDATE moonwake_portfolio_days SET trades = trades - 1, pnl = pnl - " r ".pnl WHERE day_key = " MW_DAY(r)   \
  ";\nDELETE FROM moonwake_portfolio_days WHERE day_key = " MW_DAY(r) " AND trades <= 0;\n"

constexpr std::string_view statistics_aggregate_sql =
    "SELECT COUNT(*) as total, SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END) as wins, SUM(CASE WHEN pnl <= 0 AND pnl IS "
    "NOT NULL THEN 1 ELSE 0 END) as losses, COALESCE(SUM(pnl), 0) as total_pnl, COALESCE(SUM(CASE WHEN settled_at > "
    "date('now', 'start of day') THEN pnl ELSE 0 END), 0) as daily_pnl FROM trades WHERE status IN ('executed', "
    "'settled')";

constexpr std::string_view statistics_summary_sql =
    "SELECT total, wins, losses, pnl, COALESCE((SELECT SUM(pnl) FROM moonwake_portfolio_days WHERE day_key > "
    "date('now', 'start of day')), 0) FROM moonwake_portfolio_totals WHERE id = 1";

std::optional<PortfolioStatistics> read_statistics(Connection& conn, std::string_view sql) {
  // The aggregate's wins and losses sums are NULL when nothing qualifies: the row then counts
  // as unreadable, which gives the same zeros.
  auto stats = query_one<PortfolioStatistics>(conn, sql, {}, [](const Row& r) {
    return PortfolioStatistics{r.int64(0), r.int64(1), r.int64(2), r.real(3), r.real(4)};
  });
  if (!stats) return std::nullopt;
  return *stats;
}

// A JSON integer that fits in 64 signed bits.
std::optional<std::int64_t> json_int64(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind == json::Value::Kind::Int) return v->int_value;
  if (v->kind == json::Value::Kind::UInt && v->uint_value <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v->uint_value);
  }
  return std::nullopt;
}

}  // namespace

#define MW_DROP_SUMMARY                                   \
  "DROP TRIGGER IF EXISTS moonwake_trades_insert_totals;\n"     \
  "DROP TRIGGER IF EXISTS moonwake_trades_insert_day;\n"        \
  "DROP TRIGGER IF EXISTS moonwake_trades_update_totals;\n"     \
  "DROP TRIGGER IF EXISTS moonwake_trades_update_day_remove;\n" \
  "DROP TRIGGER IF EXISTS moonwake_trades_update_day_add;\n"    \
  "DROP TRIGGER IF EXISTS moonwake_trades_delete_totals;\n"     \
  "DROP TRIGGER IF EXISTS moonwake_trades_delete_day;\n"        \
  "DROP TABLE IF EXISTS moonwake_portfolio_totals;\n"           \
  "DROP TABLE IF EXISTS moonwake_portfolio_days;\n"

const std::string_view drop_portfolio_summary_sql = MW_DROP_SUMMARY;

// Dropping first lets the same script repair a summary that lost one of its parts. The index
// that served the aggregate only costs the engine's writes once the summary answers instead.
const std::string_view portfolio_summary_sql =
    MW_DROP_SUMMARY
    "DROP INDEX IF EXISTS trades_status_pnl_settled;\n"
    "CREATE TABLE moonwake_portfolio_totals (\n"
    "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "  total INTEGER NOT NULL,\n"
    "  wins INTEGER NOT NULL,\n"
    "  losses INTEGER NOT NULL,\n"
    "  priced INTEGER NOT NULL,\n"
    "  pnl REAL NOT NULL\n"
    ");\n"
    // No declared type on the key: it keeps settled_at's text (or blob) as it is.
    "CREATE TABLE moonwake_portfolio_days (\n"
    "  day_key PRIMARY KEY NOT NULL,\n"
    "  trades INTEGER NOT NULL,\n"
    "  pnl REAL NOT NULL\n"
    ") WITHOUT ROWID;\n"
    "CREATE TRIGGER moonwake_trades_insert_totals AFTER INSERT ON trades WHEN " MW_COUNTED(
        "NEW") " BEGIN\n" MW_TOTALS(" + 0 * ", "NEW", " + ", "NEW") "END;\n"
    "CREATE TRIGGER moonwake_trades_insert_day AFTER INSERT ON trades WHEN " MW_IN_DAY("NEW") " BEGIN\n" MW_DAY_ADD(
        "NEW") "END;\n"
    "CREATE TRIGGER moonwake_trades_update_totals AFTER UPDATE OF status, pnl ON trades WHEN " MW_COUNTED(
        "OLD") " OR " MW_COUNTED("NEW") " BEGIN\n" MW_TOTALS(" - ", "OLD", " + ", "NEW") "END;\n"
    "CREATE TRIGGER moonwake_trades_update_day_remove AFTER UPDATE OF status, pnl, settled_at ON trades WHEN " MW_IN_DAY(
        "OLD") " BEGIN\n" MW_DAY_REMOVE("OLD") "END;\n"
    "CREATE TRIGGER moonwake_trades_update_day_add AFTER UPDATE OF status, pnl, settled_at ON trades WHEN " MW_IN_DAY(
        "NEW") " BEGIN\n" MW_DAY_ADD("NEW") "END;\n"
    "CREATE TRIGGER moonwake_trades_delete_totals AFTER DELETE ON trades WHEN " MW_COUNTED(
        "OLD") " BEGIN\n" MW_TOTALS(" - ", "OLD", " - 0 * ", "OLD") "END;\n"
    "CREATE TRIGGER moonwake_trades_delete_day AFTER DELETE ON trades WHEN " MW_IN_DAY("OLD") " BEGIN\n" MW_DAY_REMOVE(
        "OLD") "END;\n"
    "INSERT INTO moonwake_portfolio_totals (id, total, wins, losses, priced, pnl) SELECT 1, COUNT(*), "
    "COALESCE(SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END), 0), COALESCE(SUM(CASE WHEN pnl <= 0 AND pnl IS NOT NULL "
    "THEN 1 ELSE 0 END), 0), COUNT(pnl), COALESCE(SUM(pnl), 0) FROM trades WHERE status IN ('executed', "
    "'settled');\n"
    "INSERT INTO moonwake_portfolio_days (day_key, trades, pnl) SELECT substr(settled_at, 1, 11), COUNT(*), "
    "SUM(pnl) FROM trades WHERE status IN ('executed', 'settled') AND settled_at IS NOT NULL AND pnl IS NOT NULL "
    "GROUP BY substr(settled_at, 1, 11);\n";

#undef MW_COUNTED
#undef MW_DAY
#undef MW_IN_DAY
#undef MW_ONE
#undef MW_WIN
#undef MW_LOSS
#undef MW_PRICED
#undef MW_PNL
#undef MW_TOTALS
#undef MW_DAY_ADD
#undef MW_DAY_REMOVE
#undef MW_DROP_SUMMARY

Expected<bool, Error> has_portfolio_summary(Connection& conn) {
  auto count = query_one<std::int64_t>(
      conn,
      "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('moonwake_portfolio_totals', 'moonwake_portfolio_days', "
      "'moonwake_trades_insert_totals', 'moonwake_trades_insert_day', 'moonwake_trades_update_totals', "
      "'moonwake_trades_update_day_remove', 'moonwake_trades_update_day_add', 'moonwake_trades_delete_totals', "
      "'moonwake_trades_delete_day')",
      {}, [](const Row& r) { return r.int64(0); });
  if (!count) return unexpected(count.error());
  return count->value_or(0) == 9;
}

PortfolioStatistics aggregate_portfolio_statistics(Connection& conn) {
  return read_statistics(conn, statistics_aggregate_sql).value_or(PortfolioStatistics{});
}

PortfolioStatistics portfolio_statistics(Connection& conn) {
  // A store without the summary (one opened read-only before it was upgraded) fails this
  // statement, or has no totals row: the aggregate answers instead.
  if (auto summary = read_statistics(conn, statistics_summary_sql)) return *summary;
  return aggregate_portfolio_statistics(conn);
}

std::vector<Position> parse_positions(std::string_view json_text) {
  std::vector<Position> out;
  auto doc = json::parse(json_text);
  if (!doc || doc->kind != json::Value::Kind::Array) return out;
  for (const auto& element : doc->items) {
    if (!element.is_object()) continue;
    auto exposure = json_int64(element.find("market_exposure"));
    if (!exposure || *exposure == 0) continue;
    std::uint64_t magnitude = *exposure < 0 ? 0 - static_cast<std::uint64_t>(*exposure) : *exposure;
    Position p;
    const json::Value* ticker = element.find("ticker");
    p.ticker = ticker && ticker->kind == json::Value::Kind::String ? ticker->string : "";
    p.title = p.ticker;
    p.category = MarketCategory::Other;
    p.side = *exposure > 0 ? Side::Yes : Side::No;
    p.current_price = static_cast<double>(magnitude) / 100.0;
    std::int64_t traded = json_int64(element.find("total_traded")).value_or(0);
    p.avg_price = traded > 0 ? static_cast<double>(traded) / 100.0 : 0.0;
    p.unrealized_pnl = p.current_price - p.avg_price;
    std::uint64_t count = magnitude / 100;
    p.count = static_cast<std::int32_t>(std::clamp<std::uint64_t>(count, 1, std::numeric_limits<std::int32_t>::max()));
    out.push_back(std::move(p));
  }
  return out;
}

Portfolio build_portfolio(Connection& conn) {
  Portfolio p;
  PortfolioStatistics s = portfolio_statistics(conn);
  p.total_trades = s.total;
  p.wins = s.wins;
  p.losses = s.losses;
  p.total_pnl = s.total_pnl;
  p.daily_pnl = s.daily_pnl;
  p.win_rate = p.total_trades >= 1 ? static_cast<double>(p.wins) / static_cast<double>(p.total_trades) : 0.0;

  if (auto balance = state_value(conn, "balance")) p.balance = parse_double_text(*balance).value_or(0.0);
  p.open_positions = parse_positions(state_value(conn, "positions").value_or("[]"));

  p.portfolio_value = p.balance;
  for (const auto& pos : p.open_positions) p.portfolio_value += pos.count * pos.current_price;
  return p;
}

}  // namespace moonwake::store
