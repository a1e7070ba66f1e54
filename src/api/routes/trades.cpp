#include "api/routes/trades.hpp"

#include "api/request.hpp"
#include "api/routes/paging.hpp"
#include "store/rows.hpp"

namespace moonwake::api::trades {

namespace {

const std::string select_trades = "SELECT " + std::string(store::trade_columns) + " FROM trades";
const std::string newest_sql = select_trades + " ORDER BY created_at DESC LIMIT 20";
const std::string page_sql = select_trades + " ORDER BY created_at DESC LIMIT ? OFFSET ?";
const std::string category_page_sql = select_trades + " WHERE category = ? ORDER BY created_at DESC LIMIT ? OFFSET ?";

Trade read_trade(const store::Row& r) { return store::into_trade(store::TradeRow::read(r)); }

}  // namespace

std::vector<Trade> newest_trades(store::Connection& conn) {
  auto rows = store::query<Trade>(conn, newest_sql, {}, read_trade);
  return rows ? std::move(*rows) : std::vector<Trade>{};
}

ApiResponse<TradeListResponse> list_trades(const ApiState& state, const TradeListRequest& request) {
  auto conn = state.db->acquire();
  auto page = paging::read_page<Trade>(*conn, request.category, request.limit, request.offset,
                                       {page_sql, category_page_sql, "SELECT COUNT(*) FROM trades",
                                        "SELECT COUNT(*) FROM trades WHERE category = ?"},
                                       read_trade);
  return ApiResponse<TradeListResponse>::success({std::move(page.rows), page.total});
}

ApiResponse<std::vector<Trade>> recent_trades(const ApiState& state) {
  auto conn = state.db->acquire();
  return ApiResponse<std::vector<Trade>>::success(newest_trades(*conn));
}

Router router() {
  return {
      {Method::Get, "/api/v1/trades", Token::Required, Body::None, with_query<TradeListRequest>(list_trades)},
      {Method::Get, "/api/v1/trades/recent", Token::Required, Body::None, without_input(recent_trades)},
  };
}

}  // namespace moonwake::api::trades
