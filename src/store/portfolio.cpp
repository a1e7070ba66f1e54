#include "store/portfolio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "shared/json.hpp"
#include "store/account.hpp"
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
// The summary covers the trades up to a horizon, a trade id kept in the totals row; the newest
// trades, above it, are aggregated on each read (a range of the table's own key, at most
// `fold_at` ids wide). So the engine's commonest writes, an insert and the settlement of a
// recent trade, write nothing besides the trade. Once an insert leaves more than `fold_at` ids
// above the horizon, it moves the horizon up to leave the newest `keep`, and a trigger on the
// totals row adds the trades the horizon passed.
//
// Every trigger that a write fires costs it, even when its condition is false (SQLite sets up
// the trigger's whole program first), so the triggers on trades are small: one per kind of
// write, whose condition reads the horizon once and only asks whether the write may concern
// the summary; it then hands each counted side of the change at or below the horizon (the old
// row with -1, the new one with +1) to `moonwake_portfolio_change`, a view whose INSTEAD OF
// trigger applies it to the totals and the day rows.
#define MW_HORIZON "(SELECT horizon FROM moonwake_portfolio_totals WHERE id = 1)"
#define MW_COUNTED(r) "(" r ".status IN ('executed', 'settled'))"
#define MW_DAY(r) "substr(" r ".settled_at, 1, 11)"
#define MW_SIDE(r) "(" MW_COUNTED(r) " AND " r ".id <= " MW_HORIZON ")"
#define MW_HAND_OVER(sign, r)                                                                                  \
  "INSERT INTO moonwake_portfolio_change (sign, pnl, settled_at) SELECT " sign ", " r ".pnl, " r ".settled_at " \
  "WHERE " MW_SIDE(r) ";\n"

// Adds the trades in (OLD.horizon, NEW.horizon] to the summary: the days, then the totals. A
// horizon moved down passes no trade.
#define MW_FOLD_RANGE "id > OLD.horizon AND id <= NEW.horizon AND " MW_COUNTED("trades")
#define MW_FOLD                                                                                                \
  "INSERT INTO moonwake_portfolio_days (day_key, trades, pnl) SELECT " MW_DAY("trades") ", COUNT(*), SUM(pnl) " \
  "FROM trades WHERE " MW_FOLD_RANGE " AND settled_at IS NOT NULL AND pnl IS NOT NULL GROUP BY " MW_DAY(       \
      "trades") " ON CONFLICT (day_key) DO UPDATE SET trades = trades + excluded.trades, pnl = pnl + "         \
  "excluded.pnl;\n"                                                                                            \
  "UPDATE moonwake_portfolio_totals SET total = total + w.add_total, wins = wins + w.add_wins, losses = losses " \
  "+ w.add_losses, priced = priced + w.add_priced, pnl = CASE WHEN priced + w.add_priced = 0 THEN 0.0 ELSE pnl " \
  "+ w.add_pnl END FROM (SELECT COUNT(*) AS add_total, COALESCE(SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END), 0) AS " \
  "add_wins, COALESCE(SUM(CASE WHEN pnl <= 0 AND pnl IS NOT NULL THEN 1 ELSE 0 END), 0) AS add_losses, "       \
  "COUNT(pnl) AS add_priced, COALESCE(SUM(pnl), 0) AS add_pnl FROM trades WHERE " MW_FOLD_RANGE ") AS w WHERE " \
  "id = 1;\n"

constexpr std::string_view statistics_aggregate_sql =
    "SELECT COUNT(*) as total, SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END) as wins, SUM(CASE WHEN pnl <= 0 AND pnl IS "
    "NOT NULL THEN 1 ELSE 0 END) as losses, COALESCE(SUM(pnl), 0) as total_pnl, COALESCE(SUM(CASE WHEN settled_at > "
    "date('now', 'start of day') THEN pnl ELSE 0 END), 0) as daily_pnl FROM trades WHERE status IN ('executed', "
    "'settled')";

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

std::optional<double> json_number(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind == json::Value::Kind::Int) return static_cast<double>(v->int_value);
  if (v->kind == json::Value::Kind::UInt) return static_cast<double>(v->uint_value);
  if (v->kind == json::Value::Kind::Float) return v->float_value;
  return std::nullopt;
}

// The per-contract reading of an element that carries its count; nullopt for one that does not.
std::optional<Position> counted_position(const json::Value& element, Position p, std::uint64_t exposure_cents,
                                         const QuoteLookup& quote) {
  auto signed_count = json_number(element.find("position"));
  if (!signed_count || !std::isfinite(*signed_count) || *signed_count == 0) return std::nullopt;
  double count = std::fabs(*signed_count);
  p.side = *signed_count > 0 ? Side::Yes : Side::No;
  p.count = static_cast<std::int32_t>(std::clamp(std::llround(count), 1LL, static_cast<long long>(INT32_MAX)));
  p.avg_price = static_cast<double>(exposure_cents) / 100.0 / count;
  p.current_price = p.avg_price;
  if (auto q = quote ? quote(p.ticker) : std::nullopt) {
    if (!q->title.empty()) p.title = q->title;
    p.category = q->category;
    if (auto price = p.side == Side::Yes ? q->yes_price : q->no_price) p.current_price = *price;
  }
  p.unrealized_pnl = std::round((p.current_price - p.avg_price) * count * 100) / 100;
  return p;
}

}  // namespace

// The summary plus the trades above its horizon, read in one statement and so from one snapshot.
const std::string_view portfolio_statistics_sql =
    "SELECT s.total + w.total, s.wins + w.wins, s.losses + w.losses, s.pnl + w.pnl, COALESCE((SELECT SUM(pnl) FROM "
    "moonwake_portfolio_days WHERE day_key > date('now', 'start of day')), 0) + w.daily FROM "
    "moonwake_portfolio_totals AS s, (SELECT COUNT(*) AS total, COALESCE(SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END), "
    "0) AS wins, COALESCE(SUM(CASE WHEN pnl <= 0 AND pnl IS NOT NULL THEN 1 ELSE 0 END), 0) AS losses, "
    "COALESCE(SUM(pnl), 0) AS pnl, COALESCE(SUM(CASE WHEN settled_at > date('now', 'start of day') THEN pnl ELSE 0 "
    "END), 0) AS daily FROM trades WHERE id > " MW_HORIZON " AND status IN ('executed', 'settled')) AS w WHERE s.id = 1";

// The earlier layout's triggers are dropped too, so that the script replaces it.
#define MW_DROP_SUMMARY                                         \
  "DROP TRIGGER IF EXISTS moonwake_trades_insert;\n"            \
  "DROP TRIGGER IF EXISTS moonwake_trades_update;\n"            \
  "DROP TRIGGER IF EXISTS moonwake_trades_delete;\n"            \
  "DROP TRIGGER IF EXISTS moonwake_portfolio_apply;\n"          \
  "DROP TRIGGER IF EXISTS moonwake_portfolio_fold;\n"           \
  "DROP TRIGGER IF EXISTS moonwake_trades_insert_totals;\n"     \
  "DROP TRIGGER IF EXISTS moonwake_trades_insert_day;\n"        \
  "DROP TRIGGER IF EXISTS moonwake_trades_update_totals;\n"     \
  "DROP TRIGGER IF EXISTS moonwake_trades_update_day_remove;\n" \
  "DROP TRIGGER IF EXISTS moonwake_trades_update_day_add;\n"    \
  "DROP TRIGGER IF EXISTS moonwake_trades_delete_totals;\n"     \
  "DROP TRIGGER IF EXISTS moonwake_trades_delete_day;\n"        \
  "DROP VIEW IF EXISTS moonwake_portfolio_change;\n"            \
  "DROP TABLE IF EXISTS moonwake_portfolio_totals;\n"           \
  "DROP TABLE IF EXISTS moonwake_portfolio_days;\n"

const std::string_view drop_portfolio_summary_sql = MW_DROP_SUMMARY;

// Dropping first lets the same script repair a summary that lost one of its parts, or replace
// one of an earlier layout. The index that served the aggregate only costs the engine's writes
// once the summary answers instead.
std::string portfolio_summary_sql(SummaryWindow window) {
  const std::string keep = std::to_string(window.keep);
  return MW_DROP_SUMMARY
      "DROP INDEX IF EXISTS trades_status_pnl_settled;\n"
      "CREATE TABLE moonwake_portfolio_totals (\n"
      "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"
      "  horizon INTEGER NOT NULL,\n"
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
      "CREATE VIEW moonwake_portfolio_change (sign, pnl, settled_at) AS SELECT 0, NULL, NULL WHERE 0;\n"
      // Sums of doubles drift when values are taken back out; once nothing priced is left the
      // sum is set to exactly 0 rather than to the residue.
      "CREATE TRIGGER moonwake_portfolio_apply INSTEAD OF INSERT ON moonwake_portfolio_change BEGIN\n"
      "UPDATE moonwake_portfolio_totals SET total = total + NEW.sign, wins = wins + (CASE WHEN NEW.pnl > 0 THEN "
      "NEW.sign ELSE 0 END), losses = losses + (CASE WHEN NEW.pnl <= 0 THEN NEW.sign ELSE 0 END), priced = priced + "
      "(CASE WHEN NEW.pnl IS NOT NULL THEN NEW.sign ELSE 0 END), pnl = CASE WHEN priced + (CASE WHEN NEW.pnl IS NOT "
      "NULL THEN NEW.sign ELSE 0 END) = 0 THEN 0.0 ELSE pnl + NEW.sign * COALESCE(NEW.pnl, 0) END WHERE id = 1;\n"
      "INSERT INTO moonwake_portfolio_days (day_key, trades, pnl) SELECT " MW_DAY("NEW") ", 1, NEW.pnl WHERE "
      "NEW.sign > 0 AND NEW.settled_at IS NOT NULL AND NEW.pnl IS NOT NULL ON CONFLICT (day_key) DO UPDATE SET "
      "trades = trades + 1, pnl = pnl + excluded.pnl;\n"
      "UPDATE moonwake_portfolio_days SET trades = trades - 1, pnl = pnl - NEW.pnl WHERE NEW.sign < 0 AND "
      "NEW.settled_at IS NOT NULL AND NEW.pnl IS NOT NULL AND day_key = " MW_DAY("NEW") ";\n"
      "DELETE FROM moonwake_portfolio_days WHERE NEW.sign < 0 AND day_key = " MW_DAY("NEW") " AND trades <= 0;\n"
      "END;\n"
      "CREATE TRIGGER moonwake_portfolio_fold AFTER UPDATE OF horizon ON moonwake_portfolio_totals BEGIN\n" MW_FOLD
      "END;\n"
      "CREATE TRIGGER moonwake_trades_insert AFTER INSERT ON trades WHEN NEW.id - " MW_HORIZON " NOT BETWEEN 1 AND " +
      std::to_string(window.fold_at) + " BEGIN\n" MW_HAND_OVER("1", "NEW") +
      "UPDATE moonwake_portfolio_totals SET horizon = NEW.id - " + keep + " WHERE id = 1 AND NEW.id - horizon > " +
      std::to_string(window.fold_at) + ";\nEND;\n"
      // A change of id can move a trade across the horizon; a change of settled_at, between days.
      "CREATE TRIGGER moonwake_trades_update AFTER UPDATE OF id, status, pnl, settled_at ON trades WHEN min(OLD.id, "
      "NEW.id) <= " MW_HORIZON " BEGIN\n" MW_HAND_OVER("-1", "OLD") MW_HAND_OVER("1", "NEW") "END;\n"
      // With the newest trades deleted, their ids come again: the horizon comes down to the
      // highest id left (passing no trade), so that those inserts stay above it.
      "CREATE TRIGGER moonwake_trades_delete AFTER DELETE ON trades WHEN OLD.id <= " MW_HORIZON " OR (SELECT "
      "COALESCE(MAX(id), 0) FROM trades) < " MW_HORIZON " BEGIN\n" MW_HAND_OVER(
          "-1", "OLD") "UPDATE moonwake_portfolio_totals SET horizon = (SELECT COALESCE(MAX(id), 0) FROM trades) WHERE "
      "id = 1 AND horizon > (SELECT COALESCE(MAX(id), 0) FROM trades);\n"
      "END;\n"
      // The fill: nothing summarised, then the horizon moved to leave the newest `keep` ids.
      "INSERT INTO moonwake_portfolio_totals (id, horizon, total, wins, losses, priced, pnl) SELECT 1, "
      "COALESCE(MIN(id), 1) - 1, 0, 0, 0, 0, 0.0 FROM trades;\n"
      "UPDATE moonwake_portfolio_totals SET horizon = (SELECT COALESCE(MAX(id), 0) - " + keep +
      " FROM trades) WHERE id = 1;\n";
}

#undef MW_HORIZON
#undef MW_COUNTED
#undef MW_DAY
#undef MW_SIDE
#undef MW_HAND_OVER
#undef MW_FOLD_RANGE
#undef MW_FOLD
#undef MW_DROP_SUMMARY

Expected<bool, Error> has_portfolio_summary(Connection& conn) {
  auto count = query_one<std::int64_t>(
      conn,
      "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE name IN ('moonwake_portfolio_totals', 'moonwake_portfolio_days', "
      "'moonwake_portfolio_change', 'moonwake_portfolio_apply', 'moonwake_portfolio_fold', 'moonwake_trades_insert', "
      "'moonwake_trades_update', 'moonwake_trades_delete')) + (SELECT COUNT(*) FROM "
      "pragma_table_info('moonwake_portfolio_totals') WHERE name = 'horizon')",
      {}, [](const Row& r) { return r.int64(0); });
  if (!count) return unexpected(count.error());
  // An earlier layout (without the horizon) counts as missing, and is replaced.
  return count->value_or(0) == 9;
}

PortfolioStatistics aggregate_portfolio_statistics(Connection& conn) {
  return read_statistics(conn, statistics_aggregate_sql).value_or(PortfolioStatistics{});
}

PortfolioStatistics portfolio_statistics(Connection& conn) {
  // A store without the summary (one opened read-only before it was upgraded) fails this
  // statement, or has no totals row: the aggregate answers instead.
  if (auto summary = read_statistics(conn, portfolio_statistics_sql)) return *summary;
  return aggregate_portfolio_statistics(conn);
}

std::vector<Position> parse_positions(std::string_view json_text, const QuoteLookup& quote) {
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
    if (auto counted = counted_position(element, p, magnitude, quote)) {
      out.push_back(std::move(*counted));
      continue;
    }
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

std::vector<Position> stored_positions(Connection& conn) {
  return parse_positions(state_value(conn, "positions").value_or("[]"));
}

Contracts held_in(const std::vector<Position>& positions, std::string_view ticker) {
  Contracts held;
  for (const auto& p : positions) {
    if (p.ticker == ticker) held += Contracts::whole(p.count);
  }
  return held;
}

Portfolio build_portfolio(Connection& conn) {
  Portfolio p;
  PortfolioStatistics s = portfolio_statistics(conn);
  p.total_trades = s.total;
  p.wins = s.wins;
  p.losses = s.losses;
  // Sums of results kept to the cent, as each result is: no binary remainder reaches a reply.
  p.total_pnl = Dollars::from_double(s.total_pnl).to_cent().to_double();
  p.daily_pnl = Dollars::from_double(s.daily_pnl).to_cent().to_double();
  p.win_rate = p.total_trades >= 1 ? static_cast<double>(p.wins) / static_cast<double>(p.total_trades) : 0.0;

  p.balance = read_balance(conn);
  p.open_positions = parse_positions(state_value(conn, "positions").value_or("[]"), [&conn](const std::string& ticker) {
    auto row = query_one<MarketQuote>(
        conn, "SELECT title, category, yes_price, no_price FROM markets WHERE ticker = ?", {ticker},
        [](const Row& r) {
          return MarketQuote{r.text(0), parse_category(r.text(1)), r.optional_real(2), r.optional_real(3)};
        });
    return row ? *row : std::nullopt;
  });

  p.portfolio_value = p.balance;
  for (const auto& pos : p.open_positions) p.portfolio_value += pos.count * pos.current_price;
  return p;
}

Expected<std::vector<DailyStats>, Error> daily_stats(Connection& conn, int days) {
  return query<DailyStats>(conn,
                           "SELECT date, COALESCE(SUM(wins),0), COALESCE(SUM(losses),0), ROUND(COALESCE(SUM(pnl),0), 2), "
                           "COALESCE(SUM(trades),0) FROM daily_stats WHERE date > date('now', ?) GROUP BY date ORDER "
                           "BY date DESC",
                           {"-" + std::to_string(days) + " days"},
                           [](const Row& r) { return into_daily_stats(DailyStatsRow::read(r)); });
}

Expected<DailyStats, Error> add_daily_result(Connection& conn, MarketCategory category, double pnl) {
  std::string_view word = json::word(category);
  // A trade wins when its result after fees is above zero, whatever side it took.
  const bool won = pnl > 0;
  std::int64_t wins = won ? 1 : 0;
  std::int64_t losses = won ? 0 : 1;
  auto changed = execute(conn,
                         "UPDATE daily_stats SET wins = wins + ?, losses = losses + ?, pnl = ROUND(COALESCE(pnl, 0) + ?, 2), "
                         "trades = trades + 1 WHERE date = date('now') AND category = ?",
                         {wins, losses, pnl, word});
  if (!changed) return unexpected(changed.error());
  if (*changed == 0) {
    auto inserted = execute(conn,
                            "INSERT INTO daily_stats (date, category, wins, losses, pnl, trades) VALUES "
                            "(date('now'), ?, ?, ?, ?, 1)",
                            {word, wins, losses, pnl});
    if (!inserted) return unexpected(inserted.error());
  }
  auto today = daily_stats(conn, 1);
  if (!today) return unexpected(today.error());
  if (today->empty()) return unexpected(Error{"today's statistics cannot be read back"});
  return today->front();
}

}  // namespace moonwake::store
