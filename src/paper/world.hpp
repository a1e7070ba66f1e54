// The paper exchange's own seeded world: markets of the five categories with tickers in the
// exchange's forms — daily-high temperature events of six strikes per city and day, political
// questions, and NHL, NBA and MLB games of two markets each — each with a hidden probability.
// Given a simulated weather (Options::weather), the weather events are of its city-days instead,
// priced on the market's belief of the day's high and settled on the true high.
// As markets settle the world lists new ones, so it never runs dry.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "paper/exchange.hpp"

namespace moonwake::paper {

// A city-day of the simulated weather, as the world lists an event of it.
struct WeatherDay {
  std::string date_code;   // 26DEC19: the climate day, as the event ticker names it
  Clock::time_point ends;  // when that climate day is over: no market of it stays open past it
  double true_high = 0;    // °F; every market of the day settles on its whole-degree rounding
  // What the market believes of the high: its prices start at and drift toward the chances of
  // this normal, never toward the truth.
  double belief_mean = 0;
  double belief_sd = 2.5;
};

class World {
 public:
  struct Options {
    std::uint64_t seed = 1;
    // How long a new market stays open: drawn in this range.
    std::chrono::seconds shortest{std::chrono::minutes(10)};
    std::chrono::seconds longest{std::chrono::hours(6)};
    // How far a new market's price may start from its hidden probability, as a multiple of the
    // usual few cents.
    double mispricing = 1.0;
    // Set: the weather events follow a simulated weather instead of drawing their own. For a
    // series and the time, the city-days it may list (its climate days that forecasts cover).
    std::function<std::vector<WeatherDay>(const std::string& series, Clock::time_point now)> weather = {};
  };
  explicit World(Options options) : options_(options), rng_(options.seed) {}

  // Lists one event of every kind (eight weather cities, two political questions, two games of
  // each league).
  void populate(PaperExchange& exchange, Clock::time_point now);
  // Lists fresh events for those that have settled, keeping the world about its first size.
  void replenish(PaperExchange& exchange, Clock::time_point now);

 private:
  void weather_event(PaperExchange& exchange, Clock::time_point now, std::size_t city);
  void political_event(PaperExchange& exchange, Clock::time_point now, std::size_t question);
  void game(PaperExchange& exchange, Clock::time_point now, std::size_t league);
  Clock::time_point close_time(Clock::time_point now);
  // The next day of the series (and, for games, the pairing `suffix`) free for a new event.
  std::string event_date(const PaperExchange& exchange, const std::string& series, const std::string& suffix,
                         Clock::time_point now);

  Options options_;
  std::mt19937_64 rng_;
  std::map<std::string, int> next_day_;
  std::map<std::string, int> next_repeat_;  // per series and day: how many events of it were listed
  std::size_t listed_events_ = 0;
  std::size_t listed_ = 0;
};

}  // namespace moonwake::paper
