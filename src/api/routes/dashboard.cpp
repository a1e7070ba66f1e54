#include "api/routes/dashboard.hpp"

#include "api/request.hpp"
#include "shared/version.hpp"
#include "api/routes/trades.hpp"
#include "store/portfolio.hpp"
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

std::vector<DailyStats> daily_stats(store::Connection& conn, std::string_view sql) {
  auto rows = store::query<DailyStats>(conn, sql, {}, [](const store::Row& r) {
    return store::into_daily_stats(store::DailyStatsRow::read(r));
  });
  return rows ? std::move(*rows) : std::vector<DailyStats>{};
}

}  // namespace

EngineStatus engine_status(const ApiState& state) {
  auto uptime = std::chrono::steady_clock::now() - state.started_at;
  return EngineStatus{true,
                      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(uptime).count()),
                      std::nullopt,
                      std::nullopt,
                      {"weather", "political", "mlb"},
                      std::string(product_version)};
}

ApiResponse<DashboardData> get_dashboard(const ApiState& state) {
  auto conn = state.db->acquire();
  DashboardData d;
  d.recent_trades = trades::newest_trades(*conn);
  auto signals = store::query<TradeSignal>(
      *conn, active_signals_sql, {}, [](const store::Row& r) { return store::into_signal(store::SignalRow::read(r)); });
  if (signals) d.active_signals = std::move(*signals);
  d.portfolio = store::build_portfolio(*conn);
  d.daily_stats = daily_stats(*conn, daily_stats_week_sql);
  d.engine_status = engine_status(state);
  return ApiResponse<DashboardData>::success(std::move(d));
}

ApiResponse<Portfolio> get_portfolio(const ApiState& state) {
  auto conn = state.db->acquire();
  return ApiResponse<Portfolio>::success(store::build_portfolio(*conn));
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
