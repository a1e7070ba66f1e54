#include "paper/world.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace moonwake::paper {

namespace {

struct City {
  const char* series;
  const char* name;
  double mean_high;  // °F, for a December day
};
constexpr std::array<City, 8> cities = {{{"KXHIGHNY", "New York City", 41},
                                         {"KXHIGHCHI", "Chicago", 33},
                                         {"KXHIGHMIA", "Miami", 76},
                                         {"KXHIGHLAX", "Los Angeles", 68},
                                         {"KXHIGHAUS", "Austin", 62},
                                         {"KXHIGHDEN", "Denver", 45},
                                         {"KXHIGHPHIL", "Philadelphia", 43},
                                         {"KXHIGHTHOU", "Houston", 64}}};

struct Question {
  const char* series;
  const char* title;
};
constexpr std::array<Question, 4> questions = {{{"KXGOVSHUT", "Will the federal government shut down?"},
                                                {"KXSENATEPASS", "Will the Senate pass the appropriations bill?"},
                                                {"KXHOUSEVOTE", "Will the House hold the vote this week?"},
                                                {"KXVETO", "Will the President veto the bill?"}}};

struct League {
  const char* series;
  const char* category;
  std::array<const char*, 6> teams;
  std::int32_t exchange_index;  // the exchange's shard for the sport: baseball trades on shard 3
};
constexpr std::array<League, 3> leagues = {{{"KXNHLGAME", "nhl", {"TOR", "MTL", "BOS", "NYR", "EDM", "VGK"}, 0},
                                            {"KXNBAGAME", "nba", {"LAL", "BOS", "GSW", "MIA", "DEN", "NYK"}, 0},
                                            {"KXMLBGAME", "mlb", {"NYY", "BOS", "LAD", "HOU", "ATL", "SEA"}, 3}}};

// "26DEC17": the exchange's date code.
std::string date_code(Clock::time_point t) {
  std::time_t seconds = Clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  static constexpr std::array<const char*, 12> months = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d%s%02d", utc.tm_year % 100, months[static_cast<std::size_t>(utc.tm_mon)],
                utc.tm_mday);
  return buf;
}

double normal_cdf(double x, double mean, double sd) { return 0.5 * std::erfc(-(x - mean) / (sd * std::sqrt(2.0))); }

std::string strike_text(double v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, std::floor(v) == v ? "%.0f" : "%.1f", v);
  return buf;
}

PaperMarket base(const std::string& series, const std::string& event, const std::string& ticker,
                 const std::string& category, double probability, Clock::time_point opens, Clock::time_point closes) {
  PaperMarket m;
  m.listing.ticker = ticker;
  m.listing.event_ticker = event;
  m.listing.series_ticker = series;
  m.listing.open_time = rfc3339(opens);
  m.listing.close_time = rfc3339(closes);
  m.category = category;
  m.probability = std::clamp(probability, 0.02, 0.98);
  m.closes = closes;
  return m;
}

}  // namespace

Clock::time_point World::close_time(Clock::time_point now) {
  std::uniform_int_distribution<std::int64_t> span(options_.shortest.count(), options_.longest.count());
  return now + std::chrono::seconds(span(rng_));
}

// Each series lists one event a day, as the exchange does; a series that lists again (its last
// event settled early in a short-lived world) lists the next day's.
std::string World::event_date(const PaperExchange& exchange, const std::string& series, const std::string& suffix,
                              Clock::time_point now) {
  // A day the account saw an event of this series on before (a paper account kept from an
  // earlier start) is passed over, so that a ticker always names one market.
  for (;;) {
    int day = next_day_[series + suffix]++;
    std::string date = date_code(now + std::chrono::hours(24 * day));
    if (!exchange.knows_event(series + "-" + date + suffix)) return date;
  }
}

// The event's letter after the date code for the n-th event of one city-day (none for the
// first, then A, B, … Z, AA, …): the scanner reads the date code right after the series and
// ignores what follows, and every event keeps a ticker of its own.
static std::string repeat_suffix(int n) {
  std::string out;
  while (n > 0) {
    --n;
    out.insert(out.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return out;
}

void World::weather_event(PaperExchange& exchange, Clock::time_point now, std::size_t city) {
  const City& c = cities[city % cities.size()];
  Clock::time_point closes = close_time(now);
  double mean = 0;
  double sd = 2.5;
  std::optional<double> truth;
  std::string date;
  std::string event;
  if (options_.weather) {
    // Only a day the forecasts cover, and only one that lasts as long as the market.
    std::vector<WeatherDay> days;
    for (auto& d : options_.weather(c.series, now)) {
      if (d.ends >= closes) days.push_back(std::move(d));
    }
    if (days.empty()) return;
    const WeatherDay& day = days[std::uniform_int_distribution<std::size_t>(0, days.size() - 1)(rng_)];
    date = day.date_code;
    std::string key = std::string(c.series) + "-" + date;
    do {
      event = key + repeat_suffix(next_repeat_[key]++);
    } while (exchange.knows_event(event));
    mean = day.belief_mean;
    sd = day.belief_sd;
    truth = day.true_high;
  } else {
    date = event_date(exchange, c.series, "", now);
    event = std::string(c.series) + "-" + date;
    // The hidden truth: the day's high is normal around a forecast near the usual high.
    std::normal_distribution<double> forecast(c.mean_high, 4.0);
    mean = forecast(rng_);
  }
  // The settlement value is the high in whole degrees, rounded half up.
  std::optional<double> settles_on;
  if (truth) settles_on = std::floor(*truth + 0.5);
  // Six strikes: a low tail, four two-degree brackets, a high tail.
  double low = std::round(mean) - 4;
  const double spread = 0.04 * options_.mispricing;
  std::uniform_real_distribution<double> noise(-spread, spread);
  std::uniform_int_distribution<std::int64_t> traded(300, 6000);
  auto add = [&](const std::string& suffix, const std::string& strike_type, std::optional<double> floor,
                 std::optional<double> cap, double p, const std::string& subtitle, std::optional<bool> outcome) {
    PaperMarket m = base(c.series, event, event + "-" + suffix, "weather", p, now, closes);
    m.listing.title = "Highest temperature in " + std::string(c.name) + " on " + date;
    m.listing.yes_sub_title = subtitle;
    m.listing.strike_type = strike_type;
    m.listing.floor_strike = floor;
    m.listing.cap_strike = cap;
    // A market that has traded through the last day, most of its volume within it.
    std::int64_t volume = traded(rng_);
    m.listing.volume_fp = Contracts::whole(volume);
    m.listing.volume_24h_fp = Contracts::whole(volume * std::uniform_int_distribution<std::int64_t>(40, 90)(rng_) / 100);
    if (outcome) {
      m.outcome = outcome;
      m.fair = std::clamp(p, 0.03, 0.97);
    } else {
      m.fair = std::clamp(p + noise(rng_), 0.03, 0.97);
    }
    exchange.list(std::move(m));
  };
  auto yes_if = [&](bool won) { return settles_on ? std::optional<bool>(won) : std::nullopt; };
  double t = settles_on.value_or(0);
  add("T" + strike_text(low), "less", std::nullopt, low, normal_cdf(low - 0.5, mean, sd),
      strike_text(low - 1) + "° or below", yes_if(t < low));
  for (int i = 0; i < 4; ++i) {
    double from = low + 2 * i;
    double p = normal_cdf(from + 1.5, mean, sd) - normal_cdf(from - 0.5, mean, sd);
    add("B" + strike_text(from + 0.5), "between", from, from + 1, p,
        strike_text(from) + "° to " + strike_text(from + 1) + "°", yes_if(t >= from && t <= from + 1));
  }
  double high = low + 7;
  add("T" + strike_text(high), "greater", high, std::nullopt, 1 - normal_cdf(high + 0.5, mean, sd),
      strike_text(high + 1) + "° or above", yes_if(t > high));
}

void World::political_event(PaperExchange& exchange, Clock::time_point now, std::size_t question) {
  const Question& q = questions[question % questions.size()];
  Clock::time_point closes = close_time(now);
  std::string event = std::string(q.series) + "-" + event_date(exchange, q.series, "", now);
  double p = std::uniform_real_distribution<double>(0.1, 0.9)(rng_);
  PaperMarket m = base(q.series, event, event, "political", p, now, closes);
  m.listing.title = q.title;
  m.fair = std::clamp(p + std::uniform_real_distribution<double>(-0.08, 0.08)(rng_) * options_.mispricing, 0.03, 0.97);
  exchange.list(std::move(m));
}

void World::game(PaperExchange& exchange, Clock::time_point now, std::size_t league) {
  const League& l = leagues[league % leagues.size()];
  std::uniform_int_distribution<std::size_t> pick(0, l.teams.size() - 1);
  std::size_t away = pick(rng_);
  std::size_t home = (away + 1 + pick(rng_) % (l.teams.size() - 1)) % l.teams.size();
  Clock::time_point closes = close_time(now);
  std::string teams = std::string(l.teams[away]) + l.teams[home];
  std::string event = std::string(l.series) + "-" + event_date(exchange, l.series, teams, now) + teams;
  double home_wins = std::uniform_real_distribution<double>(0.35, 0.7)(rng_);
  for (auto [team, p] : {std::pair{l.teams[away], 1 - home_wins}, std::pair{l.teams[home], home_wins}}) {
    PaperMarket m = base(l.series, event, event + "-" + team, l.category, p, now, closes);
    m.listing.title = std::string(l.teams[away]) + " at " + l.teams[home] + " winner?";
    m.listing.yes_sub_title = team;
    m.listing.exchange_index = l.exchange_index;
    m.fair = std::clamp(p + std::uniform_real_distribution<double>(-0.06, 0.06)(rng_) * options_.mispricing, 0.03, 0.97);
    exchange.list(std::move(m));
  }
}

void World::populate(PaperExchange& exchange, Clock::time_point now) {
  for (std::size_t i = 0; i < cities.size(); ++i) weather_event(exchange, now, i);
  for (std::size_t i = 0; i < 2; ++i) political_event(exchange, now, i);
  for (std::size_t league = 0; league < leagues.size(); ++league) {
    for (int i = 0; i < 2; ++i) game(exchange, now, league);
  }
  auto [markets, cursor] = exchange.markets(std::string("open"), std::nullopt, std::nullopt, {}, 100000, std::nullopt);
  listed_ = markets.size();
}

void World::replenish(PaperExchange& exchange, Clock::time_point now) {
  auto [open, cursor] = exchange.markets(std::string("open"), std::nullopt, std::nullopt, {}, 100000, std::nullopt);
  std::size_t have = open.size();
  std::uniform_int_distribution<int> kind(0, 4);
  while (have < listed_) {
    switch (kind(rng_)) {
      case 0: weather_event(exchange, now, listed_events_++); have += 6; break;
      case 1: political_event(exchange, now, listed_events_++); have += 1; break;
      default: game(exchange, now, listed_events_++); have += 2; break;
    }
  }
}

}  // namespace moonwake::paper
