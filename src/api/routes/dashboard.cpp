#include "api/routes/dashboard.hpp"

#include <cstdlib>
#include <limits>

#include "api/request.hpp"
#include "api/routes/config.hpp"
#include "api/routes/health.hpp"
#include "api/routes/trades.hpp"
#include "store/engine_state.hpp"
#include "store/rows.hpp"

namespace moonwake::api::dashboard {

namespace {

const std::string active_signals_sql =
    "SELECT " + std::string(store::signal_columns) +
    " FROM trade_signals WHERE status = 'pending' AND created_at > datetime('now', '-2 hours') ORDER BY edge DESC";

constexpr std::string_view daily_stats_week_sql =
    "SELECT date, COALESCE(SUM(wins),0), COALESCE(SUM(losses),0), COALESCE(SUM(pnl),0), COALESCE(SUM(trades),0) "
    "FROM daily_stats WHERE date > date('now', '-7 days') GROUP BY date ORDER BY date DESC";

constexpr std::string_view daily_stats_month_sql =
    "SELECT date, COALESCE(SUM(wins),0), COALESCE(SUM(losses),0), COALESCE(SUM(pnl),0), COALESCE(SUM(trades),0) "
    "FROM daily_stats WHERE date > date('now', '-30 days') GROUP BY date ORDER BY date DESC";

constexpr std::string_view statistics_sql =
    "SELECT COUNT(*) as total, SUM(CASE WHEN pnl > 0 THEN 1 ELSE 0 END) as wins, SUM(CASE WHEN pnl <= 0 AND pnl IS "
    "NOT NULL THEN 1 ELSE 0 END) as losses, COALESCE(SUM(pnl), 0) as total_pnl, COALESCE(SUM(CASE WHEN settled_at > "
    "date('now', 'start of day') THEN pnl ELSE 0 END), 0) as daily_pnl FROM trades WHERE status IN ('executed', "
    "'settled')";

std::vector<DailyStats> daily_stats(store::Connection& conn, std::string_view sql) {
  auto rows = store::query<DailyStats>(conn, sql, {}, [](const store::Row& r) {
    return store::into_daily_stats(store::DailyStatsRow::read(r));
  });
  return rows ? std::move(*rows) : std::vector<DailyStats>{};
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

Portfolio build_portfolio(store::Connection& conn) {
  Portfolio p;
  struct Statistics {
    std::int64_t total, wins, losses;
    double total_pnl, daily_pnl;
  };
  // The wins and losses sums are NULL when nothing qualifies: the row then counts as unreadable.
  auto stats = store::query_one<Statistics>(conn, statistics_sql, {}, [](const store::Row& r) {
    return Statistics{r.int64(0), r.int64(1), r.int64(2), r.real(3), r.real(4)};
  });
  if (stats && stats->has_value()) {
    const Statistics& s = **stats;
    p.total_trades = s.total;
    p.wins = s.wins;
    p.losses = s.losses;
    p.total_pnl = s.total_pnl;
    p.daily_pnl = s.daily_pnl;
  }
  p.win_rate = p.total_trades >= 1 ? static_cast<double>(p.wins) / static_cast<double>(p.total_trades) : 0.0;

  if (auto balance = store::state_value(conn, "balance")) p.balance = config::parse_double_text(*balance).value_or(0.0);
  p.open_positions = parse_positions(store::state_value(conn, "positions").value_or("[]"));

  p.portfolio_value = p.balance;
  for (const auto& pos : p.open_positions) p.portfolio_value += pos.count * pos.current_price;
  return p;
}

EngineStatus engine_status(const ApiState& state) {
  auto uptime = std::chrono::steady_clock::now() - state.started_at;
  return EngineStatus{true,
                      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(uptime).count()),
                      std::nullopt,
                      std::nullopt,
                      {"weather", "political", "mlb"},
                      std::string(health::product_version)};
}

ApiResponse<DashboardData> get_dashboard(const ApiState& state) {
  auto conn = state.db->acquire();
  DashboardData d;
  d.recent_trades = trades::newest_trades(*conn);
  auto signals = store::query<TradeSignal>(
      *conn, active_signals_sql, {}, [](const store::Row& r) { return store::into_signal(store::SignalRow::read(r)); });
  if (signals) d.active_signals = std::move(*signals);
  d.portfolio = build_portfolio(*conn);
  d.daily_stats = daily_stats(*conn, daily_stats_week_sql);
  d.engine_status = engine_status(state);
  return ApiResponse<DashboardData>::success(std::move(d));
}

ApiResponse<Portfolio> get_portfolio(const ApiState& state) {
  auto conn = state.db->acquire();
  return ApiResponse<Portfolio>::success(build_portfolio(*conn));
}

ApiResponse<std::vector<DailyStats>> get_daily_stats(const ApiState& state) {
  auto conn = state.db->acquire();
  return ApiResponse<std::vector<DailyStats>>::success(daily_stats(*conn, daily_stats_month_sql));
}

Router router() {
  return {
      {Method::Get, "/api/v1/dashboard", Token::Required, Body::None, without_input(get_dashboard)},
      {Method::Get, "/api/v1/portfolio", Token::Required, Body::None, without_input(get_portfolio)},
      {Method::Get, "/api/v1/stats/daily", Token::Required, Body::None, without_input(get_daily_stats)},
  };
}

}  // namespace moonwake::api::dashboard
