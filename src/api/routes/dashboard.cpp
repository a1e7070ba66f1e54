/*
 * Assembles read-only views from the store, with one pooled connection per request. Lists pass
 * through store::rows_or_empty, so a failed read shows as an empty list inside a successful reply.
 * The dashboard combines several such reads with engine_status, which needs no database.
 */
#include "api/routes/dashboard.hpp"

#include "api/request.hpp"
#include "shared/categories.hpp"
#include "shared/version.hpp"
#include "store/portfolio.hpp"
#include "store/signals.hpp"
#include "store/trades.hpp"

namespace moonwake::api::dashboard {

namespace {

// Pending signals of the last two hours, the largest edge first.
constexpr store::SignalWindow active_window{.with_approved = false, .category = std::nullopt, .hours = 2, .order = store::SignalOrder::LargestEdge};
// The dashboard carries a week of daily statistics; the route for statistics alone uses the longer
// span below.
constexpr int dashboard_days = 7;
constexpr int statistics_days = 30;

}  // namespace

// Reports uptime, the categories whose table row has an active scanner, and the product version.
// Uptime is cut to whole seconds, so 59.9 s is reported as 59.
EngineStatus engine_status(const ApiState& state) {
  // The steady clock keeps uptime right when the system's wall clock is adjusted.
  auto uptime = std::chrono::steady_clock::now() - state.started_at;
  std::vector<std::string> active;
  for (const auto& row : categories::all()) {
    if (row.active_scanner) active.emplace_back(json::word(row.category));
  }
  return EngineStatus{true,
                      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(uptime).count()),
                      std::nullopt,
                      std::nullopt,
                      std::move(active),
                      std::string(product_version)};
}

ApiResponse<DashboardData> get_dashboard(const ApiState& state) {
  // This connection serves all the reads below and is held until the function returns.
  auto conn = state.db->acquire();
  DashboardData d;
  d.recent_trades = store::rows_or_empty(store::newest_trades(*conn, store::recent_trade_count));
  // The loop takes each row by non-const reference so that into_signal can consume it without
  // copying its strings.
  for (auto& row : store::rows_or_empty(store::recent_signals(*conn, active_window))) {
    d.active_signals.push_back(store::into_signal(std::move(row)));
  }
  d.portfolio = store::build_portfolio(*conn);
  d.daily_stats = store::rows_or_empty(store::daily_stats(*conn, dashboard_days));
  d.engine_status = engine_status(state);
  return ApiResponse<DashboardData>::success(std::move(d));
}

ApiResponse<Portfolio> get_portfolio(const ApiState& state) {
  auto conn = state.db->acquire();
  return ApiResponse<Portfolio>::success(store::build_portfolio(*conn));
}

ApiResponse<std::vector<DailyStats>> get_daily_stats(const ApiState& state) {
  auto conn = state.db->acquire();
  return ApiResponse<std::vector<DailyStats>>::success(store::rows_or_empty(store::daily_stats(*conn, statistics_days)));
}

Router router() {
  return {
      {Method::Get, "/api/v1/dashboard", Token::Required, Body::None, without_input(get_dashboard)},
      {Method::Get, "/api/v1/portfolio", Token::Required, Body::None, without_input(get_portfolio)},
      {Method::Get, "/api/v1/stats/daily", Token::Required, Body::None, without_input(get_daily_stats)},
  };
}

}  // namespace moonwake::api::dashboard
