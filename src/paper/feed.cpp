/*
 * Copies public market data into the paper exchange. refresh follows the open markets of each
 * series, then looks up those the paper exchange still has unsettled but no list named; a failed
 * list ends it before that second pass, which would otherwise take the missing markets for dropped
 * ones.
 */
#include "paper/feed.hpp"

#include <set>

namespace moonwake::paper {

PublicFeed::PublicFeed(std::shared_ptr<PaperExchange> exchange, exchange::ClientOptions client,
                       std::vector<std::pair<std::string, std::string>> series)
    : exchange_(std::move(exchange)), client_(std::move(client)), series_(std::move(series)) {}

Expected<std::size_t, std::string> PublicFeed::refresh() {
  std::set<std::string> open;
  for (const auto& [category, series] : series_) {
    exchange::MarketQuery query;
    query.status = "open";
    query.series_ticker = series;
    auto markets = client_.markets(query);
    if (!markets) return unexpected("markets of " + series + ": " + markets.error().text());
    for (const auto& m : *markets) {
      exchange_->follow(m, category);
      open.insert(m.ticker);
    }
  }
  for (const auto& ticker : exchange_->followed_open()) {
    if (open.count(ticker)) continue;
    auto m = client_.market(ticker);
    if (!m) continue;  // asked again at the next refresh
    // The empty category is ignored for a known market. follow also turns finalized into
    // determined, without which conclude would skip the market and pay nothing.
    exchange_->follow(*m, "");
    // Paid only once the exchange has paid: a determined result can still be disputed and amended.
    if (m->result && m->status == "finalized") {
      exchange_->conclude(ticker, *m->result, Clock::now());
    }
  }
  return open.size();
}

Expected<Done, std::string> PublicFeed::refresh_book(const std::string& ticker) {
  auto book = client_.order_book(ticker);
  if (!book) return unexpected("the book of " + ticker + ": " + book.error().text());
  exchange_->follow_book(ticker, *book);
  return Done{};
}

}  // namespace moonwake::paper
