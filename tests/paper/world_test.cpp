// The paper world's markets: the exchange's ticker forms, one truth per event, and no running dry.
#include "paper/world.hpp"

#include <cmath>
#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "engine/scanners/weather/stations.hpp"

namespace moonwake::paper {
namespace {

const Clock::time_point t0 = Clock::from_time_t(1'797'500'000);  // 2026-12-17

// The limit is far above the number of markets these tests make, so one page holds them all and
// the cursor is dropped.
std::vector<exchange::Market> open_markets(const PaperExchange& ex) {
  return ex.markets(std::string("open"), std::nullopt, std::nullopt, {}, 100000, std::nullopt).first;
}

TEST(PaperWorld, EveryCategoryWithTickersInTheExchangesForms) {
  PaperExchange ex{{}};
  World world{{.seed = 3}};
  world.populate(ex, t0);
  auto markets = open_markets(ex);
  // 48 weather markets, 2 political and 12 for games (three leagues, two games each, two markets a
  // game): 62 in all.
  ASSERT_EQ(markets.size(), 8u * 6 + 2 + 3 * 2 * 2);

  // T marks a tail at a whole degree. B marks a bracket by its middle, so B42.5 covers 42 and 43.
  const std::regex weather(R"(KXHIGH[A-Z]+-\d\d[A-Z]{3}\d\d-(T\d+|B\d+\.5))");
  const std::regex game(R"(KX(NHL|NBA|MLB)GAME-\d\d[A-Z]{3}\d\d[A-Z]{6}-[A-Z]{3})");
  std::map<std::string, std::vector<exchange::Market>> events;
  for (const auto& m : markets) {
    EXPECT_TRUE(std::regex_match(m.ticker, weather) || std::regex_match(m.ticker, game) ||
                m.ticker.starts_with("KXGOVSHUT-") || m.ticker.starts_with("KXSENATEPASS-"))
        << m.ticker;
    EXPECT_TRUE(m.ticker.starts_with(m.event_ticker)) << m.ticker;
    EXPECT_TRUE(m.yes_bid_dollars && m.yes_ask_dollars && *m.yes_bid_dollars < *m.yes_ask_dollars) << m.ticker;
    // Baseball trades on the exchange's shard 3, everything else here on shard 0.
    EXPECT_EQ(m.exchange_index.value_or(0), m.ticker.starts_with("KXMLBGAME-") ? 3 : 0) << m.ticker;
    events[m.event_ticker].push_back(m);
  }
  std::set<std::string> categories;
  for (const auto& [series, category] : ex.series_of(std::nullopt)) categories.insert(category);
  EXPECT_EQ(categories, (std::set<std::string>{"weather", "political", "nhl", "nba", "mlb"}));

  // A weather event is six strikes covering every temperature once: two tails, four brackets.
  for (const auto& [event, strikes] : events) {
    if (!event.starts_with("KXHIGH")) continue;
    ASSERT_EQ(strikes.size(), 6u) << event;
    // A multiset, because the four brackets share one type and a set would count them once.
    std::multiset<std::string> types;
    for (const auto& m : strikes) types.insert(*m.strike_type);
    EXPECT_EQ(types, (std::multiset<std::string>{"less", "between", "between", "between", "between", "greater"}));
  }
}

TEST(PaperWorld, SettledEventsAreReplacedAndTheSameSeedMakesTheSameWorld) {
  auto build = [](std::uint64_t seed) {
    PaperExchange::Options options;
    // The exchange and the world each take a seed, and both get the same one, so that prices as
    // well as listings repeat.
    options.seed = seed;
    PaperExchange ex{options};
    // Markets last one to five minutes, so the ten minutes below outlast the whole first
    // generation.
    World world{{.seed = seed, .shortest = std::chrono::minutes(1), .longest = std::chrono::minutes(5)}};
    world.populate(ex, t0);
    for (int minute = 1; minute <= 10; ++minute) {
      auto now = t0 + std::chrono::minutes(minute);
      // Advancing comes first, so that replenish sees the markets which have ended by this minute
      // and can replace them.
      ex.advance(now);
      world.replenish(ex, now);
    }
    std::vector<std::string> tickers;
    // The bid is joined to the ticker, so two worlds compare equal only if their prices moved
    // alike too.
    for (const auto& m : open_markets(ex)) tickers.push_back(m.ticker + "@" + *exchange::format_price(*m.yes_bid_dollars));
    auto settled = ex.markets(std::string("settled"), std::nullopt, std::nullopt, {}, 100000, std::nullopt).first;
    return std::pair{tickers, settled.size()};
  };
  auto [tickers, settled] = build(11);
  EXPECT_GE(tickers.size(), 8u * 6 + 2 + 3 * 2 * 2);
  EXPECT_GT(settled, 0u);
  EXPECT_EQ(build(11).first, tickers);
  EXPECT_NE(build(12).first, tickers);
}


// A simulated weather as the world's hook gives it: today's and tomorrow's climate days of every
// series, and a day already ending that no market may outlive.
struct Weather {
  double today_high = 41.5;  // settles on 42: rounded half up, not to even or down
  // Counts the calls for each series. The object is held by a shared pointer in the tests, so the
  // world's calls are counted where the test can read them.
  std::map<std::string, int> asked;
  std::vector<WeatherDay> operator()(const std::string& series, Clock::time_point now) {
    ++asked[series];
    // Each day gives its date, its end, the high it settles on, then the mean and deviation of the
    // belief. The first ends in two minutes, sooner than the shortest market of the next test, so
    // nothing may be listed on it.
    return {{"26DEC16", t0 + std::chrono::minutes(2), 20.0, 20.0, 2.0},
            {"26DEC17", t0 + std::chrono::hours(10), today_high, 44.0, 2.5},
            {"26DEC18", t0 + std::chrono::hours(34), 30.0, 45.0, 3.0}};
  }
};

// The complementary error function keeps precision far down the low tail, where one minus a value
// near one would lose it.
double normal_cdf(double x, double mean, double sd) { return 0.5 * std::erfc(-(x - mean) / (sd * std::sqrt(2.0))); }

// The chance of a market's YES under the belief N(mean, sd) of the whole-degree high.
double belief_of(const exchange::Market& m, double mean, double sd) {
  // Highs are whole degrees, so each boundary sits half a degree out. Below 41 means up to 40.5,
  // and the bracket 42 to 43 runs from 41.5 to 43.5. Neighbouring strikes then meet without a gap
  // or an overlap.
  if (*m.strike_type == "less") return normal_cdf(*m.cap_strike - 0.5, mean, sd);
  if (*m.strike_type == "greater") return 1 - normal_cdf(*m.floor_strike + 0.5, mean, sd);
  return normal_cdf(*m.cap_strike + 0.5, mean, sd) - normal_cdf(*m.floor_strike - 0.5, mean, sd);
}

// The tails exclude their strike and the brackets include both ends, so one whole degree can't win
// in two neighbouring markets.
bool wins(const exchange::Market& m, double settles_on) {
  if (*m.strike_type == "less") return settles_on < *m.cap_strike;
  if (*m.strike_type == "greater") return settles_on > *m.floor_strike;
  return settles_on >= *m.floor_strike && settles_on <= *m.cap_strike;
}

TEST(PaperWorld, WithAWeatherItListsOnlyTheDaysItGivesUnderTicketsOfTheirOwn) {
  PaperExchange::Options options;
  options.settlement_delay = std::chrono::seconds(5);
  PaperExchange ex{options};
  auto weather = std::make_shared<Weather>();
  // Lives of five to eight minutes over two hours give many generations of markets on the same two
  // climate days.
  World world{{.seed = 9,
               .shortest = std::chrono::minutes(5),
               .longest = std::chrono::minutes(8),
               .weather = [weather](const std::string& s, Clock::time_point now) { return (*weather)(s, now); }}};
  world.populate(ex, t0);
  for (int minute = 1; minute <= 120; ++minute) {
    auto now = t0 + std::chrono::minutes(minute);
    ex.advance(now);
    world.replenish(ex, now);
  }
  EXPECT_FALSE(weather->asked.empty());
  std::map<std::string, std::set<std::string>> events_of_day;
  std::size_t weather_markets = 0;
  // Ended markets are read as well as open ones, since most of what was listed has been replaced
  // by the end.
  for (const char* status : {"open", "settled", "closed"}) {
    for (const auto& m : ex.markets(std::string(status), std::nullopt, std::nullopt, {}, 100000, std::nullopt).first) {
      if (!m.ticker.starts_with("KXHIGH")) continue;
      ++weather_markets;
      std::string series = *m.series_ticker;
      // Takes the date back out of the ticker, which has to work even when letters follow the day.
      auto day = engine::weather::settlement_day(m.event_ticker, series);
      ASSERT_TRUE(day) << m.event_ticker;
      std::string date = engine::weather::iso_date(*day);
      EXPECT_TRUE(date == "2026-12-17" || date == "2026-12-18") << m.ticker;
      // The optional letters after the day tell apart several events on one city's same date.
      EXPECT_TRUE(std::regex_match(m.event_ticker, std::regex(series + "-26DEC1[78][A-Z]*"))) << m.event_ticker;
      EXPECT_TRUE(std::regex_match(m.ticker, std::regex(m.event_ticker + "-(T\\d+|B\\d+\\.5)"))) << m.ticker;
      events_of_day[series + date].insert(m.event_ticker);
      ASSERT_TRUE(m.volume_fp && m.volume_24h_fp) << m.ticker;
      EXPECT_GT(m.volume_24h_fp->hundredths, 0);
      EXPECT_LE(*m.volume_24h_fp, *m.volume_fp);
    }
  }
  EXPECT_GT(weather_markets, 8u * 6);
  // Markets come and go faster than days: one city-day has several events, each its own ticker.
  std::size_t most = 0;
  for (const auto& [day, events] : events_of_day) most = std::max(most, events.size());
  EXPECT_GE(most, 2u);
}

TEST(PaperWorld, AWeatherEventSettlesOneBracketOnTheTrueHighAndPricesFollowTheBeliefNotTheTruth) {
  PaperExchange::Options options;
  options.settlement_delay = std::chrono::seconds(5);
  // A strong pull with little noise brings each price close to its belief well within the twenty
  // minutes stepped through below.
  options.pull_per_second = 0.05;
  options.noise_per_root_second = 0.002;
  PaperExchange ex{options};
  auto weather = std::make_shared<Weather>();
  World world{{.seed = 4,
               .shortest = std::chrono::minutes(30),
               .longest = std::chrono::minutes(30),
               .weather = [weather](const std::string& s, Clock::time_point now) { return (*weather)(s, now); }}};
  world.populate(ex, t0);
  std::vector<exchange::Market> listed;
  for (const auto& m : open_markets(ex)) {
    if (m.ticker.starts_with("KXHIGH")) listed.push_back(m);
  }
  ASSERT_EQ(listed.size(), 8u * 6);

  auto belief = [](const exchange::Market& m) {
    // The two days have different beliefs and different true highs, and the date in the ticker
    // tells which apply.
    bool today = m.event_ticker.find("26DEC17") != std::string::npos;
    return today ? belief_of(m, 44.0, 2.5) : belief_of(m, 45.0, 3.0);
  };
  auto mid = [&](const std::string& ticker) {
    auto m = ex.market(ticker);
    return (m->yes_bid_dollars->to_double() + m->yes_ask_dollars->to_double()) / 2;
  };
  for (int second = 0; second <= 1200; second += 10) ex.advance(t0 + std::chrono::seconds(second));
  for (const auto& m : listed) {
    // A market's price is its belief's chance (within the book's cent), however far from what
    // will happen: the 17th's winner (42 to 43) trades near 0.26, the 18th's (its low tail) near 0.07.
    EXPECT_NEAR(mid(m.ticker), std::clamp(belief(m), 0.03, 0.97), 0.03) << m.ticker;
  }

  // Nothing is replenished here, so these steps only close and settle the markets listed at the
  // start, five seconds being the settlement wait.
  for (int minute = 31; minute <= 40; ++minute) ex.advance(t0 + std::chrono::minutes(minute));
  std::map<std::string, std::vector<std::string>> winners;
  for (const auto& m : listed) {
    auto settled = ex.market(m.ticker);
    ASSERT_EQ(settled->status, "finalized") << m.ticker;
    bool today = m.event_ticker.find("26DEC17") != std::string::npos;
    bool yes = settled->result == "yes";
    // The true high decides, not the price: 41.5 settles as 42 and the other day as 30.
    EXPECT_EQ(yes, wins(m, today ? 42.0 : 30.0)) << m.ticker;
    if (yes) winners[m.event_ticker].push_back(m.ticker);
  }
  // Eight events with a winner, and below exactly one winner in each.
  ASSERT_EQ(winners.size(), 8u);
  for (const auto& [event, won] : winners) {
    ASSERT_EQ(won.size(), 1u) << event;
    // 42 falls in the bracket 42 to 43, and 30 is under the low tail's strike of 41.
    EXPECT_TRUE(won[0].ends_with(event.find("26DEC17") != std::string::npos ? "-B42.5" : "-T41")) << won[0];
  }
}
}  // namespace
}  // namespace moonwake::paper
