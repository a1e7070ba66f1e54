// Bringing the store to what the exchange says: the open markets of each category, the balance
// and the positions. Each change the screens show is announced on the hub once it is stored.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "api/hub.hpp"
#include "exchange/client.hpp"
#include "shared/models.hpp"
#include "store/pool.hpp"

namespace moonwake::engine::trading {

// The exchange's series that make up each category. Weather and the leagues are named as the
// exchange names them; the political series are this product's choice of questions.
struct CategorySeries {
  MarketCategory category;
  std::vector<std::string> series;
};
const std::vector<CategorySeries>& default_series();

// Stores every open market of the category's series (prices as fractions of a dollar, the ask
// of each side) and stamps `<category>_last_run`; answers the markets as listed.
Expected<std::vector<exchange::Market>, std::string> sync_markets(exchange::ExchangeClient& client, store::Pool& pool,
                                                                  const CategorySeries& category);

// Reads the balance and positions from the exchange, stores them, and announces BalanceUpdated
// and each position that changed; answers the balance in dollars. `stored` is told the balance
// once it is stored, before anything is announced.
Expected<double, std::string> reconcile_account(exchange::ExchangeClient& client, store::Pool& pool,
                                              api::EventHub& hub,
                                              const std::function<void(double balance)>& stored = {});

// Settles the store's trades of every market the exchange has settled: P&L after fees (the
// winning side's contracts pay a dollar each), TradeSettled for each, today's statistics with
// DailyPnlUpdated. A trade settled once is never settled again.
Expected<std::size_t, std::string> reconcile_settlements(exchange::ExchangeClient& client, store::Pool& pool,
                                                          api::EventHub& hub);

}  // namespace moonwake::engine::trading
