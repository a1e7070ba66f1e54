// Scoring the weather model as its markets settle: the market sync lists only open markets, so
// the archived weather markets past their close are asked for by ticker until the exchange
// gives their result; each one settled YES or NO is scored with the model's and the market's
// probabilities at its last scan before the close.
#pragma once

#include <string>

#include "exchange/client.hpp"
#include "shared/expected.hpp"
#include "shared/time.hpp"
#include "store/pool.hpp"

namespace moonwake::engine::trading {

struct WeatherResultsOptions {
  std::size_t batch = 50;     // tickers per request, to keep its address short
  std::size_t most = 500;     // markets looked at per pass, the longest closed first
  // A market the exchange no longer answers for this long after its close is given up on.
  std::chrono::hours give_up_after{24 * 7};
};

// Answers how many markets were scored.
Expected<std::size_t, std::string> score_weather_results(exchange::ExchangeClient& client, store::Pool& pool,
                                                         Time now, const WeatherResultsOptions& options = {});

}  // namespace moonwake::engine::trading
