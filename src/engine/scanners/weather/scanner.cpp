/*
 * Prices the open temperature markets against the weather model and picks the ones worth an order.
 * A scan groups the markets by station and settlement day, gathers each day's inputs from one
 * snapshot of the feed, predicts the day's high, and decides each market on its edge after the
 * fee. A cap over the whole scan then keeps the largest edges, so a decision is final only after
 * that step. The analysis is written as JSON, the forecasts and the archive go to the store in one
 * transaction, and changed forecasts are announced once it has succeeded. The model's parameters
 * can be replaced between or during scans, behind a mutex.
 */
#include "engine/scanners/weather/scanner.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "engine/scanners/weather/archive.hpp"
#include "engine/scanners/weather/inputs.hpp"
#include "engine/scanners/weather/stations.hpp"
#include "shared/log.hpp"
#include "engine/sources/weather/climatology.hpp"
#include "store/noaa.hpp"
#include "store/query.hpp"

namespace moonwake::engine::weather {

namespace {

auto logger() {
  static auto l = log::get("moonwake::engine::weather");
  return l;
}

std::string fixed(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}
// Whole cents are shown without decimals, others with one: 0.5 gives 50¢ and 0.125 gives 12.5¢.
std::string cents(double price) { return fixed(price * 100, price * 100 == std::round(price * 100) ? 0 : 1) + "¢"; }
std::string percent(double p) { return fixed(p * 100, 0) + "%"; }
// Rounded to `digits` decimals, as the nearest double to the decimal: 20.99, not 20.990000000000002.
double rounded(double v, int digits) {
  double scale = std::pow(10.0, digits);
  return std::round(v * scale) / scale;
}

// The outcome a market's YES stands for, as a trader reads it: "44–45", "43 or below".
std::string outcome(const exchange::Market& m) {
  // Strict strikes are turned into the last whole degree that still wins. "less" with a cap of 44
  // reads "43 or below", as does a cap of 43.5 (ceil 44, minus 1); "greater" with a floor of 45 or
  // 45.5 reads "46 or above". A market whose type or strike is missing is shown by its ticker.
  const std::string type = m.strike_type.value_or("");
  auto whole = [](double v) { return fixed(v, v == std::floor(v) ? 0 : 1); };
  if (type == "between" && m.floor_strike && m.cap_strike) return whole(*m.floor_strike) + "–" + whole(*m.cap_strike);
  if (type == "less" && m.cap_strike) return whole(std::ceil(*m.cap_strike) - 1) + " or below";
  if (type == "less_or_equal" && m.cap_strike) return whole(*m.cap_strike) + " or below";
  if (type == "greater" && m.floor_strike) return whole(std::floor(*m.floor_strike) + 1) + " or above";
  if (type == "greater_or_equal" && m.floor_strike) return whole(*m.floor_strike) + " or above";
  return m.ticker;
}

// The one number shown for the market in the analysis; for "between" it is the lower strike.
// Pricing does not use it, as yes_probability reads both strikes itself.
std::optional<double> threshold_of(const exchange::Market& m) {
  const std::string type = m.strike_type.value_or("");
  if (type == "between" || type == "greater" || type == "greater_or_equal") return m.floor_strike;
  if (type == "less" || type == "less_or_equal") return m.cap_strike;
  return std::nullopt;
}

// A market that reports no volume counts as untraded.
double volume_of(const exchange::Market& m) {
  return m.volume_fp ? m.volume_fp->to_double() : 0;
}

// Thresholds are compared in millionths of a dollar, as sizing compares them, so that the scan
// and the order agree at the boundary.
std::int64_t millionths(double v) { return exchange::Dollars::from_double(v).micros; }

// The fee a contract pays in an order of many: the rate on the price, before the cent rounding
// that a single contract pays more for.
double fee_per_contract(const exchange::FeeSchedule& fees, double price) { return fees.taker_rate * price * (1 - price); }

// One market's verdict within a scan. It points into the scan input's list of open markets, so it
// must not outlive that list. The price, our_prob and both edges belong to the chosen side, while
// yes_prob is about YES whichever side is chosen.
struct MarketRow {
  const exchange::Market* market = nullptr;
  std::optional<double> threshold;
  std::optional<double> price;     // the ask of the side chosen
  std::optional<double> our_prob;  // that the side chosen wins
  std::optional<double> yes_prob;
  std::optional<double> edge;      // our_prob − price
  double edge_after_fee = 0;
  Side side = Side::Yes;
  double confidence = 0;
  std::string decision;
  std::string reason;
};

// One station's settlement day with its markets, or, with a null station, a placeholder that
// carries only a series and an error. The forecast is filled only when there is no error, and then
// weights runs parallel to inputs.inputs, index by index.
struct CityDay {
  const Station* station = nullptr;
  std::string series;  // for a series the table lacks
  Day day{};
  int lead = 0;
  std::optional<std::string> error;
  DayInputs inputs;
  std::optional<Predictive> forecast;
  std::vector<double> weights;
  std::vector<MarketRow> markets;
  double confidence = 0;
  std::size_t signals = 0;
  bool fitted = false;  // its parameters are a fit's, not the defaults
};

// Needs a station and a forecast. It reads observed_max on the strength of the forecast's floor,
// so a floor may be set only where an observation exists.
std::string headline(const CityDay& c) {
  std::string text = std::string(c.station->name) + " high " + std::string(iso_date(c.day)) + ": " +
                     fixed(c.forecast->mu, 1) + " °F ± " + fixed(c.forecast->sigma, 1) + " (" +
                     std::to_string(c.inputs.inputs.size()) + " sources";
  if (c.inputs.ensemble) text += ", " + std::to_string(c.inputs.ensemble->members) + " members";
  text += ")";
  if (c.forecast->floor) text += ", " + fixed(*c.inputs.observed_max, 0) + " °F already observed";
  return text;
}

// Runs the checks in a fixed order, and the first that fails names the decision: threshold, price,
// band, volume, YES trading, edge. Needs the day's forecast and confidence to be set already. From
// the band check on, even a skipped row takes a side, price and edge, so the analysis can show
// what was passed over.
void decide(MarketRow& row, const CityDay& c, const scanners::ScanInput& in, const ScannerOptions& o) {
  const exchange::Market& m = *row.market;
  row.threshold = threshold_of(m);
  row.confidence = c.confidence;
  auto yes = yes_probability(*c.forecast, m.strike_type.value_or(""), m.floor_strike, m.cap_strike);
  if (!yes) {
    row.decision = "SkipNoThreshold";
    row.reason = "Strike type \"" + m.strike_type.value_or("none") + "\" gives no threshold to price";
    return;
  }
  // Set before the checks on price, so a market nobody offers still carries the model's
  // probability into the analysis and the archive.
  row.yes_prob = *yes;
  std::optional<double> yes_ask = m.yes_ask_dollars ? std::optional(m.yes_ask_dollars->to_double()) : std::nullopt;
  std::optional<double> no_ask = m.no_ask_dollars ? std::optional(m.no_ask_dollars->to_double()) : std::nullopt;
  // An ask of zero is taken as no offer. Left in, it would look like a free contract whose edge is
  // the whole probability.
  if (yes_ask && *yes_ask <= 0) yes_ask.reset();
  if (no_ask && *no_ask <= 0) no_ask.reset();
  if (!yes_ask && !no_ask) {
    // With no ask there is no side to choose, so the row keeps its default side, YES, and the
    // probability that goes with it.
    row.our_prob = *yes;
    row.decision = "SkipNoPrice";
    row.reason = "P(" + outcome(m) + ") = " + percent(*yes) + ", but no ask on either side";
    return;
  }
  struct Option {
    Side side;
    double price;
    double prob;
    double after_fee;
  };
  std::vector<Option> options;
  auto consider = [&](Side side, std::optional<double> ask, double prob) {
    if (!ask) return;
    // The edge is taken net of the fee at this side's own ask. With a probability of 0.60, an ask
    // of 0.50 and a fee rate of 0.07, the fee is 0.07 × 0.5 × 0.5 = 0.0175 and the edge after it
    // 0.0825.
    options.push_back({side, *ask, prob, prob - *ask - fee_per_contract(o.fees, *ask)});
  };
  consider(Side::Yes, yes_ask, *yes);
  consider(Side::No, no_ask, 1 - *yes);
  // The list must not be empty, since the result of max_element is dereferenced. On a tie the
  // first option wins, which is YES when both sides are in the list. The option is returned by
  // value, so it does not depend on the list afterwards.
  auto best_of = [](const std::vector<Option>& from) {
    return *std::max_element(from.begin(), from.end(),
                             [](const Option& a, const Option& b) { return a.after_fee < b.after_fee; });
  };
  auto take = [&](const Option& chosen) {
    row.side = chosen.side;
    row.price = chosen.price;
    row.our_prob = chosen.prob;
    row.edge = chosen.prob - chosen.price;
    row.edge_after_fee = chosen.after_fee;
  };
  // Each side is tested on its own ask, both ends of the band included, so one side can stay in
  // play when the other falls outside.
  std::vector<Option> in_band;
  for (const auto& opt : options) {
    if (millionths(opt.price) >= millionths(o.lowest_price) && millionths(opt.price) <= millionths(o.highest_price)) {
      in_band.push_back(opt);
    }
  }
  if (in_band.empty()) {
    // Nothing here can be ordered, so the better of the sides outside the band is recorded for
    // display only.
    take(best_of(options));
    row.decision = "SkipPriceBand";
    row.reason = std::string("Ask ") + (yes_ask ? "YES " + cents(*yes_ask) : "") + (yes_ask && no_ask ? " / " : "") +
                 (no_ask ? "NO " + cents(*no_ask) : "") + " outside the " + cents(o.lowest_price) + "–" +
                 cents(o.highest_price) + " band";
    return;
  }
  double volume = volume_of(m);
  if (volume < o.least_volume) {
    take(best_of(in_band));
    row.decision = "SkipLowVolume";
    row.reason = "No contracts traded in the last day: its price is nobody's";
    return;
  }
  // NO is open whatever the configuration says; YES needs its switch. The list is empty only when
  // YES alone is in the band and YES trading is off.
  std::vector<Option> allowed;
  for (const auto& opt : in_band) {
    if (opt.side == Side::No || in.config.enable_yes_trading) allowed.push_back(opt);
  }
  // When nothing is allowed, the choice falls back to the band's options so that the row and its
  // reason still have a price to show. The check for an empty list below must therefore come
  // before the edge checks, or a YES that is switched off could become a signal.
  const Option& best = best_of(allowed.empty() ? in_band : allowed);
  take(best);
  // The fee is rounded to a tenth of a cent for the text alone: at an ask of 0.30 and a rate of
  // 0.07 it is 0.0147, shown as 1.5¢. The comparisons below use the unrounded edge.
  std::string priced = "P(" + std::string(best.side == Side::Yes ? "" : "not ") + outcome(m) + ") = " +
                       percent(best.prob) + ", ask " + cents(best.price) + " + " +
                       cents(rounded(fee_per_contract(o.fees, best.price), 3)) + " fee";
  if (allowed.empty()) {
    row.decision = "SkipNoEdge";
    row.reason = priced + ": only YES would pay, and YES trading is off";
    return;
  }
  // Tested apart from the minimum, so an edge of zero or less is refused even if min_edge is
  // configured as zero.
  if (millionths(best.after_fee) <= 0) {
    row.decision = "SkipNoEdge";
    row.reason = priced + ": no edge after the fee";
    return;
  }
  // An edge equal to the minimum passes.
  if (millionths(best.after_fee) < millionths(in.config.min_edge)) {
    row.decision = "SkipEdgeTooSmall";
    row.reason = priced + ": edge after the fee " + fixed(best.after_fee * 100, 1) + "% is below the " +
                 percent(in.config.min_edge) + " minimum";
    return;
  }
  // Provisional: the scan's cap can still turn this into SkipMaxSignals.
  row.decision = "Signal";
  row.reason = headline(c) + "; " + priced + " → edge " + fixed(best.after_fee * 100, 1) + "% after the fee";
}

// Writes one entry of the analysis's "cities". The key, name and series are there in both
// branches, so a reader can list a series without a station beside the others. A day with an error
// has no "forecast" object, but its source errors and markets are still written.
void write_city(json::Writer& w, const CityDay& c) {
  w.begin_object();
  if (!c.station) {
    w.field("key", c.series);
    w.field("name", c.series);
    w.field("series", c.series);
  } else {
    std::string date = iso_date(c.day);
    w.field("key", std::string(c.station->key) + "-" + date);
    // Drops the year and its dash from the date: 2025-07-04 is shown as 07-04.
    w.field("name", std::string(c.station->name) + " · " + date.substr(5));
    w.field("city_key", c.station->key);
    w.field("series", c.station->series);
    w.field("station", std::string(c.station->icao) + " (" + std::string(c.station->station_name) + ")");
    w.field("date", date);
    w.field("lead_days", c.lead);
  }
  if (c.error) w.field("error", *c.error);
  w.field("signals_generated", static_cast<std::int64_t>(c.signals));
  if (c.forecast) {
    w.key("forecast");
    w.begin_object();
    w.field("ensemble_mean", rounded(c.forecast->mu, 2));
    w.field("ensemble_std", rounded(c.forecast->sigma, 2));
    w.field("source_count", static_cast<std::int64_t>(c.inputs.inputs.size()));
    w.key("sources");
    w.begin_array();
    for (std::size_t i = 0; i < c.inputs.inputs.size(); ++i) {
      w.begin_object();
      w.field("name", c.inputs.inputs[i].name);
      w.field("high_temp", rounded(c.inputs.inputs[i].value, 1));
      // Relies on the weights having been computed from this same list of inputs, in the same
      // order.
      w.field("weight", c.weights[i]);
      w.end_object();
    }
    w.end_array();
    if (c.inputs.ensemble) {
      w.field("members", static_cast<std::int64_t>(c.inputs.ensemble->members));
      w.field("members_mean", rounded(c.inputs.ensemble->mean, 2));
      w.field("members_std", rounded(c.inputs.ensemble->spread, 2));
    }
    w.field("observed_max", c.inputs.observed_max);
    w.field("floor", c.forecast->floor);
    w.field("confidence", rounded(c.confidence, 3));
    w.field("parameters", c.fitted ? "fitted" : "defaults");
    w.end_object();
  }
  w.key("source_errors");
  w.begin_array();
  for (const auto& e : c.inputs.errors) {
    w.begin_object();
    w.field("source", e.source);
    w.field("error", e.error);
    w.end_object();
  }
  w.end_array();
  w.key("markets");
  w.begin_array();
  for (const auto& r : c.markets) {
    w.begin_object();
    w.field("ticker", r.market->ticker);
    w.field("threshold", r.threshold);
    w.field("strike_type", r.market->strike_type);
    w.field("market_price", r.price);
    w.field("volume", volume_of(*r.market));
    // Rounding happens here, on the way out. The row keeps the full value, which is what the
    // candidate takes.
    w.field("our_prob", r.our_prob ? std::optional(rounded(*r.our_prob, 4)) : std::nullopt);
    w.field("yes_prob", r.yes_prob ? std::optional(rounded(*r.yes_prob, 4)) : std::nullopt);
    w.field("edge", r.edge ? std::optional(rounded(*r.edge, 4)) : std::nullopt);
    w.field("side", r.side == Side::Yes ? "YES" : "NO");
    w.field("confidence", rounded(r.confidence, 3));
    w.field("reason", r.reason);
    w.field("decision", r.decision);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// Keeps a price of zero as zero; a caller for whom zero means no offer has to filter it out, as
// the archive does for asks.
std::optional<double> price_of(const std::optional<Dollars>& d) {
  if (!d) return std::nullopt;
  return d->to_double();
}

// What the archive keeps of a city's day at this scan: the live inputs with their issue times,
// the distribution, and each priced market with the event's normalised asks.
ArchivedDay archived(const CityDay& c) {
  // Needs a station and a forecast, both of which are dereferenced here.
  ArchivedDay a;
  a.city_key = std::string(c.station->key);
  a.target_date = iso_date(c.day);
  a.lead_days = c.lead;
  a.forecast = *c.forecast;
  // The origins are matched to the inputs by index, and the loop stops at the shorter list.
  for (std::size_t i = 0; i < c.inputs.inputs.size() && i < c.inputs.origins.size(); ++i) {
    const auto& origin = c.inputs.origins[i];
    if (!origin.issued_at) continue;  // the climatology is in the store already
    const Input& in = c.inputs.inputs[i];
    a.inputs.push_back({in.name, in.kind, in.value, *origin.issued_at, origin.members, origin.spread});
  }
  // Each row adds an entry, empty where there is no ask, so that asks[i] and market_probs[i] below
  // speak of the same market as c.markets[i].
  std::vector<std::optional<double>> asks;
  for (const auto& r : c.markets) {
    std::optional<double> ask = price_of(r.market->yes_ask_dollars);
    asks.push_back(ask && *ask > 0 ? ask : std::nullopt);
  }
  auto market_probs = normalised_asks(asks);
  for (std::size_t i = 0; i < c.markets.size(); ++i) {
    const MarketRow& r = c.markets[i];
    auto closes = parse_rfc3339(r.market->close_time);
    // A market without a readable close time or a probability is not archived, but its ask has
    // already taken part in the normalisation, which is over the day's whole list of markets.
    if (!closes || !r.yes_prob) continue;
    a.markets.push_back({r.market->ticker, r.market->event_ticker, *closes, r.yes_prob,
                         price_of(r.market->yes_bid_dollars), asks[i], market_probs[i]});
  }
  return a;
}

}  // namespace

// Starts with a set made of the defaults alone, so a scan has parameters to work with before a fit
// is handed over.
WeatherScanner::WeatherScanner(std::shared_ptr<store::Pool> db, std::shared_ptr<bus::EventHub> events,
                               std::shared_ptr<sources::weather::Feed> feed, ScannerOptions options)
    : db_(std::move(db)),
      events_(std::move(events)),
      feed_(std::move(feed)),
      options_(std::move(options)),
      parameters_(std::make_shared<const ParameterSet>(ParameterSet{default_parameters(), {}, {}, 0, 0})) {}

// Replaces the whole set at once. A scan already under way holds its own pointer to the old set
// and finishes on it.
void WeatherScanner::parameters(std::shared_ptr<const ParameterSet> p) {
  std::lock_guard lock(parameters_mutex_);
  parameters_ = std::move(p);
}

// The pointer is copied under the lock; the set behind it is const, so it can be read after the
// lock is released.
std::shared_ptr<const ParameterSet> WeatherScanner::current_parameters() const {
  std::lock_guard lock(parameters_mutex_);
  return parameters_;
}

scanners::ScanResult WeatherScanner::scan(const scanners::ScanInput& in) {
  scanners::ScanResult result;
  // Taken once, so that all the cities in this scan are computed from the same state of the
  // sources.
  sources::weather::FeedSnapshot snap = feed_->snapshot();
  // Before the sources' first refresh there is nothing to compute on: no analysis rather than
  // one that says every city failed, or one of whichever source answered first.
  if (!snap.ready) return result;
  // Held to the end of the scan: the references into the set stay valid, and the fit described in
  // the analysis is the one the forecasts used.
  auto params = current_parameters();

  // The markets by station and settlement day, in the table's order; series the table lacks apart.
  std::vector<CityDay> days;
  // Holds positions in the list rather than pointers, because adding a day can move the elements.
  // The positions are good only until the sort below.
  std::map<std::pair<const Station*, int>, std::size_t> index;
  std::map<std::string, std::size_t> unknown;
  for (const auto& m : in.open) {
    // Without a series ticker, the part of the event ticker before the first dash serves:
    // ABC-25JUL04 gives ABC. With no dash, the whole event ticker is taken.
    std::string series = m.series_ticker.value_or(m.event_ticker.substr(0, m.event_ticker.find('-')));
    const Station* st = nullptr;
    for (const Station* known : feed_->options().stations) {
      if (known->series == series) st = known;
    }
    if (!st) {
      // One entry per unknown series, however many markets it has. Those markets get no rows, so
      // they are not in the scanned total either.
      auto [it, added] = unknown.emplace(series, days.size());
      if (added) {
        CityDay c;
        c.series = series;
        c.error = "Series " + series + " is not in the station table: no station is known to settle it";
        days.push_back(std::move(c));
      }
      continue;
    }
    auto day = settlement_day(m.event_ticker, series);
    // A market whose event ticker yields no settlement day cannot be assigned to a forecast; it is
    // left out of the analysis and the totals.
    if (!day) continue;
    int serial = static_cast<int>(std::chrono::sys_days{*day}.time_since_epoch().count());
    auto [it, added] = index.emplace(std::pair{st, serial}, days.size());
    if (added) {
      CityDay c;
      c.station = st;
      c.day = *day;
      c.lead = lead_days(*st, *day, in.now);
      days.push_back(std::move(c));
    }
    MarketRow row;
    row.market = &m;
    days[it->second].markets.push_back(row);
  }
  const auto& known = feed_->options().stations;
  // Puts the days in the station table's order, then by date. A null station is not found in the
  // table and ranks at its size, one past the last, so unknown series come at the end, and the
  // stable sort keeps them in the order they were met.
  std::stable_sort(days.begin(), days.end(), [&known](const CityDay& a, const CityDay& b) {
    auto rank = [&known](const CityDay& c) {
      return static_cast<std::size_t>(std::find(known.begin(), known.end(), c.station) - known.begin());
    };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a.day < b.day;
  });

  for (auto& c : days) {
    if (!c.station) continue;
    std::optional<ClimateNormal> normal;
    // Two conditions: that the read succeeded and that it found a row. If either fails, the day is
    // computed without a normal.
    if (auto row = sources::weather::climatology_on(*db_, std::string(c.station->key), c.day); row && *row) {
      normal = ClimateNormal{(*row)->avg_high, (*row)->std_high, (*row)->sample_count};
    }
    c.inputs = gather(*c.station, c.day, in.now, snap, feed_->options(), normal);
    // The climatology alone is not a forecast: a day with no other input gets an error and no
    // prices.
    bool live = std::any_of(c.inputs.inputs.begin(), c.inputs.inputs.end(),
                            [](const Input& i) { return i.kind != InputKind::Climatology; });
    // Tested before the sources, so a day that has passed is reported as over even when no source
    // covers it any more.
    if (c.lead < 0) {
      c.error = "The settlement day " + iso_date(c.day) + " is over at the station";
    } else if (!live) {
      std::string why;
      for (const auto& e : c.inputs.errors) why += (why.empty() ? "" : "; ") + e.source + ": " + e.error;
      c.error = why.empty() ? "No source forecasts " + iso_date(c.day) + " yet" : "Every forecast source failed: " + why;
    }
    // Everything below needs this guard. At least one live input is present here, which is what
    // predict needs to return a distribution, and decide dereferences it.
    if (c.error) continue;
    const Parameters& p = params->of(c.station->key, c.lead);
    // Compares addresses, not values: the lookup returns a reference to this set's own defaults
    // when it has no fit for the station and lead. A copy of the parameters here would make every
    // day look fitted.
    c.fitted = &p != &params->defaults;
    c.forecast = predict(p, c.inputs.inputs, c.inputs.ensemble, c.lead, c.inputs.observed_max);
    c.weights = weights(p, c.inputs.inputs);
    c.confidence = confidence(c.inputs.inputs, c.lead);
    for (auto& row : c.markets) decide(row, c, in, options_);
  }

  // The scan's cap: the largest edges after the fee become signals, the rest wait for the next scan.
  std::vector<MarketRow*> eligible;
  // Collects pointers into the days and their rows, so neither list may grow or be reordered from
  // here on.
  for (auto& c : days) {
    for (auto& r : c.markets) {
      if (r.decision == "Signal") eligible.push_back(&r);
    }
  }
  // Stable, so equal edges keep the order of station and date and the cut does not vary between
  // runs on the same data.
  std::stable_sort(eligible.begin(), eligible.end(),
                   [](const MarketRow* a, const MarketRow* b) { return a->edge_after_fee > b->edge_after_fee; });
  // With a cap of 3 and five eligible rows, the rows at positions 3 and 4 lose their signal. With
  // no more eligible rows than the cap, the loop does not run.
  for (std::size_t i = options_.max_signals; i < eligible.size(); ++i) {
    eligible[i]->decision = "SkipMaxSignals";
    eligible[i]->reason = "Edge after the fee " + fixed(eligible[i]->edge_after_fee * 100, 1) + "%, but the scan's " +
                          std::to_string(options_.max_signals) + " larger edges come first";
  }

  // Counted after the cap, so the totals, each city's count and the candidates agree. The
  // candidates come out by station and date, not by size of edge.
  std::int64_t scanned = 0, signals = 0;
  for (auto& c : days) {
    for (auto& r : c.markets) {
      ++scanned;
      if (r.decision != "Signal") continue;
      ++c.signals;
      ++signals;
      // A row that is still a signal has had its side taken in decide, so our_prob is set.
      result.candidates.push_back({r.market->ticker, r.side, *r.our_prob, r.confidence, r.reason});
    }
  }

  std::string out;
  out.reserve(16 * 1024);
  json::Writer w(out);
  w.begin_object();
  w.field("scanned_at", format_rfc3339(std::chrono::floor<std::chrono::seconds>(in.now)));
  w.key("cities");
  w.begin_array();
  for (const auto& c : days) write_city(w, c);
  w.end_array();
  w.field("total_markets_scanned", scanned);
  w.field("total_signals", signals);
  w.field("total_markets_skipped", scanned - signals);
  w.key("parameters");
  w.begin_object();
  w.field("fitted_at", params->fitted_at);
  w.field("window_days", static_cast<std::int64_t>(params->window_days));
  w.field("days", static_cast<std::int64_t>(params->days));
  w.field("fitted", static_cast<std::int64_t>(params->fitted.size()));
  w.end_object();
  w.end_object();
  result.analysis = std::move(out);

  // The forecasts, one row per city and day, and an announcement where one changed.
  std::vector<WeatherForecast> changed;
  // One timestamp for all the rows this scan writes.
  std::string fetched = format_sql_datetime(in.now);
  auto stored = db_->transaction([&](store::Connection& tx) -> Expected<Done, store::Error> {
    // Emptied inside the body, so that if the transaction has to run it again, no forecast is
    // listed twice.
    changed.clear();
    for (const auto& c : days) {
      if (!c.forecast) continue;
      std::string key(c.station->key);
      std::string date = iso_date(c.day);
      // The stored and announced mean has one decimal, coarser than the two in the analysis, and
      // the check for a change further down compares this rounded value.
      double mean = rounded(c.forecast->mu, 1);
      double sd = rounded(c.forecast->sigma, 2);
      auto source_count = static_cast<std::int64_t>(c.inputs.inputs.size());
      // A day without a known low is stored as NULL, not as a temperature.
      store::Bind low = c.inputs.low ? store::Bind{rounded(*c.inputs.low, 1)} : store::Bind{nullptr};
      auto updated = store::execute(tx,
                                    "UPDATE weather_forecasts SET city_name = ?, high_temp = ?, low_temp = ?, "
                                    "source = 'model', fetched_at = ? WHERE city_key = ? AND target_date = ?",
                                    {std::string(c.station->name), mean, low, fetched, key, date});
      if (!updated) return unexpected(updated.error());
      // No row was there to update, so this is the first forecast for the city and day. Updating
      // first keeps later scans from adding a second row.
      if (*updated == 0) {
        auto inserted = store::execute(tx,
                                       "INSERT INTO weather_forecasts (city_key, city_name, target_date, high_temp, "
                                       "low_temp, source, fetched_at) VALUES (?, ?, ?, ?, ?, 'model', ?)",
                                       {key, std::string(c.station->name), date, mean, low, fetched});
        if (!inserted) return unexpected(inserted.error());
      }
      auto ens = store::execute(tx,
                                "UPDATE weather_ensembles SET ensemble_mean = ?, ensemble_std = ?, source_count = ?, "
                                "computed_at = ? WHERE city_key = ? AND target_date = ?",
                                {mean, sd, source_count, fetched, key, date});
      if (!ens) return unexpected(ens.error());
      if (*ens == 0) {
        auto inserted = store::execute(tx,
                                       "INSERT INTO weather_ensembles (city_key, target_date, ensemble_mean, "
                                       "ensemble_std, source_count, computed_at) VALUES (?, ?, ?, ?, ?, ?)",
                                       {key, date, mean, sd, source_count, fetched});
        if (!inserted) return unexpected(inserted.error());
      }
      auto last = announced_.find(key + "|" + date);
      // Exact equality works because both sides were rounded the same way: 71.04 after 70.96 is
      // 71.0 both times and is not announced. A change in the spread alone is not announced
      // either. The rows above are written by now, so their fetch time moves on regardless.
      if (last != announced_.end() && last->second == mean) continue;
      WeatherForecast f;
      f.city = std::string(c.station->name);
      f.city_key = key;
      f.date = date;
      f.high_temp = mean;
      f.low_temp = c.inputs.low.value_or(0);
      for (std::size_t i = 0; i < c.inputs.inputs.size(); ++i) {
        f.sources.push_back({c.inputs.inputs[i].name, rounded(c.inputs.inputs[i].value, 1), c.weights[i]});
      }
      f.ensemble_mean = mean;
      f.ensemble_std = sd;
      f.fetched_at = {in.now};
      changed.push_back(std::move(f));
    }
    std::vector<ArchivedDay> record;
    for (const auto& c : days) {
      if (c.forecast) record.push_back(archived(c));
    }
    // Archived inside the same transaction, so a failure here also fails the forecasts written
    // above.
    if (auto kept = archive_scan(tx, in.now, record); !kept) return unexpected(kept.error());
    return Done{};
  });
  // A store failure is only logged: the candidates and the analysis do not depend on it and are
  // still returned. The announced values are left as they were, so a later scan that succeeds will
  // announce the change.
  if (!stored) {
    logger()->warn("cannot keep the weather forecasts: {}", stored.error().message);
  } else {
    for (auto& f : changed) {
      // Recorded before the forecast is moved into the event, as its key and date are needed here.
      // Publishing waits until the transaction has succeeded, so a listener that reads the store
      // finds the row it was told about.
      announced_[f.city_key + "|" + f.date] = f.high_temp;
      (void)events_->publish(events::ForecastUpdated{{std::move(f)}});
    }
  }
  return result;
}

}  // namespace moonwake::engine::weather
