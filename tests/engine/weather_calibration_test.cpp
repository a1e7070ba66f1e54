// The weather archive's writes and their bounding, and the calibration's scores, verdicts and
// the rule that keeps real money waiting for evidence.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/scanners/weather/archive.hpp"
#include "engine/scanners/weather/calibration.hpp"
#include "store/query.hpp"
#include "support/scratch_store.hpp"

namespace moonwake::engine::weather {
namespace {

using namespace std::chrono_literals;

Time at(const char* text) { return *parse_rfc3339(text); }

std::int64_t count(store::Connection& c, const std::string& table) {
  return **store::query_one<std::int64_t>(c, "SELECT COUNT(*) FROM " + table, {},
                                         [](const store::Row& r) { return r.int64(0); });
}

TEST(NormalisedAsks, DivideEachAskByTheEventsSum) {
  struct Case {
    std::vector<std::optional<double>> asks;
    std::vector<std::optional<double>> want;
  };
  const Case cases[] = {
      {{0.2, 0.3, 0.5}, {0.2, 0.3, 0.5}},
      {{0.25, 0.25, 0.5, 0.5}, {0.25 / 1.5, 0.25 / 1.5, 0.5 / 1.5, 0.5 / 1.5}},
      // One market without an ask: the rest do not sum to the event.
      {{0.4, std::nullopt, 0.5}, {std::nullopt, std::nullopt, std::nullopt}},
      {{0.4, 0.0}, {std::nullopt, std::nullopt}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto got = normalised_asks(c.asks);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].has_value(), c.want[i].has_value()) << i;
      if (got[i]) {
        EXPECT_DOUBLE_EQ(*got[i], *c.want[i]) << i;
      }
    }
  }
}

class Archive : public ::testing::Test {
 protected:
  test::ScratchStore scratch{"moonwake-archive"};
  store::Connection& conn = scratch.conn();

  static ArchivedDay day(double nws, double mu, std::optional<double> yes_ask = 0.40) {
    ArchivedDay d;
    d.city_key = "nyc";
    d.target_date = "2026-12-19";
    d.lead_days = 1;
    d.forecast = {mu, 2.5, std::nullopt};
    d.inputs = {{"NWS", InputKind::ServicePeriodHigh, nws, at("2026-12-18T06:00:00Z"), {}, {}},
                {"Open-Meteo GEFS (31)", InputKind::EnsembleMean, 44.2, at("2026-12-18T05:00:00Z"), 31, 1.7}};
    d.markets = {{"KXHIGHNY-26DEC19-B44.5", "KXHIGHNY-26DEC19", at("2026-12-20T04:59:00Z"), 0.31, 0.38, yes_ask, 0.2}};
    return d;
  }
  ArchiveWrites scan(const char* when, const ArchivedDay& d) {
    auto w = archive_scan(conn, at(when), {d});
    EXPECT_TRUE(w) << (w ? "" : w.error().message);
    return w ? *w : ArchiveWrites{};
  }
};

TEST_F(Archive, KeepsARowOnlyWhenItDiffersFromTheLast) {
  auto first = scan("2026-12-18T06:15:00Z", day(45, 44.6));
  EXPECT_EQ(first.inputs, 2u);
  EXPECT_EQ(first.predictions, 1u);
  EXPECT_EQ(first.market_scans, 1u);

  // The next scan sees the same readings and the same prices: nothing new to keep.
  auto same = scan("2026-12-18T06:30:00Z", day(45, 44.6));
  EXPECT_EQ(same.inputs + same.predictions + same.market_scans, 0u);

  // The service says another high: its row, the new distribution and the market's new price.
  ArchivedDay changed = day(46, 44.9, 0.42);
  changed.inputs[0].issued_at = at("2026-12-18T06:40:00Z");
  auto next = scan("2026-12-18T06:45:00Z", changed);
  EXPECT_EQ(next.inputs, 1u);
  EXPECT_EQ(next.predictions, 1u);
  EXPECT_EQ(next.market_scans, 1u);

  EXPECT_EQ(count(conn, "moonwake_weather_inputs"), 3);
  EXPECT_EQ(count(conn, "moonwake_weather_predictions"), 2);
  EXPECT_EQ(count(conn, "moonwake_weather_market_scans"), 2);
  EXPECT_EQ(count(conn, "moonwake_weather_markets"), 1);

  auto ensemble = store::query_one<std::pair<std::int64_t, std::int64_t>>(
      conn, "SELECT members, spread_x100 FROM moonwake_weather_inputs WHERE source LIKE 'Open-Meteo GEFS%'", {},
      [](const store::Row& r) { return std::pair{r.int64(0), r.int64(1)}; });
  ASSERT_TRUE(ensemble && *ensemble);
  EXPECT_EQ(**ensemble, (std::pair<std::int64_t, std::int64_t>{31, 170}));
}

TEST_F(Archive, TheSameSourceDayAndIssueTimeIsWrittenOnce) {
  scan("2026-12-18T06:15:00Z", day(45, 44.6));
  // The same reading (the same issue time) with another value, as a clock step could bring: kept once.
  auto again = scan("2026-12-18T06:30:00Z", day(47, 44.6));
  EXPECT_EQ(again.inputs, 0u);
  EXPECT_EQ(count(conn, "moonwake_weather_inputs"), 2);
}

TEST_F(Archive, TheMarketsLastScanIsTheLastBeforeItsClose) {
  scan("2026-12-20T04:45:00Z", day(45, 44.6, 0.40));
  // Listed still, but scanned after its close: archived, never what it is scored on.
  scan("2026-12-20T05:00:00Z", day(45, 44.6, 0.90));
  auto last = store::query_one<std::pair<std::int64_t, std::int64_t>>(
      conn, "SELECT scanned_at, yes_ask_x10000 FROM moonwake_weather_markets", {},
      [](const store::Row& r) { return std::pair{r.int64(0), r.int64(1)}; });
  ASSERT_TRUE(last && *last);
  EXPECT_EQ((*last)->first, std::chrono::duration_cast<std::chrono::seconds>(
                                at("2026-12-20T04:45:00Z").time_since_epoch()).count());
  EXPECT_EQ((*last)->second, 4000);
  EXPECT_EQ(count(conn, "moonwake_weather_market_scans"), 2);
}

TEST_F(Archive, AMarketsScanByScanPricesGoAQuarterAfterItsClose) {
  scan("2026-12-19T12:00:00Z", day(45, 44.6, 0.40));
  scan("2026-12-19T12:15:00Z", day(45, 44.6, 0.45));
  ArchivedDay later = day(45, 44.6);
  later.target_date = "2027-03-21";
  later.markets[0].ticker = "KXHIGHNY-27MAR21-B44.5";
  later.markets[0].close_time = at("2027-03-22T04:59:00Z");
  // Past midnight UTC, 88 days after the close: kept; 91 days after: gone, but for its last scan.
  scan("2027-03-18T00:05:00Z", later);
  EXPECT_EQ(count(conn, "moonwake_weather_market_scans"), 3);
  scan("2027-03-21T00:05:00Z", later);
  EXPECT_EQ(count(conn, "moonwake_weather_market_scans"), 1);
  auto kept = store::query_one<std::int64_t>(
      conn, "SELECT yes_ask_x10000 FROM moonwake_weather_markets WHERE ticker = 'KXHIGHNY-26DEC19-B44.5'", {},
      [](const store::Row& r) { return r.int64(0); });
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, 4500);
  EXPECT_EQ(count(conn, "moonwake_weather_inputs"), 4);  // the readings stay whole
}

// Events of six markets each, one a day from 2026-01-01: `model_better` tells which forecaster
// puts the higher probability on what happened.
// `n` events of six markets, one a day (or all on one day).
std::vector<ScoredMarket> events(std::size_t n, double model_yes, double market_yes, std::string_view city = "nyc",
                                 int days_apart = 1) {
  std::vector<ScoredMarket> out;
  for (std::size_t e = 0; e < n; ++e) {
    auto day = std::chrono::year_month_day{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1} +
                                           std::chrono::days(static_cast<int>(e) * days_apart)};
    std::string event = "KXHIGH-" + std::string(city) + "-" + std::to_string(e);
    for (int m = 0; m < 6; ++m) {
      bool yes = m == 2;
      out.push_back({event + "-" + std::to_string(m), event, std::string(city), iso_date(day),
                     yes ? model_yes : 1 - model_yes, yes ? market_yes : 1 - market_yes, yes});
    }
  }
  return out;
}

TEST(Calibration, ScoresEachForecasterOverTheSettledMarkets) {
  // One event of two markets: the model said 0.8 for the one that happened and 0.3 for the
  // other, the market 0.6 and 0.4.
  std::vector<ScoredMarket> scored = {{"A", "E", "nyc", "2026-12-19", 0.8, 0.6, true},
                                      {"B", "E", "nyc", "2026-12-19", 0.3, 0.4, false}};
  Calibration c = calibrate(scored);
  EXPECT_EQ(c.settled_markets, 2u);
  EXPECT_EQ(c.settled_events, 1u);
  EXPECT_NEAR(*c.model.brier, (0.04 + 0.09) / 2, 1e-12);
  EXPECT_NEAR(*c.market.brier, (0.16 + 0.16) / 2, 1e-12);
  EXPECT_NEAR(*c.model.log_loss, (-std::log(0.8) - std::log(0.7)) / 2, 1e-12);
  EXPECT_NEAR(*c.market.log_loss, (-std::log(0.6) - std::log(0.6)) / 2, 1e-12);
  ASSERT_TRUE(c.difference);
  EXPECT_NEAR(c.difference->mean, 0.16 - 0.065, 1e-12);
  ASSERT_EQ(c.model_reliability.size(), 10u);
  EXPECT_EQ(c.model_reliability[8].count, 1);
  EXPECT_EQ(c.market_reliability[6].count, 1);
  ASSERT_FALSE(c.cities.empty());
  EXPECT_EQ(c.cities.front().key, std::string(stations().front().key));
  for (const auto& city : c.cities) {
    EXPECT_EQ(city.settled_markets, city.key == "nyc" ? 2u : 0u) << city.key;
    EXPECT_EQ(city.model.brier.has_value(), city.key == "nyc") << city.key;
  }
}

TEST(Calibration, VerdictsAndTheProductionRule) {
  struct Case {
    const char* name;
    std::vector<ScoredMarket> scored;
    std::string verdict;
    bool production_allows;
  };
  const Case cases[] = {
      {"none", {}, "No settled weather markets yet", false},
      {"149 better", events(149, 0.7, 0.5),
       "149 events settled \u2014 about 150 are needed to tell the model from the market", false},
      {"150 better", events(150, 0.7, 0.5), "The model beats the market over 150 events", true},
      {"150 worse", events(150, 0.5, 0.7), "The market beats the model over 150 events", false},
      {"150 alike", events(150, 0.6, 0.6), "No difference between the model and the market yet over 150 events",
       false},
      // One week's events are one piece of evidence, however many: no interval, no verdict.
      {"150 better in one week", events(150, 0.7, 0.5, "nyc", 0),
       "150 events settled, all within one week \u2014 telling the model from the market needs more than one week",
       false},
  };
  for (const auto& c : cases) {
    Calibration cal = calibrate(c.scored);
    EXPECT_EQ(verdict(cal), c.verdict) << c.name;
    AutoBetRule paper = weather_auto_bet(false, cal);
    EXPECT_TRUE(paper.allowed) << c.name;
    EXPECT_FALSE(paper.reason) << c.name;
    AutoBetRule production = weather_auto_bet(true, cal);
    EXPECT_EQ(production.allowed, c.production_allows) << c.name;
    EXPECT_EQ(production.reason.value_or(""), c.production_allows ? "" : "Real money waits for evidence: " + c.verdict)
        << c.name;
  }
}

TEST(Calibration, KeepsAScoreOnce) {
  test::ScratchStore scratch{"moonwake-scores"};
  ScoredMarket m{"A", "E", "nyc", "2026-12-19", 0.8, 0.6, true};
  EXPECT_TRUE(*keep_score(scratch.conn(), m, at("2026-12-20T06:00:00Z")));
  m.model_prob = 0.1;
  EXPECT_FALSE(*keep_score(scratch.conn(), m, at("2026-12-20T06:01:00Z")));
  auto read = scored_markets(scratch.conn());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().model_prob, 0.8);
}

}  // namespace
}  // namespace moonwake::engine::weather
