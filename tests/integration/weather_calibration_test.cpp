// Live calibration: the archived weather markets' results asked of the paper exchange once they
// closed and scored from their last scan, and the calibration route over the scores.
#include <gtest/gtest.h>

#include <cmath>

#include "api/routes/weather.hpp"
#include "engine/scanners/weather/archive.hpp"
#include "engine/scanners/weather/calibration.hpp"
#include "engine/trading/weather_results.hpp"
#include "integration/paper_stand_in.hpp"
#include "service.hpp"
#include "store/query.hpp"

namespace moonwake::test {
namespace {

using namespace std::chrono_literals;
namespace ew = engine::weather;

// Tests live calibration in two halves: turning archived market scans into scores, and reporting
// those scores through the calibration route. In the first half a market is listed on the paper
// exchange, scans of it are archived in a scratch store, and the scoring call asks the exchange
// for results and writes scores. The exchange must be advanced past a market's close before
// scoring can find its result. The second half skips the exchange and writes score rows by SQL, so
// the expected averages can be worked out by hand. Times are cut to whole seconds when written as
// text.
std::string datetime_of(Time t) { return format_rfc3339(std::chrono::floor<std::chrono::seconds>(t)); }

// The paper exchange is a base class, so it exists before the client that takes its options and
// outlives that client on teardown. The protected base still lets test bodies reach the exchange,
// since each one is a class derived from this.
class WeatherResults : public ::testing::Test, protected PaperStandIn {
 protected:
  ScratchStore scratch{"moonwake-weather-results"};
  std::unique_ptr<exchange::ExchangeClient> client = std::make_unique<exchange::ExchangeClient>(client_options());
  // Read once per test, so closes, scans and the scoring time are all offsets from the same
  // instant.
  Time now = moonwake::now();

  // A market of the paper exchange that settles on `yes`, closing at `closes`.
  void list(const std::string& ticker, const std::string& event, Time closes, bool yes, double ask) {
    paper::PaperMarket m;
    m.listing.ticker = ticker;
    m.listing.event_ticker = event;
    m.listing.series_ticker = "KXHIGHNY";
    m.listing.market_type = "binary";
    m.listing.open_time = datetime_of(closes - 48h);
    m.listing.close_time = datetime_of(closes);
    m.category = "weather";
    m.probability = ask;
    m.fair = ask;
    // The outcome is fixed when the market is listed, so a test knows the result before the
    // exchange settles it.
    m.outcome = yes;
    // The two time types count in different units at most, not from different clocks; the cast
    // only changes the unit.
    m.closes = std::chrono::time_point_cast<paper::Clock::duration>(closes);
    service->exchange->list(m);
  }
  ew::ArchivedMarket market(const std::string& ticker, Time closes, double model, double ask, double prob) {
    // The event is fixed, so this helper serves markets of that one day; markets of other events
    // are written out in full by the tests. The price before the ask is set one cent below it.
    return {ticker, "KXHIGHNY-26DEC19", closes, model, ask - 0.01, ask, prob};
  }
  void archive(Time scanned, std::vector<ew::ArchivedMarket> markets) {
    ew::ArchivedDay d;
    d.city_key = "nyc";
    d.target_date = "2026-12-19";
    d.forecast = {44.0, 2.0, std::nullopt};
    d.markets = std::move(markets);
    // The temporary writer lives until the end of this statement, so it covers the whole archive
    // call and is released before a test reads the store.
    auto done = ew::archive_scan(**scratch.pool()->writer(), scanned, {d});
    ASSERT_TRUE(done) << done.error().message;
  }
};

TEST_F(WeatherResults, ClosedMarketsAreScoredFromTheirLastScanOnceTheExchangeSettlesThem) {
  // An hour ago puts the close in the past, yet well inside the week in which an unanswered market
  // is still waited for.
  Time closed = now - 1h;
  list("KXHIGHNY-26DEC19-B43.5", "KXHIGHNY-26DEC19", closed, true, 0.4);
  list("KXHIGHNY-26DEC19-B45.5", "KXHIGHNY-26DEC19", closed, false, 0.3);
  list("KXHIGHNY-26DEC19-T46", "KXHIGHNY-26DEC19", closed, false, 0.2);
  list("KXHIGHNY-26DEC20-T46", "KXHIGHNY-26DEC20", now + 20h, false, 0.2);
  // Moves the exchange to the present, so the three markets closed an hour ago get their results
  // while the one closing in 20 hours stays open.
  service->exchange->advance(std::chrono::time_point_cast<paper::Clock::duration>(now));

  // Two scans before the close; the later is the one scored. Asks 0.1, 0.3, 0.4 normalise
  // to 0.125, 0.375, 0.5.
  auto probs = ew::normalised_asks({0.1, 0.3, 0.4});
  // These values differ from the later scan's on purpose: a score of 0.9 for the first market
  // would show that the wrong scan was used.
  archive(closed - 2h, {market("KXHIGHNY-26DEC19-B43.5", closed, 0.9, 0.5, 0.5),
                        market("KXHIGHNY-26DEC19-B45.5", closed, 0.05, 0.3, 0.3),
                        market("KXHIGHNY-26DEC19-T46", closed, 0.05, 0.2, 0.2)});
  archive(closed - 15min, {market("KXHIGHNY-26DEC19-B43.5", closed, 0.6, 0.1, *probs[0]),
                           market("KXHIGHNY-26DEC19-B45.5", closed, 0.3, 0.3, *probs[1]),
                           market("KXHIGHNY-26DEC19-T46", closed, 0.1, 0.4, *probs[2])});
  // Still open: not asked for.
  archive(closed - 15min, {{"KXHIGHNY-26DEC20-T46", "KXHIGHNY-26DEC20", now + 20h, 0.2, 0.1, 0.2, 0.2}});

  auto scored = engine::trading::score_weather_results(*client, *scratch.pool(), now);
  ASSERT_TRUE(scored) << scored.error();
  EXPECT_EQ(*scored, 3u);
  // A second run over the same store must find nothing left to do, so a scored market is not
  // scored twice.
  auto again = engine::trading::score_weather_results(*client, *scratch.pool(), now);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, 0u);

  auto read = ew::scored_markets(scratch.conn());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 3u);
  struct Want {
    const char* ticker;
    double model, market;
    bool yes;
  };
  // The model column comes from the later scan and the market column holds its normalised asks,
  // not the raw ones: 0.1 / (0.1 + 0.3 + 0.4) = 0.125.
  const Want want[] = {{"KXHIGHNY-26DEC19-B43.5", 0.6, 0.125, true},
                       {"KXHIGHNY-26DEC19-B45.5", 0.3, 0.375, false},
                       {"KXHIGHNY-26DEC19-T46", 0.1, 0.5, false}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*read)[i].ticker, want[i].ticker);
    EXPECT_DOUBLE_EQ((*read)[i].model_prob, want[i].model) << i;
    EXPECT_DOUBLE_EQ((*read)[i].market_prob, want[i].market) << i;
    EXPECT_EQ((*read)[i].yes, want[i].yes) << i;
  }
}

TEST_F(WeatherResults, AMarketTheExchangeDoesNotKnowIsGivenUpOnlyAfterAWeek) {
  // Neither ticker is listed on the exchange. This one closed eight days ago, past the week's
  // wait; the next closed an hour ago, still within it.
  archive(now - 9 * 24h, {{"KXHIGHNY-26DEC01-T46", "KXHIGHNY-26DEC01", now - 8 * 24h, 0.2, 0.1, 0.2, 0.2}});
  archive(now - 3h, {{"KXHIGHNY-26DEC18-T46", "KXHIGHNY-26DEC18", now - 1h, 0.2, 0.1, 0.2, 0.2}});
  auto scored = engine::trading::score_weather_results(*client, *scratch.pool(), now);
  ASSERT_TRUE(scored) << scored.error();
  EXPECT_EQ(*scored, 0u);
  auto results = store::query<std::pair<std::string, std::optional<std::string>>>(
      scratch.conn(), "SELECT ticker, result FROM moonwake_weather_markets ORDER BY ticker", {},
      [](const store::Row& r) { return std::pair{r.text(0), r.optional_text(1)}; });
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 2u);
  // A NULL result reads as "waiting" through the fallback, while "unknown" is a value stored by
  // the scoring run. Ordering by ticker puts the older market first.
  EXPECT_EQ((*results)[0].second.value_or("waiting"), "unknown");
  EXPECT_EQ((*results)[1].second.value_or("waiting"), "waiting");
}

// Every object's keys in alphabetical order, at every depth.
void expect_sorted(const json::Value& v, const std::string& path) {
  // Strictly less than also rejects a repeated key. The path grows with each level, so a failure
  // says which object is out of order.
  if (v.is_object()) {
    for (std::size_t i = 1; i < v.members.size(); ++i) {
      EXPECT_LT(v.members[i - 1].first, v.members[i].first) << path;
    }
    for (const auto& m : v.members) expect_sorted(m.second, path + "." + m.first);
  }
  for (const auto& item : v.items) expect_sorted(item, path + "[]");
}

// Only for fields that hold a number: std::stod throws on the text "null", which fails the test.
double number_at(const json::Value& v, std::string_view path) { return std::stod(text_at(v, path)); }

class CalibrationRoute : public ::testing::Test {
 protected:
  Service service;
  std::string token = service.owner_token();

  // Writes a finished score directly, without archive or exchange. Probabilities pass through
  // std::to_string, which keeps six decimals, so use values that fit in them.
  void score(const std::string& ticker, const std::string& event, const std::string& city, const std::string& day,
             double model, double market, bool yes) {
    service.sql("INSERT INTO moonwake_weather_scores (ticker, event_ticker, city_key, target_date, model_prob, "
                "market_prob, result_yes, settled_at) VALUES ('" +
                ticker + "', '" + event + "', '" + city + "', '" + day + "', " + std::to_string(model) + ", " +
                std::to_string(market) + ", " + (yes ? "1" : "0") + ", datetime('now'))");
  }
};

TEST_F(CalibrationRoute, AnEmptyStoreHasNoVerdictAndNullScores) {
  EXPECT_EQ(service.get("/api/v1/weather/calibration").status, 401);
  auto v = service.get_json("/api/v1/weather/calibration", token);
  EXPECT_EQ(text_at(v, "ok"), "true");
  const json::Value& data = *v.find("data");
  expect_sorted(data, "data");
  EXPECT_EQ(text_at(v, "data.verdict"), "No settled weather markets yet");
  for (const char* path : {"data.model.brier", "data.model.log_loss", "data.market.brier", "data.market.log_loss",
                           "data.difference", "data.fitted.fitted_at", "data.fitted.age_hours", "data.auto_bet.reason"}) {
    // Without scores there is nothing to average, so these fields must be null and not zero, which
    // would read as a perfect score.
    EXPECT_EQ(text_at(v, path), "null") << path;
  }
  EXPECT_EQ(text_at(v, "data.settled_markets"), "0");
  EXPECT_EQ(text_at(v, "data.settled_events"), "0");
  EXPECT_EQ(text_at(v, "data.events_needed"), "150");
  EXPECT_EQ(text_at(v, "data.auto_bet.allowed"), "true");
  // The ten bins are present even when empty, so a reader of the reply can rely on their number.
  EXPECT_EQ(data.find("reliability")->find("model")->items.size(), 10u);
  EXPECT_EQ(data.find("reliability")->find("market")->items.size(), 10u);
  const auto& cities = data.find("cities")->items;
  // Each station appears, in station order, whether or not it has settled markets.
  ASSERT_EQ(cities.size(), ew::stations().size());
  for (std::size_t i = 0; i < cities.size(); ++i) {
    EXPECT_EQ(text_at(cities[i], "key"), std::string(ew::stations()[i].key));
  }
}

TEST_F(CalibrationRoute, ScoresTheSettledMarketsOverallAndByCity) {
  // New York: one event of three markets; Chicago: one of two.
  score("NY-A", "NY", "nyc", "2026-12-19", 0.5, 0.4, true);
  score("NY-B", "NY", "nyc", "2026-12-19", 0.3, 0.4, false);
  score("NY-C", "NY", "nyc", "2026-12-19", 0.2, 0.2, false);
  score("CHI-A", "CHI", "chi", "2026-12-20", 0.9, 0.5, true);
  score("CHI-B", "CHI", "chi", "2026-12-20", 0.1, 0.5, false);
  // Two fits for the same city, a day apart. The reply must show the later one, recognisable by
  // its 58 days against 57.
  service.sql("INSERT INTO moonwake_weather_parameters (city_key, lead_days, parameters, fitted_at, window_days, "
              "days) VALUES ('nyc', 1, '{}', '2026-12-17T06:00:00Z', 60, 57), ('nyc', 2, '{}', "
              "'2026-12-18T06:00:00Z', 60, 58)");
  auto v = service.get_json("/api/v1/weather/calibration", token);
  ASSERT_EQ(text_at(v, "ok"), "true");
  expect_sorted(*v.find("data"), "data");
  EXPECT_EQ(text_at(v, "data.settled_markets"), "5");
  EXPECT_EQ(text_at(v, "data.settled_events"), "2");
  // Brier: model (0.25 + 0.09 + 0.04 + 0.01 + 0.01) / 5, market (0.36 + 0.16 + 0.04 + 0.25 + 0.25) / 5.
  EXPECT_NEAR(number_at(v, "data.model.brier"), 0.40 / 5, 1e-12);
  EXPECT_NEAR(number_at(v, "data.market.brier"), 1.06 / 5, 1e-12);
  // Each term is the probability given to what happened: 0.5 for the first yes, 1 - 0.3 and 1 -
  // 0.2 for the two that failed, and 0.9 for both Chicago markets, since 0.1 on a no is 0.9 on the
  // outcome.
  double model_log = -(std::log(0.5) + std::log(0.7) + std::log(0.8) + 2 * std::log(0.9)) / 5;
  EXPECT_NEAR(number_at(v, "data.model.log_loss"), model_log, 1e-12);
  EXPECT_NEAR(number_at(v, "data.market.log_loss"), -(std::log(0.4) + std::log(0.6) + std::log(0.8) + 2 * std::log(0.5)) / 5,
              1e-12);
  // Per event: New York 0.56/3 − 0.38/3, Chicago 0.5/2 − 0.02/2.
  EXPECT_NEAR(number_at(v, "data.difference.mean"), (0.18 / 3 + 0.48 / 2) / 2, 1e-12);
  // Each event weighs the same however many markets it has: 0.06 for New York and 0.24 for Chicago
  // average to 0.15. The sign is market minus model, so a positive mean favours the model.
  EXPECT_EQ(text_at(v, "data.difference.events"), "2");
  EXPECT_EQ(text_at(v, "data.difference.level"), "0.9");
  EXPECT_EQ(text_at(v, "data.difference.weeks"), "1");  // both events in one week
  EXPECT_EQ(text_at(v, "data.verdict"), "2 events settled \u2014 about 150 are needed to tell the model from the market");
  EXPECT_EQ(text_at(v, "data.fitted.fitted_at"), "2026-12-18T06:00:00Z");
  EXPECT_EQ(text_at(v, "data.fitted.days"), "58");
  EXPECT_EQ(text_at(v, "data.fitted.window_days"), "60");
  EXPECT_GT(number_at(v, "data.fitted.age_hours"), 0);

  const auto& cities = v.find("data")->find("cities")->items;
  // Looks cities up by key, and holds those without scores to a zero count and a null Brier score.
  for (const auto& city : cities) {
    std::string key = text_at(city, "key");
    if (key == "nyc") {
      EXPECT_EQ(text_at(city, "name"), "New York City");
      EXPECT_EQ(text_at(city, "settled_markets"), "3");
      EXPECT_EQ(text_at(city, "settled_events"), "1");
      EXPECT_NEAR(number_at(city, "model.brier"), 0.38 / 3, 1e-12);
      EXPECT_NEAR(number_at(city, "market.brier"), 0.56 / 3, 1e-12);
    } else if (key == "chi") {
      EXPECT_EQ(text_at(city, "settled_markets"), "2");
      // Both Chicago markets miss by 0.1, so their squared errors of 0.01 average to 0.01.
      EXPECT_NEAR(number_at(city, "model.brier"), 0.01, 1e-12);
    } else {
      EXPECT_EQ(text_at(city, "settled_markets"), "0") << key;
      EXPECT_EQ(text_at(city, "model.brier"), "null") << key;
    }
  }
  // The 0.5s of Chicago's market and New York's first model probability share a bin.
  const auto& market_bins = v.find("data")->find("reliability")->find("market")->items;
  // Bins are a tenth wide and a value on an edge goes to the upper one: Chicago's two market
  // prices of 0.5 count in bin 5, and New York's two of 0.4 in bin 4.
  EXPECT_EQ(text_at(market_bins[5], "count"), "2");
  EXPECT_EQ(text_at(market_bins[4], "count"), "2");
}

TEST_F(CalibrationRoute, InProductionTheAutoBetSaysWhyItWaits) {
  score("NY-A", "NY", "nyc", "2026-12-19", 0.5, 0.4, true);
  // A copy, so setting the flag leaves the running service's own state as it was. The handler is
  // then called directly, without HTTP or a token.
  api::ApiState production = service.state();
  production.production = true;
  auto reply = json::parse(json::to_text(api::weather::weather_calibration(production)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(text_at(*reply, "data.auto_bet.allowed"), "false");
  EXPECT_EQ(text_at(*reply, "data.auto_bet.reason"),
            "Real money waits for evidence: 1 events settled \u2014 about 150 are needed to tell the model from the "
            "market");
  // The same store with the unchanged state allows the bet, so the flag alone makes the
  // difference; one settled event is far below the 150 needed in both cases.
  auto paper = json::parse(json::to_text(api::weather::weather_calibration(service.state())));
  ASSERT_TRUE(paper);
  EXPECT_EQ(text_at(*paper, "data.auto_bet.allowed"), "true");
}

}  // namespace
}  // namespace moonwake::test
