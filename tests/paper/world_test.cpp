// The paper world's markets: the exchange's ticker forms, one truth per event, and no running dry.
#include "paper/world.hpp"

#include <map>
#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace moonwake::paper {
namespace {

const Clock::time_point t0 = Clock::from_time_t(1'797'500'000);  // 2026-12-17

std::vector<exchange::Market> open_markets(const PaperExchange& ex) {
  return ex.markets(std::string("open"), std::nullopt, std::nullopt, {}, 100000, std::nullopt).first;
}

TEST(PaperWorld, EveryCategoryWithTickersInTheExchangesForms) {
  PaperExchange ex{{}};
  World world{{.seed = 3}};
  world.populate(ex, t0);
  auto markets = open_markets(ex);
  ASSERT_EQ(markets.size(), 6u * 6 + 2 + 3 * 2 * 2);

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
    std::multiset<std::string> types;
    for (const auto& m : strikes) types.insert(*m.strike_type);
    EXPECT_EQ(types, (std::multiset<std::string>{"less", "between", "between", "between", "between", "greater"}));
  }
}

TEST(PaperWorld, SettledEventsAreReplacedAndTheSameSeedMakesTheSameWorld) {
  auto build = [](std::uint64_t seed) {
    PaperExchange::Options options;
    options.seed = seed;
    PaperExchange ex{options};
    World world{{.seed = seed, .shortest = std::chrono::minutes(1), .longest = std::chrono::minutes(5)}};
    world.populate(ex, t0);
    for (int minute = 1; minute <= 10; ++minute) {
      auto now = t0 + std::chrono::minutes(minute);
      ex.advance(now);
      world.replenish(ex, now);
    }
    std::vector<std::string> tickers;
    for (const auto& m : open_markets(ex)) tickers.push_back(m.ticker + "@" + *exchange::format_price(*m.yes_bid_dollars));
    auto settled = ex.markets(std::string("settled"), std::nullopt, std::nullopt, {}, 100000, std::nullopt).first;
    return std::pair{tickers, settled.size()};
  };
  auto [tickers, settled] = build(11);
  EXPECT_GE(tickers.size(), 6u * 6 + 2 + 3 * 2 * 2);
  EXPECT_GT(settled, 0u);
  EXPECT_EQ(build(11).first, tickers);
  EXPECT_NE(build(12).first, tickers);
}

}  // namespace
}  // namespace moonwake::paper
