/*
 * Settles archived weather markets in three steps: rows past their close without a result are read
 * from the store, the exchange is asked about them in batches of tickers, and one transaction
 * writes back the results and scores. The network calls are done before the transaction opens, so
 * it never stays open across a request. A failed batch ends the asking but not the pass: what
 * earlier batches answered is still kept, and the error is returned afterwards.
 */
#include "engine/trading/weather_results.hpp"

#include <map>

#include "engine/scanners/weather/calibration.hpp"
#include "store/query.hpp"

namespace moonwake::engine::trading {

namespace {

struct Waiting {
  weather::ScoredMarket market;
  std::optional<std::int64_t> yes_prob_x10000;
  std::optional<double> market_prob;
  std::string close_time;
};

}  // namespace

Expected<std::size_t, std::string> score_weather_results(exchange::ExchangeClient& client, store::Pool& pool,
                                                         Time now, const WeatherResultsOptions& options) {
  // Rows are ordered by close time before the limit cuts them, so a backlog larger than one pass
  // is worked off from its oldest end.
  auto waiting = store::query<Waiting>(
      pool,
      "SELECT ticker, event_ticker, city_key, target_date, yes_prob_x10000, market_prob, close_time "
      "FROM moonwake_weather_markets WHERE result IS NULL AND close_time <= ? ORDER BY close_time LIMIT ?",
      {format_sql_datetime(now), static_cast<std::int64_t>(options.most)}, [](const store::Row& r) {
        Waiting w;
        w.market.ticker = r.text(0);
        w.market.event_ticker = r.text(1);
        w.market.city_key = r.text(2);
        w.market.target_date = r.text(3);
        w.yes_prob_x10000 = r.optional_int64(4);
        w.market_prob = r.optional_real(5);
        w.close_time = r.text(6);
        return w;
      });
  if (!waiting) return unexpected("reading the closed weather markets: " + waiting.error().message);
  if (waiting->empty()) return std::size_t{0};

  std::map<std::string, std::string> results;  // by ticker: yes, no, scalar
  std::optional<std::string> failed;
  // With 120 rows and a batch of 50, the requests cover rows 0-49, 50-99 and 100-119.
  for (std::size_t from = 0; from < waiting->size(); from += options.batch) {
    std::string tickers;
    for (std::size_t i = from; i < waiting->size() && i < from + options.batch; ++i) {
      tickers += (tickers.empty() ? "" : ",") + (*waiting)[i].market.ticker;
    }
    exchange::MarketQuery q;
    q.tickers = tickers;
    auto listed = client.markets(q);
    if (!listed) {
      failed = "asking for the closed weather markets: " + listed.error().text();
      break;
    }
    for (const auto& m : *listed) {
      // A market listed without a result stays out of the map and is handled below like one that
      // was not listed.
      if (m.result && !m.result->empty()) results[m.ticker] = *m.result;
    }
  }

  std::size_t scored = 0;
  auto kept = pool.transaction([&](store::Connection& tx) -> Expected<Done, store::Error> {
    // The count starts over with the callback, so a repeated run would not add to an earlier one's
    // count.
    scored = 0;
    for (const auto& w : *waiting) {
      auto r = results.find(w.market.ticker);
      std::string result;
      if (r != results.end()) {
        result = r->second;
      } else {
        auto closed = parse_sql_datetime(w.close_time);
        // After a failed batch a missing answer proves nothing, so no market is given up in that
        // pass. Otherwise, with the default of seven days, one closed six days ago keeps waiting
        // and one closed eight days ago becomes "unknown", which takes it out of the query above.
        if (failed || !closed || now - *closed < options.give_up_after) continue;
        result = "unknown";
      }
      auto marked = store::execute(tx, "UPDATE moonwake_weather_markets SET result = ? WHERE ticker = ?",
                                   {result, w.market.ticker});
      if (!marked) return unexpected(marked.error());
      // Only a market the model and the market both priced at its last scan can be scored.
      if ((result != "yes" && result != "no") || !w.yes_prob_x10000 || !w.market_prob) continue;
      weather::ScoredMarket m = w.market;
      // Stored in ten-thousandths: 6250 becomes 0.625.
      m.model_prob = static_cast<double>(*w.yes_prob_x10000) / 10000.0;
      m.market_prob = *w.market_prob;
      m.yes = result == "yes";
      auto put = weather::keep_score(tx, m, now);
      if (!put) return unexpected(put.error());
      if (*put) ++scored;
    }
    return Done{};
  });
  if (!kept) return unexpected("keeping the weather markets' scores: " + kept.error().message);
  // Checked only after the transaction, so the caller gets the error instead of a count even
  // though scores may have been kept.
  if (failed) return unexpected(*failed);
  return scored;
}

}  // namespace moonwake::engine::trading
