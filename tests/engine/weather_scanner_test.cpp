// The weather scanner over a feed of fake services: every decision reached by a market of a
// small fixture, sources that fail, what it keeps in the store and announces.
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "engine/scanners/weather/scanner.hpp"
#include "engine/scanners/weather/stations.hpp"
#include "store/engine_state.hpp"
#include "store/query.hpp"
#include "support/scratch_store.hpp"
#include "support/weather_fakes.hpp"

namespace moonwake::engine::weather {
namespace {

using namespace std::chrono;
namespace sw = sources::weather;
using test::weather::day_start;
using test::weather::FakeMeteo;
using test::weather::FakeNws;
using test::weather::Services;

// Builds an active market of the one New York event, its ticker being the event's plus the suffix.
// Both asks stay unset until price() fills them, and the volume of 500 keeps the market clear of
// SkipLowVolume unless a test lowers it. A "less" market is given just its cap, a "greater" one
// just its floor, a "between" one both.
exchange::Market market(std::string suffix, std::string strike_type, std::optional<double> floor,
                        std::optional<double> cap) {
  exchange::Market m;
  m.event_ticker = "KXHIGHNY-26DEC19";
  m.ticker = m.event_ticker + "-" + suffix;
  m.series_ticker = "KXHIGHNY";
  m.status = "active";
  m.strike_type = std::move(strike_type);
  m.floor_strike = floor;
  m.cap_strike = cap;
  m.volume_fp = exchange::Contracts::whole(500);
  return m;
}

// Overwrites both asks, so passing nullopt clears a price instead of leaving an earlier one in
// place.
void price(exchange::Market& m, std::optional<double> yes_ask, std::optional<double> no_ask) {
  m.yes_ask_dollars = yes_ask ? std::optional(exchange::Dollars::from_double(*yes_ask)) : std::nullopt;
  m.no_ask_dollars = no_ask ? std::optional(exchange::Dollars::from_double(*no_ask)) : std::nullopt;
}

// Holds one scanner over one feed of fakes. The fakes see later changes to services_, so a test
// steers them by setting a failure text and calling refresh() again. Members are destroyed in
// reverse order of declaration, so the scanner goes before the feed, hub and store, and services_
// outlives the fakes built on it.
class WeatherScan : public ::testing::Test {
 protected:
  WeatherScan() : store_("weather-scan"), hub_(bus::EventHub::create(256)) {
    sw::FeedOptions o;
    o.stations = {station_for_series("KXHIGHNY")};
    feed_ = std::make_shared<sw::Feed>(o, std::make_unique<FakeNws>(services_), std::make_unique<FakeMeteo>(services_),
                                       std::make_unique<FakeMeteo>(services_));
    ScannerOptions so;
    // Two signals at most, so that a third market with enough edge is turned away as
    // SkipMaxSignals.
    so.max_signals = 2;
    scanner_ = std::make_unique<WeatherScanner>(store_.pool(), hub_, feed_, so);
    // An edge of 0.06 falls short of this and one of 0.15 clears it; the prices in the decisions
    // test are set around that line.
    config_.min_edge = 0.10;
    config_.enable_yes_trading = true;
  }

  // Runs one pass at the fixed scan time and returns the analysis parsed. A missing analysis is
  // recorded as a failure and read as JSON null, so the helper still returns a value instead of
  // dereferencing an empty optional. Pass out to get at the candidates, which are not read from
  // the analysis.
  json::Value scan(const std::vector<exchange::Market>& open, scanners::ScanResult* out = nullptr) {
    auto result = scanner_->scan({open, test::weather::scan_time, config_});
    EXPECT_TRUE(result.analysis);
    auto parsed = json::parse(result.analysis.value_or("null"));
    EXPECT_TRUE(parsed);
    if (out) *out = result;
    return parsed ? *parsed : json::Value{};
  }

  // Flattens the markets of all cities into one map. A city without a "markets" key is passed
  // over, and of two rows with the same ticker the later one stays.
  static std::map<std::string, const json::Value*> by_ticker(const json::Value& analysis) {
    std::map<std::string, const json::Value*> out;
    for (const auto& city : analysis.find("cities")->items) {
      if (const auto* markets = city.find("markets")) {
        for (const auto& m : markets->items) out[m.find("ticker")->string] = &m;
      }
    }
    return out;
  }

  Services services_;
  test::ScratchStore store_;
  std::shared_ptr<bus::EventHub> hub_;
  std::shared_ptr<sw::Feed> feed_;
  std::unique_ptr<WeatherScanner> scanner_;
  TradingConfig config_;
};

// Calls the scanner directly because scan() above treats a missing analysis as a failure. The
// market itself is readable; what is lacking is a call to refresh().
TEST_F(WeatherScan, WritesNoAnalysisBeforeTheSourcesFirstRefresh) {
  std::vector<exchange::Market> open = {market("B44.5", "between", 44, 45)};
  auto result = scanner_->scan({open, test::weather::scan_time, config_});
  EXPECT_FALSE(result.analysis);
  EXPECT_TRUE(result.candidates.empty());
}

// Works in two passes: the first learns the model's probabilities, the second sets each ask at a
// chosen distance from them. The expected decisions therefore hang on those distances and not on
// probabilities written into the test.
TEST_F(WeatherScan, ReachesEveryDecisionWithAReason) {
  feed_->refresh();
  // The model's probabilities first, from markets without prices.
  std::vector<exchange::Market> open = {
      market("X1", "functional", std::nullopt, std::nullopt), market("B44.5", "between", 44, 45),
      market("B42.5", "between", 42, 43),   market("B46.5", "between", 46, 47),
      market("T41", "less", std::nullopt, 41), market("T49", "greater", 48, std::nullopt),
      market("B40.5", "between", 40, 41),   market("T60", "greater", 60, std::nullopt)};
  auto first = by_ticker(scan(open));
  auto yes = [&](const std::string& suffix) { return first.at("KXHIGHNY-26DEC19-" + suffix)->find("yes_prob")->float_value; };
  double p44 = yes("B44.5");
  // The lower bound also keeps the YES ask of fair − 0.20 used below from going negative.
  EXPECT_GT(p44, 0.2);
  EXPECT_LT(p44, 0.45);

  struct Case {
    std::string suffix;
    std::optional<double> yes_ask, no_ask;
    std::string decision;
  };
  // Rounded to whole cents, 0.314 becoming 0.31, so an ask built from it lies within half a cent
  // of the intended distance from the model.
  auto fair = [&](const std::string& s) { return std::round(yes(s) * 100) / 100; };
  // Before fees, an edge is the model's probability of a side less its ask. Were B46.5 worth 0.20,
  // its YES ask would be 0.14, an edge of 0.06 that is too small, and its NO ask 0.87, a loss of
  // 0.07. B42.5 asks 0.02 too much on both sides. T49, B44.5 and B40.5 have edges of 0.25, 0.20
  // and 0.15, so the limit of two signals cuts off the last.
  const std::vector<Case> cases = {
      {"X1", 0.5, 0.5, "SkipNoThreshold"},
      {"T41", std::nullopt, std::nullopt, "SkipNoPrice"},
      {"T60", 0.02, 0.99, "SkipPriceBand"},
      {"B42.5", fair("B42.5") + 0.02, 1 - fair("B42.5") + 0.02, "SkipNoEdge"},
      {"B46.5", fair("B46.5") - 0.06, 1 - fair("B46.5") + 0.07, "SkipEdgeTooSmall"},
      {"B44.5", fair("B44.5") - 0.20, 1 - fair("B44.5") + 0.20, "Signal"},
      {"T49", std::nullopt, (1 - fair("T49")) - 0.25, "Signal"},
      {"B40.5", std::nullopt, (1 - fair("B40.5")) - 0.15, "SkipMaxSignals"},  // the third largest edge
  };
  std::vector<exchange::Market> priced;
  for (const auto& c : cases) {
    // Takes each market by value, so pricing it leaves the entry in open without prices.
    for (auto m : open) {
      if (m.ticker != "KXHIGHNY-26DEC19-" + c.suffix) continue;
      price(m, c.yes_ask, c.no_ask);
      priced.push_back(m);
    }
  }
  // A market nobody traded in the last day.
  auto quiet = market("B38.5", "between", 38, 39);
  // Has both asks, so the missing volume and not a missing price must decide.
  price(quiet, 0.30, 0.72);
  quiet.volume_fp = exchange::Contracts{};
  priced.push_back(quiet);

  scanners::ScanResult result;
  auto analysis = scan(priced, &result);
  auto rows = by_ticker(analysis);
  for (const auto& c : cases) {
    const json::Value* row = rows.at("KXHIGHNY-26DEC19-" + c.suffix);
    // A mismatch prints the scanner's own reason, which tells which check stopped the market.
    EXPECT_EQ(row->find("decision")->string, c.decision) << c.suffix << ": " << row->find("reason")->string;
    EXPECT_FALSE(row->find("reason")->string.empty()) << c.suffix;
  }
  EXPECT_EQ(rows.at("KXHIGHNY-26DEC19-B38.5")->find("decision")->string, "SkipLowVolume");
  // The key is present and holds null; a key that is absent would make find() return a null
  // pointer.
  EXPECT_TRUE(rows.at("KXHIGHNY-26DEC19-X1")->find("threshold")->is_null());
  EXPECT_EQ(rows.at("KXHIGHNY-26DEC19-T41")->find("threshold")->float_value, 41.0);  // a tail's is its strike
  // The side is the one asked below its fair price: YES here, at 0.20 under, and NO for T49, which
  // has no YES ask at all.
  EXPECT_EQ(rows.at("KXHIGHNY-26DEC19-B44.5")->find("side")->string, "YES");
  EXPECT_EQ(rows.at("KXHIGHNY-26DEC19-B46.5")->find("threshold")->float_value, 46.0);  // a bracket's its floor
  EXPECT_EQ(rows.at("KXHIGHNY-26DEC19-T49")->find("side")->string, "NO");

  ASSERT_EQ(result.candidates.size(), 2u);
  EXPECT_EQ(analysis.find("total_signals")->uint_value, 2u);
  EXPECT_EQ(analysis.find("total_markets_scanned")->uint_value, priced.size());
  // Eight cases and the quiet market make nine, so seven count as skipped, the one stopped by the
  // signal limit among them.
  EXPECT_EQ(analysis.find("total_markets_skipped")->uint_value, priced.size() - 2);
  for (const auto& c : result.candidates) {
    EXPECT_NE(c.reasoning.find("New York City high"), std::string::npos) << c.reasoning;
    EXPECT_NE(c.reasoning.find("fee"), std::string::npos) << c.reasoning;
  }
  const json::Value& city = analysis.find("cities")->items.at(0);
  EXPECT_EQ(city.find("signals_generated")->uint_value, 2u);
  const json::Value* forecast = city.find("forecast");
  ASSERT_NE(forecast, nullptr);
  // NWS, NWS hourly, four models, two ensembles: every source named with its high and weight.
  EXPECT_EQ(forecast->find("source_count")->uint_value, 8u);
  EXPECT_EQ(forecast->find("sources")->items.size(), 8u);
  EXPECT_EQ(forecast->find("members")->uint_value, 62u);
  EXPECT_NEAR(forecast->find("ensemble_mean")->float_value, 44.0, 0.6);
  EXPECT_GT(forecast->find("ensemble_std")->float_value, 2.0);
  // The stamp is the time handed to scan() and not the wall clock, which keeps it the same on
  // every run.
  EXPECT_EQ(analysis.find("scanned_at")->string, "2026-12-18T20:00:00Z");
}

// Fails the sources in two steps on one feed, so the second half also shows that replies from the
// first refresh are not used once their source fails.
TEST_F(WeatherScan, ASourceThatFailsDropsOutWithItsErrorAndAllFailingIsACityError) {
  services_.models_fail = "Open-Meteo: Parameter 'models' is invalid";
  feed_->refresh();
  std::vector<exchange::Market> open = {market("B44.5", "between", 44, 45)};
  auto analysis = scan(open);
  const json::Value& city = analysis.find("cities")->items.at(0);
  // Losing some of the sources is reported under source_errors and leaves the city itself without
  // an error.
  EXPECT_EQ(city.find("error"), nullptr);
  EXPECT_EQ(city.find("forecast")->find("source_count")->uint_value, 4u);  // NWS twice and two ensembles
  bool named = false;
  // Compares the whole text, so the service's message has to arrive unchanged. The flag stays set
  // once matched, since other sources' errors may stand before or after it.
  for (const auto& e : city.find("source_errors")->items) named = named || e.find("error")->string == *services_.models_fail;
  EXPECT_TRUE(named);

  // models_fail is still set from above, so with these two no source is left to forecast from.
  services_.service_fails = "weather service: 503 Service Unavailable";
  services_.ensembles_fail = "Open-Meteo: timed out";
  feed_->refresh();
  scanners::ScanResult result;
  analysis = scan(open, &result);
  const json::Value& failed = analysis.find("cities")->items.at(0);
  // Stops the test here if the key is missing, since the next line dereferences it.
  ASSERT_NE(failed.find("error"), nullptr);
  EXPECT_NE(failed.find("error")->string.find("503"), std::string::npos) << failed.find("error")->string;
  EXPECT_EQ(failed.find("forecast"), nullptr);
  EXPECT_TRUE(result.candidates.empty());
}

// An unknown series still yields a city entry, keyed by the series ticker, so its markets do not
// vanish from the analysis without a word.
TEST_F(WeatherScan, ASeriesTheTableLacksIsACityWithAnError) {
  feed_->refresh();
  auto stranger = market("B44.5", "between", 44, 45);
  // market() fills in New York, so series, event and ticker all have to be replaced to agree with
  // each other.
  stranger.series_ticker = "KXHIGHSEA";
  stranger.event_ticker = "KXHIGHSEA-26DEC19";
  stranger.ticker = "KXHIGHSEA-26DEC19-B44.5";
  auto analysis = scan({stranger});
  const json::Value& city = analysis.find("cities")->items.at(0);
  EXPECT_EQ(city.find("key")->string, "KXHIGHSEA");
  ASSERT_NE(city.find("error"), nullptr);
  EXPECT_NE(city.find("error")->string.find("not in the station table"), std::string::npos);
}

TEST_F(WeatherScan, KeepsEachCityDaysForecastAndAnnouncesWhenItChanges) {
  // Subscribed before the first scan, so that the announcement counted at the end reaches this
  // receiver.
  auto receiver = hub_->subscribe();
  feed_->refresh();
  std::vector<exchange::Market> open = {market("B44.5", "between", 44, 45)};
  scan(open);
  scan(open);  // the same forecast: kept again, announced once
  // The join returns a row only where both tables hold the same city and day. One row after two
  // scans means that the second replaced or kept the first's record and did not add to it.
  auto rows = store::query<std::tuple<std::string, std::string, double>>(
      store_.conn(), "SELECT wf.city_key, wf.target_date, we.ensemble_std FROM weather_forecasts wf JOIN "
                     "weather_ensembles we ON we.city_key = wf.city_key AND we.target_date = wf.target_date",
      {}, [](const store::Row& r) { return std::tuple{r.text(0), r.text(1), r.real(2)}; });
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(std::get<0>(rows->at(0)), "nyc");
  EXPECT_EQ(std::get<1>(rows->at(0)), "2026-12-19");
  int announced = 0;
  // Empties the queue until try_next() has nothing more, passing over other kinds of item and
  // event. get_if gives null for an item that is not a published event, hence the test of p before
  // it is dereferenced.
  while (auto next = receiver.try_next()) {
    if (auto* p = std::get_if<bus::PublishedPtr>(&*next); p && std::holds_alternative<events::ForecastUpdated>((*p)->event)) {
      ++announced;
    }
  }
  EXPECT_EQ(announced, 1);
}

}  // namespace
}  // namespace moonwake::engine::weather
