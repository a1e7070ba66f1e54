// Paper trading on the exchange's own markets: its public market data (no key needed) feeds the
// paper exchange — the open markets of the followed series, each market's book fetched afresh as
// an order for it arrives, and the exchange's result for a followed market once it settles —
// while orders, fills, positions and the balance stay on this machine.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exchange/client.hpp"
#include "paper/exchange.hpp"

namespace moonwake::paper {

class PublicFeed {
 public:
  // `series`: (category, series ticker) pairs to follow.
  PublicFeed(std::shared_ptr<PaperExchange> exchange, exchange::ClientOptions client,
             std::vector<std::pair<std::string, std::string>> series);

  // Lists the followed series' open markets; markets no longer listed open are looked up, and
  // settled here with the exchange's result once the exchange has settled them (finalized). Answers
  // how many are open.
  Expected<std::size_t, std::string> refresh();
  // The market's book as the exchange shows it now.
  Expected<Done, std::string> refresh_book(const std::string& ticker);

 private:
  std::shared_ptr<PaperExchange> exchange_;
  exchange::ExchangeClient client_;
  std::vector<std::pair<std::string, std::string>> series_;
};

}  // namespace moonwake::paper
