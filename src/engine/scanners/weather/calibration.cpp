/*
 * Scores the model against the market on settled markets and decides whether auto-bet may follow
 * the model. keep_score stores one row per settled market; read_calibration loads them through
 * scored_markets and hands them to calibrate, which does all its work in memory. verdict and
 * weather_auto_bet then read the resulting Calibration and apply the same thresholds, so the words
 * shown and the rule enforced agree.
 */
#include "engine/scanners/weather/calibration.hpp"

#include <chrono>
#include <map>

#include "store/query.hpp"

namespace moonwake::engine::weather {

namespace {

struct Sums {
  std::size_t n = 0;
  double brier = 0;
  double log_loss = 0;
  void add(double p, bool yes) {
    ++n;
    // The fields of Sums hide the scoring functions of the same names, hence the namespace in
    // front.
    brier += weather::brier(p, yes);
    log_loss += weather::log_loss(p, yes);
  }
  Scores scores() const {
    // Without markets both means stay empty instead of becoming 0/0.
    if (n == 0) return {};
    return {brier / static_cast<double>(n), log_loss / static_cast<double>(n)};
  }
};

// Days since 1970-01-01, so that dates can be grouped by distance: 1970-01-10 gives 9. A date that
// parses but does not exist, such as 30 February, gives none.
std::optional<int> day_number(const std::string& date) {
  int y = 0;
  unsigned m = 0, d = 0;
  if (std::sscanf(date.c_str(), "%d-%u-%u", &y, &m, &d) != 3) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return static_cast<int>(std::chrono::sys_days{ymd}.time_since_epoch().count());
}

std::string count_of(std::size_t n) { return std::to_string(n); }

}  // namespace

Calibration calibrate(const std::vector<ScoredMarket>& scored) {
  Calibration c;
  Sums model, market;
  std::vector<double> model_p, market_p;
  std::vector<bool> happened;
  struct Event {
    std::string city_key;
    int day = 0;
    double model_brier = 0;
    double market_brier = 0;
    std::size_t n = 0;
  };
  // Ordered by event ticker, so the bootstrap sees the events in the same order every time.
  std::map<std::string, Event> events;
  std::map<std::string, Sums> city_model, city_market;
  std::map<std::string, std::size_t> city_events;
  for (const auto& m : scored) {
    model.add(m.model_prob, m.yes);
    market.add(m.market_prob, m.yes);
    city_model[m.city_key].add(m.model_prob, m.yes);
    city_market[m.city_key].add(m.market_prob, m.yes);
    model_p.push_back(m.model_prob);
    market_p.push_back(m.market_prob);
    happened.push_back(m.yes);
    // The event takes its city and day from its first market, and only that market raises the
    // city's event count; the others just add to the sums.
    auto [e, added] = events.try_emplace(m.event_ticker);
    if (added) {
      e->second.city_key = m.city_key;
      e->second.day = day_number(m.target_date).value_or(0);
      ++city_events[m.city_key];
    }
    e->second.model_brier += brier(m.model_prob, m.yes);
    e->second.market_brier += brier(m.market_prob, m.yes);
    ++e->second.n;
  }
  c.settled_markets = scored.size();
  c.settled_events = events.size();
  c.model = model.scores();
  c.market = market.scores();
  std::vector<int> days;
  std::vector<double> differences;
  for (const auto& [ticker, e] : events) {
    days.push_back(e.day);
    // Market Brier scores summing to 0.60 against the model's 0.45 over 3 markets give 0.05 in the
    // model's favour. Each event yields one number however many markets it has, because its
    // markets share one outcome. An event exists only through a market, so n is at least 1.
    differences.push_back((e.market_brier - e.model_brier) / static_cast<double>(e.n));
  }
  c.difference = block_bootstrap(days, differences);
  // A vector<bool> has no contiguous storage for a span.
  std::unique_ptr<bool[]> flags(new bool[happened.size() + 1]);
  for (std::size_t i = 0; i < happened.size(); ++i) flags[i] = happened[i];
  // The span only points into flags, which must therefore outlive both reliability calls; its
  // length leaves out the extra element.
  std::span<const bool> outcomes(flags.get(), happened.size());
  c.model_reliability = reliability(model_p, outcomes);
  c.market_reliability = reliability(market_p, outcomes);
  // Walking the table lists a city without scores too, with zero counts and empty means. A scored
  // city the table lacks still counts in the overall figures.
  for (const Station& st : stations()) {
    CityCalibration city;
    city.key = std::string(st.key);
    city.name = std::string(st.name);
    if (auto it = city_model.find(city.key); it != city_model.end()) {
      city.settled_markets = it->second.n;
      city.model = it->second.scores();
      city.market = city_market[city.key].scores();
      city.settled_events = city_events[city.key];
    }
    c.cities.push_back(std::move(city));
  }
  return c;
}

std::string verdict(const Calibration& c) {
  if (c.settled_markets == 0) return "No settled weather markets yet";
  const std::string n = count_of(c.settled_events);
  if (c.settled_events < events_needed || !c.difference) {
    return n + " events settled \u2014 about " + count_of(events_needed) +
           " are needed to tell the model from the market";
  }
  // Neighbouring days share their weather: the events of one week are one piece of evidence.
  if (c.difference->blocks < 2) {
    return n + " events settled, all within one week \u2014 telling the model from the market needs more than one week";
  }
  if (c.difference->low > 0) return "The model beats the market over " + n + " events";
  if (c.difference->high < 0) return "The market beats the model over " + n + " events";
  return "No difference between the model and the market yet over " + n + " events";
}

AutoBetRule weather_auto_bet(bool production, const Calibration& c) {
  if (!production) return {};
  // The same conditions that lead verdict to say the model wins. With 149 events the answer is a
  // refusal, however clear the interval.
  bool evidence = c.settled_events >= events_needed && c.difference && c.difference->blocks >= 2 &&
                  c.difference->low > 0;
  if (evidence) return {};
  return {false, "Real money waits for evidence: " + verdict(c)};
}

Expected<bool, store::Error> keep_score(store::Connection& conn, const ScoredMarket& m, Time settled_at) {
  auto put = store::execute(conn,
                            "INSERT OR IGNORE INTO moonwake_weather_scores (ticker, event_ticker, city_key, "
                            "target_date, model_prob, market_prob, result_yes, settled_at) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                            {m.ticker, m.event_ticker, m.city_key, m.target_date, m.model_prob, m.market_prob,
                             std::int64_t{m.yes ? 1 : 0}, format_sql_datetime(settled_at)});
  if (!put) return unexpected(put.error());
  // False means the insert was ignored and the earlier score stands; that is not an error.
  return *put > 0;
}

Expected<std::vector<ScoredMarket>, store::Error> scored_markets(store::Connection& conn) {
  return store::query<ScoredMarket>(
      conn,
      "SELECT ticker, event_ticker, city_key, target_date, model_prob, market_prob, result_yes "
      "FROM moonwake_weather_scores ORDER BY target_date, event_ticker, ticker",
      {}, [](const store::Row& r) {
        // Fields are filled by position, so the SELECT list must keep the order of ScoredMarket's
        // members.
        return ScoredMarket{r.text(0), r.text(1), r.text(2), r.text(3), r.real(4), r.real(5), r.int64(6) != 0};
      });
}

Expected<Calibration, store::Error> read_calibration(store::Connection& conn) {
  auto scored = scored_markets(conn);
  if (!scored) return unexpected(scored.error());
  return calibrate(*scored);
}

}  // namespace moonwake::engine::weather
