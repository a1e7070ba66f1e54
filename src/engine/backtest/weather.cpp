/*
 * Back-tests the weather forecast model from the command line: `parse_weather_command` checks the
 * arguments, then `run_weather_command` reads the configuration, fetches each city's past
 * forecasts and station records, runs the test and writes the report. `run_weather_backtest` first
 * assembles the histories on threads, joins them, then scores each city and lead on a thread of
 * its own with `run_lead`. Those threads write to separate slots and share only the options, the
 * assembled histories and the locked progress counter. NaN marks a mean over nothing, and the
 * table shows it as a dash.
 */
#include "engine/backtest/weather.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "engine/config.hpp"
#include "engine/scanners/weather/scores.hpp"
#include "engine/sources/weather/climatology.hpp"
#include "shared/config_location.hpp"
#include "shared/json.hpp"

namespace moonwake::engine::backtest {

namespace {

namespace ch = std::chrono;
namespace sw = sources::weather;
namespace wx = engine::weather;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Going through `sys_days` carries over month ends and leap days: 2024-02-28 plus 2 is 2024-03-01.
// A negative count goes back.
Day plus(Day d, int days) { return Day{ch::sys_days{d} + ch::days(days)}; }
// Signed, and without one of the ends: 1 May to 3 May gives 2, so callers that count both days add
// 1, and a reversed pair gives a negative number.
int span_days(Day a, Day b) { return static_cast<int>((ch::sys_days{b} - ch::sys_days{a}).count()); }

double mean_of(double sum, std::size_t n) { return n == 0 ? nan : sum / static_cast<double>(n); }

// What the six markets around a forecast's centre score for a distribution, by their mean.
struct MarketScores {
  double brier = 0;
  double log_loss = 0;
};
// Averages over the markets for which `yes_probability` gives a value; the rest count neither in
// the sums nor in `n`, so with one of six missing the sums are divided by 5. With none left both
// means are NaN.
MarketScores market_scores(const std::vector<wx::LayoutMarket>& layout, const wx::Predictive& f, double truth) {
  double brier = 0, loss = 0;
  std::size_t n = 0;
  for (const auto& m : layout) {
    auto p = wx::yes_probability(f, m.strike_type, m.floor_strike, m.cap_strike);
    if (!p) continue;
    bool yes = wx::settles_yes(m, truth);
    brier += wx::brier(*p, yes);
    loss += wx::log_loss(*p, yes);
    ++n;
  }
  return {mean_of(brier, n), mean_of(loss, n)};
}

// One `n` for the three sums keeps their means over the same days; `run_lead` also compares it
// with its own day count to find models that missed a day.
struct Sums {
  std::size_t n = 0;
  double mae = 0, crps = 0, brier = 0;
  void add(double abs_error, double c, double b) {
    ++n;
    mae += abs_error;
    crps += c;
    brier += b;
  }
  Baseline mean() const { return {mean_of(mae, n), mean_of(crps, n), mean_of(brier, n)}; }
};

// The scores of one city at one lead, and what the overall means add up from.
struct LeadRun {
  LeadScores scores;
  // The scores hold means, which cannot simply be averaged across leads with unequal numbers of
  // days, so the raw sums travel with them to `run_weather_backtest`.
  double log_loss_sum = 0, mae_sum = 0, crps_sum = 0, covered_80 = 0, brier_sum = 0;
};

// Gathers progress from all the `run_lead` threads. It keeps a reference to the caller's function,
// which must therefore outlive it. The running means add up in whatever order the threads arrive;
// the report is computed apart from them and does not depend on that order.
class ProgressShare {
 public:
  ProgressShare(std::size_t total, const std::function<void(const Progress&)>& report)
      : report_(report) {
    state_.total = total;
  }
  void step(Day day, std::optional<std::pair<double, double>> scored) {
    // With no callback there is nothing to tell, so the lock is skipped too.
    if (!report_) return;
    std::lock_guard lock(mutex_);
    ++state_.done;
    state_.day = day;
    if (scored) {
      ++state_.scored;
      mae_ += scored->first;
      crps_ += scored->second;
      state_.mae = mae_ / static_cast<double>(state_.scored);
      state_.crps = crps_ / static_cast<double>(state_.scored);
    }
    // Called with the lock held: calls come one at a time, so the callback may keep state of its
    // own, but it must not call `step` itself, as the mutex cannot be taken twice by one thread.
    report_(state_);
  }

 private:
  const std::function<void(const Progress&)>& report_;
  std::mutex mutex_;
  Progress state_;
  double mae_ = 0, crps_ = 0;
};

// Walks the days of one lead in order: gather the window's past cases, fit, forecast, score, then
// score the baselines against the same truth. Each path through the loop calls `progress.step`
// exactly once, as the total counts skipped days too; a new early exit must do the same.
LeadRun run_lead(const WeatherBacktestOptions& options, const wx::StationHistory& history, int lead,
                 ProgressShare& progress) {
  LeadRun run;
  LeadScores& s = run.scores;
  s.lead_days = lead;
  const wx::Parameters start = wx::history_parameters();
  const std::size_t models = history.models().size();

  // Every case the days and their windows need, computed once.
  const Day first = wx::StationHistory::training_window(options.from, lead, options.window_days).first;
  // Covers the window of the first scored day up to `to`, both ends included. A day's place in
  // `cases` is its distance from `first`, which holds only while no later day's window begins
  // before `first`.
  const int count = span_days(first, options.to) + 1;
  std::vector<wx::HistoryCase> cases;
  cases.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) cases.push_back(history.case_of(plus(first, i), lead));
  auto modelled = [](const wx::HistoryCase& c) {
    return std::any_of(c.model_max.begin(), c.model_max.end(), [](const auto& v) { return v.has_value(); });
  };

  std::vector<double> pits;
  double bias = 0, covered_50 = 0;
  Sums climatology;
  std::vector<Sums> single(models);
  // Turns false for good once a model misses a scored day, which takes it out of the choice of the
  // best one.
  std::vector<bool> every_day(models, true);

  std::vector<wx::TrainingCase> training;
  for (Day day = options.from; ch::sys_days{day} <= ch::sys_days{options.to}; day = plus(day, 1)) {
    const wx::HistoryCase& today = cases[static_cast<std::size_t>(span_days(first, day))];
    // All three are required so that the model and the climatology are judged on the same days. A
    // skipped day is absent from `s.days` and does not cost a single model its place.
    if (!today.truth || !today.climatology || !modelled(today)) {
      progress.step(day, std::nullopt);
      continue;
    }
    // The window is half-open: the loops below stop before `end`.
    auto [from, end] = wx::StationHistory::training_window(day, lead, options.window_days);
    training.clear();
    for (Day d = from; ch::sys_days{d} < ch::sys_days{end}; d = plus(d, 1)) {
      const wx::HistoryCase& past = cases[static_cast<std::size_t>(span_days(first, d))];
      if (past.truth && modelled(past)) training.push_back(past.training());
    }
    // Each day begins from the same `start` parameters, not from yesterday's fit, so its fit
    // depends on its own window alone. Too few cases or a failed fit leave `start` in use, and the
    // day can still be scored.
    wx::Parameters p = start;
    if (training.size() >= options.fit.least_cases) {
      if (auto fitted = wx::fit(start, training, options.fit)) p = fitted->parameters;
    }
    auto f = wx::predict(p, today.inputs, std::nullopt, lead, std::nullopt);
    if (!f) {
      progress.step(day, std::nullopt);
      continue;
    }
    const double truth = *today.truth;
    // Laid out once around the model's own centre; a new layout around each baseline's centre
    // would ask different questions and make the Brier scores incomparable.
    const auto layout = wx::six_market_layout(f->mu);
    const double error = f->mu - truth;
    const double crps = wx::crps_normal(f->mu, f->sigma, truth);
    const MarketScores markets = market_scores(layout, *f, truth);
    ++s.days;
    run.mae_sum += std::abs(error);
    run.crps_sum += crps;
    // Signed, unlike the absolute error above: forecasts of 72 and 68 against a truth of 70 give a
    // bias of 0 but an MAE of 2.
    bias += error;
    covered_50 += wx::covered(f->mu, f->sigma, truth, 0.5) ? 1 : 0;
    run.covered_80 += wx::covered(f->mu, f->sigma, truth, 0.8) ? 1 : 0;
    pits.push_back(wx::pit_normal(f->mu, f->sigma, truth));
    run.brier_sum += markets.brier;
    run.log_loss_sum += markets.log_loss;

    // The baselines on the same markets.
    const wx::ClimateNormal& normal = *today.climatology;
    // The spread gets the same floor as the single models below, so it cannot fall under
    // `min_sigma`.
    wx::Predictive clim{normal.avg_high, std::max(normal.std_high, start.min_sigma), std::nullopt};
    climatology.add(std::abs(clim.mu - truth), wx::crps_normal(clim.mu, clim.sigma, truth),
                    market_scores(layout, clim, truth).brier);
    for (std::size_t m = 0; m < models; ++m) {
      if (!every_day[m]) continue;
      if (!today.model_max[m]) {
        every_day[m] = false;
        continue;
      }
      // The model alone, corrected by its mean error over the window and as wide as its errors.
      double sum = 0;
      std::size_t n = 0;
      for (Day d = from; ch::sys_days{d} < ch::sys_days{end}; d = plus(d, 1)) {
        const wx::HistoryCase& past = cases[static_cast<std::size_t>(span_days(first, d))];
        if (past.truth && past.model_max[m]) {
          // Truth minus forecast, the opposite sign of `error` above, so that the mean can be
          // added to today's value.
          sum += *past.truth - *past.model_max[m];
          ++n;
        }
      }
      // The spread divides by `n - 1`, so a single past error is not enough.
      if (n < 2) {
        every_day[m] = false;
        continue;
      }
      double mean_error = sum / static_cast<double>(n);
      double squares = 0;
      for (Day d = from; ch::sys_days{d} < ch::sys_days{end}; d = plus(d, 1)) {
        const wx::HistoryCase& past = cases[static_cast<std::size_t>(span_days(first, d))];
        if (past.truth && past.model_max[m]) {
          double e = *past.truth - *past.model_max[m] - mean_error;
          squares += e * e;
        }
      }
      // With past errors of 1, 2 and 3 the mean is 2 and the squares sum to 2, so the spread is
      // sqrt(2 / 2) = 1. A forecast of 70 then becomes 72 with a spread of 1, or of `min_sigma` if
      // that is larger.
      double sd = std::max(std::sqrt(squares / static_cast<double>(n - 1)), start.min_sigma);
      wx::Predictive alone{*today.model_max[m] + mean_error, sd, std::nullopt};
      single[m].add(std::abs(alone.mu - truth), wx::crps_normal(alone.mu, alone.sigma, truth),
                    market_scores(layout, alone, truth).brier);
    }
    progress.step(day, std::make_pair(std::abs(error), crps));
  }

  s.mae = mean_of(run.mae_sum, s.days);
  s.crps = mean_of(run.crps_sum, s.days);
  s.bias = mean_of(bias, s.days);
  s.coverage_50 = mean_of(covered_50, s.days);
  s.coverage_80 = mean_of(run.covered_80, s.days);
  // Ten NaNs keep the list at its usual length when no day was scored.
  s.pit = s.days == 0 ? std::vector<double>(10, nan) : wx::pit_histogram(pits);
  s.brier = mean_of(run.brier_sum, s.days);
  s.log_loss = mean_of(run.log_loss_sum, s.days);
  s.climatology = climatology.mean();
  // Stands when no model qualifies below; the default zeros would read as a perfect score.
  s.best_single_model = {nan, nan, nan};
  std::optional<std::size_t> best;
  for (std::size_t m = 0; m < models; ++m) {
    // Only models scored on all `s.days` days may compete. As their counts are then equal,
    // comparing the CRPS sums ranks them as the means would. On a tie the earlier model stays.
    if (!every_day[m] || single[m].n == 0 || single[m].n != s.days) continue;
    if (!best || single[m].crps < single[*best].crps) best = m;
  }
  if (best) {
    s.best_single_model = single[*best].mean();
    s.best_model = history.models()[*best].name;
  }
  return run;
}

void write_number(json::Writer& w, std::string_view key, double v) {
  w.key(key);
  w.number(v);
}

std::string fixed(double v, int decimals) {
  if (!std::isfinite(v)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

Expected<Done, std::string> write_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return unexpected("cannot write " + file.string());
  out << text;
  // Closing flushes what is still buffered, so a full disk may show only here; without the second
  // test a cut-off file would pass as written.
  out.close();
  if (!out) return unexpected("cannot write " + file.string());
  return Done{};
}

}  // namespace

Expected<std::vector<const wx::Station*>, std::string> backtest_stations(const WeatherBacktestOptions& options) {
  std::vector<const wx::Station*> out;
  // Checked on its own because the loop below walks the table, not the keys, and would drop an
  // unknown key silently. That walk also means a key given twice yields its station once.
  for (const auto& key : options.cities) {
    if (wx::station_by_key(key) == nullptr) {
      std::string known;
      for (const auto& s : wx::stations()) known += (known.empty() ? "" : ", ") + std::string(s.key);
      return unexpected("no city `" + key + "` (the cities are " + known + ")");
    }
  }
  for (const auto& s : wx::stations()) {
    if (options.cities.empty() || std::find(options.cities.begin(), options.cities.end(), s.key) != options.cities.end())
      out.push_back(&s);
  }
  return out;
}

std::pair<Day, Day> previous_runs_span(const WeatherBacktestOptions& options) {
  // A climate day's hours run into the next UTC day west of Greenwich (and from the one before
  // east of it): a day on each side.
  Day first = wx::StationHistory::training_window(options.from, options.leads, options.window_days).first;
  return {plus(first, -1), plus(options.to, 1)};
}

Expected<std::vector<CityHistory>, std::string> fetch_histories(const WeatherBacktestOptions& options,
                                                                std::span<const wx::Station* const> stations,
                                                                sw::OpenMeteoClient& previous_runs,
                                                                sw::NceiClient& ncei) {
  std::vector<std::string> ids;
  for (const auto& m : options.models) ids.push_back(m.id);
  auto [runs_first, runs_last] = previous_runs_span(options);
  struct Reach {
    bool answered = false;
    std::optional<std::string> failed;
  } meteo, noaa;
  // Keeps only the first error, which is the one returned if the service never answers. A later
  // success does not erase it, so the test at the end looks at `answered` as well.
  auto note = [](Reach& r, const auto& got) {
    if (got) {
      r.answered = true;
    } else if (!r.failed) {
      r.failed = got.error();
    }
  };

  std::vector<CityHistory> out;
  for (const wx::Station* s : stations) {
    CityHistory city;
    city.station = s;
    // A piece holds 366 days with both ends included, hence 365 to its last day and 366 to the
    // next start; the two must change together or days are repeated or lost. A span of 400 days
    // gives pieces of 366 and 34.
    for (Day from = runs_first; ch::sys_days{from} <= ch::sys_days{runs_last}; from = plus(from, 366)) {
      Day last = std::min(plus(from, 365), runs_last, [](Day a, Day b) { return ch::sys_days{a} < ch::sys_days{b}; });
      auto got = previous_runs.previous_runs(s->latitude, s->longitude, ids, wx::iso_date(from), wx::iso_date(last),
                                             options.leads);
      note(meteo, got);
      if (!got) {
        city.error = got.error();
        break;
      }
      for (auto& series : *got) city.runs.push_back(std::move(series));
    }
    // Station records are asked for only when the forecasts are complete, since an error there
    // empties the city anyway.
    if (!city.error) {
      constexpr int piece_years = 50;
      for (int year = 1850; year <= static_cast<int>(options.to.year()); year += piece_years) {
        std::string first = std::to_string(year) + "-01-01";
        // For a range ending 2024-06-30 the pieces begin in 1850, 1900, 1950 and 2000, and the
        // last is cut from 2049-12-31 to that day.
        Day end{ch::year{year + piece_years - 1}, ch::December, ch::day{31}};
        if (ch::sys_days{end} > ch::sys_days{options.to}) end = options.to;
        auto got = ncei.daily(s->ghcn, first, wx::iso_date(end));
        note(noaa, got);
        if (!got) {
          city.error = got.error();
          break;
        }
        for (auto& d : *got) city.daily.push_back(std::move(d));
      }
    }
    // A history is whole or empty: pieces that arrived before a failure are thrown away, so no
    // city is scored on part of its data.
    if (city.error) {
      city.runs.clear();
      city.daily.clear();
    }
    out.push_back(std::move(city));
  }
  for (const Reach* r : {&meteo, &noaa}) {
    // A service that was never asked has no `failed` and does not stop the run.
    if (r->failed && !r->answered) return unexpected(*r->failed);
  }
  return out;
}

WeatherReport run_weather_backtest(const WeatherBacktestOptions& options, std::span<const CityHistory> histories,
                                   const std::function<void(const Progress&)>& progress) {
  WeatherReport report;
  report.from = wx::iso_date(options.from);
  report.to = wx::iso_date(options.to);
  const std::size_t days = static_cast<std::size_t>(std::max(span_days(options.from, options.to) + 1, 0));
  std::size_t with_history = 0;
  for (const auto& h : histories) with_history += h.error ? 0 : 1;
  // Each lead of each usable city steps once per day: 2 cities, 3 leads and 30 days make 180.
  // Cities with an error are never walked and must stay out of the total, or the bar would not
  // fill.
  ProgressShare share(with_history * static_cast<std::size_t>(options.leads) * days, progress);

  // Each city's history is read by a thread per lead; every lead's walk is its own, so the
  // threads' order cannot change a number.
  std::vector<std::optional<wx::StationHistory>> assembled(histories.size());
  {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < histories.size(); ++i) {
      if (histories[i].error) continue;
      threads.emplace_back([&, i] {
        const CityHistory& city = histories[i];
        assembled[i].emplace(*city.station, city.runs, city.daily, options.models);
      });
    }
    // The histories must be complete before the next round of threads reads them.
    for (auto& t : threads) t.join();
  }
  std::vector<std::vector<LeadRun>> runs(histories.size());
  {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < histories.size(); ++i) {
      if (!assembled[i]) continue;
      // Sized before this city's threads start, since growing it later would move the elements
      // they write to.
      runs[i].resize(static_cast<std::size_t>(std::max(options.leads, 0)));
      for (int lead = 1; lead <= options.leads; ++lead) {
        // `i` and `lead` are copied because the loops change them while the threads run; what is
        // taken by reference outlives the joins.
        threads.emplace_back([&, i, lead] {
          runs[i][static_cast<std::size_t>(lead - 1)] = run_lead(options, *assembled[i], lead, share);
        });
      }
    }
    for (auto& t : threads) t.join();
  }

  // The overall means add up in the report's order: city by city, lead by lead.
  double mae = 0, crps = 0, covered_80 = 0, brier = 0, loss = 0;
  for (std::size_t i = 0; i < histories.size(); ++i) {
    const wx::Station& s = *histories[i].station;
    // A city without history has no runs, yet it stays in the report with its error and an empty
    // list of leads.
    CityReport city{std::string(s.key), std::string(s.series), std::string(s.ghcn), {}, histories[i].error};
    for (const LeadRun& run : runs[i]) {
      // Sums are added here and divided once at the end, so each scored day weighs the same: 10
      // days at an MAE of 2 and 30 at 3 give 110 / 40 = 2.75, not 2.5.
      report.overall.days += run.scores.days;
      mae += run.mae_sum;
      crps += run.crps_sum;
      covered_80 += run.covered_80;
      brier += run.brier_sum;
      loss += run.log_loss_sum;
      city.leads.push_back(run.scores);
    }
    report.cities.push_back(std::move(city));
  }
  const std::size_t n = report.overall.days;
  report.overall.mae = mean_of(mae, n);
  report.overall.crps = mean_of(crps, n);
  report.overall.coverage_80 = mean_of(covered_80, n);
  report.overall.brier = mean_of(brier, n);
  report.overall.log_loss = mean_of(loss, n);
  return report;
}

// A city's error is not written here and shows only as an empty `leads` list; the best model's
// name is left to the table as well.
std::string report_json(const WeatherReport& report) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("from");
  w.string(report.from);
  w.key("to");
  w.string(report.to);
  w.key("cities");
  w.begin_array();
  for (const auto& city : report.cities) {
    w.begin_object();
    w.key("key");
    w.string(city.key);
    w.key("series");
    w.string(city.series);
    w.key("station");
    w.string(city.station);
    w.key("leads");
    w.begin_array();
    for (const auto& l : city.leads) {
      w.begin_object();
      w.key("lead_days");
      w.integer(l.lead_days);
      w.key("days");
      w.unsigned_integer(l.days);
      write_number(w, "mae", l.mae);
      write_number(w, "crps", l.crps);
      write_number(w, "bias", l.bias);
      write_number(w, "coverage_50", l.coverage_50);
      write_number(w, "coverage_80", l.coverage_80);
      w.key("pit");
      w.begin_array();
      for (double v : l.pit) w.number(v);
      w.end_array();
      write_number(w, "brier", l.brier);
      write_number(w, "log_loss", l.log_loss);
      w.key("baselines");
      w.begin_object();
      // The first pair spells out its type so that the list's element type can be deduced; the
      // second is converted to match.
      for (const auto& [name, b] : {std::pair<std::string_view, const Baseline*>{"climatology", &l.climatology},
                                    {"best_single_model", &l.best_single_model}}) {
        w.key(name);
        w.begin_object();
        write_number(w, "mae", b->mae);
        write_number(w, "crps", b->crps);
        write_number(w, "brier", b->brier);
        w.end_object();
      }
      w.end_object();
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("overall");
  w.begin_object();
  w.key("days");
  w.unsigned_integer(report.overall.days);
  write_number(w, "mae", report.overall.mae);
  write_number(w, "crps", report.overall.crps);
  write_number(w, "coverage_80", report.overall.coverage_80);
  write_number(w, "brier", report.overall.brier);
  write_number(w, "log_loss", report.overall.log_loss);
  w.end_object();
  w.end_object();
  out += '\n';
  return out;
}

std::string report_table(const WeatherReport& report) {
  std::string out = "Weather back-test " + report.from + " to " + report.to + " (°F)\n";
  char line[256];
  // The widths must match those of the city rows and the closing row below. `snprintf` cuts a line
  // that outgrows the buffer.
  std::snprintf(line, sizeof line, "%-5s %4s %5s %6s %6s %6s %6s %6s %7s %7s | %10s | %10s %s\n", "city", "lead", "days",
                "mae", "crps", "bias", "cov50", "cov80", "brier", "logloss", "clim crps", "best crps", "(model)");
  out += line;
  for (const auto& city : report.cities) {
    if (city.leads.empty()) {
      // Joined as a string, so a long error is not cut to the size of `line`.
      out += city.key + "  no history: " + city.error.value_or("none served") + "\n";
      continue;
    }
    for (const auto& l : city.leads) {
      std::snprintf(line, sizeof line, "%-5s %4d %5zu %6s %6s %6s %6s %6s %7s %7s | %10s | %10s %s\n", city.key.c_str(),
                    l.lead_days, l.days, fixed(l.mae, 2).c_str(), fixed(l.crps, 2).c_str(), fixed(l.bias, 2).c_str(),
                    fixed(l.coverage_50, 2).c_str(), fixed(l.coverage_80, 2).c_str(), fixed(l.brier, 4).c_str(),
                    fixed(l.log_loss, 4).c_str(), fixed(l.climatology.crps, 2).c_str(),
                    fixed(l.best_single_model.crps, 2).c_str(), l.best_model.c_str());
      out += line;
    }
  }
  const Overall& o = report.overall;
  // Two columns stay blank because `Overall` keeps no bias and no 50% coverage.
  std::snprintf(line, sizeof line, "%-5s %4s %5zu %6s %6s %6s %6s %6s %7s %7s\n", "all", "", o.days,
                fixed(o.mae, 2).c_str(), fixed(o.crps, 2).c_str(), "", "", fixed(o.coverage_80, 2).c_str(),
                fixed(o.brier, 4).c_str(), fixed(o.log_loss, 4).c_str());
  out += line;
  return out;
}

// Reads pairs of option and value. `--city` may be repeated and adds up; for the other options the
// last one given wins.
Expected<WeatherCommand, std::string> parse_weather_command(std::span<const std::string_view> args) {
  WeatherCommand c;
  std::optional<Day> from, to;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    bool valued = arg == "--from" || arg == "--to" || arg == "--city" || arg == "--config" || arg == "--json";
    if (!valued) return unexpected("unknown option " + std::string(arg));
    if (i + 1 >= args.size()) return unexpected(std::string(arg) + " needs a value");
    std::string_view value = args[++i];
    if (arg == "--from" || arg == "--to") {
      auto day = wx::parse_iso_date(value);
      if (!day) return unexpected(std::string(arg) + " takes a date YYYY-MM-DD, not `" + std::string(value) + "`");
      (arg == "--from" ? from : to) = day;
    } else if (arg == "--city") {
      c.options.cities.emplace_back(value);
    } else if (arg == "--config") {
      c.config = std::filesystem::path(value);
    } else {
      c.json = std::filesystem::path(value);
    }
  }
  if (!from || !to) return unexpected("--from and --to are required");
  if (ch::sys_days{*to} < ch::sys_days{*from}) {
    return unexpected("--to " + wx::iso_date(*to) + " is before --from " + wx::iso_date(*from));
  }
  c.options.from = *from;
  c.options.to = *to;
  // The list itself is dropped: this makes a misspelt city fail before any configuration or
  // network work, and `run_weather_command` looks the stations up again.
  if (auto known = backtest_stations(c.options); !known) return unexpected(known.error());
  return c;
}

int run_weather_command(const WeatherCommand& command, std::FILE* out, std::FILE* err) {
  auto fail = [&](const std::string& why) {
    std::fprintf(err, "moonwake-engine: backtest weather: %s\n", why.c_str());
    return 2;
  };
  auto stations = backtest_stations(command.options);
  if (!stations) return fail(stations.error());

  std::error_code ec;
  // These defaults stand when `--config` is not given and no file exists at the located place; a
  // file that exists but does not load is an error.
  SourcesConfig sources;
  auto location = locate_config(command.config, std::filesystem::current_path(ec));
  if (command.config || (location && std::filesystem::exists(location->file, ec))) {
    auto config = load_config(location->file);
    if (!config) return fail(config.error());
    sources = config->sources;
  }
  auto settings = [&](const std::string& base) {
    sw::ServiceSettings s;
    s.base_url = base;
    s.contact = sources.contact;
    s.apikey = sources.open_meteo_apikey;
    s.per_second = 5;
    s.timeout = std::chrono::seconds(60);
    return s;
  };
  auto meteo = sw::OpenMeteoClient::create(settings(sources.open_meteo_previous_runs));
  if (!meteo) return fail("sources.open_meteo_previous_runs: " + meteo.error());
  auto ncei_settings = settings(sources.ncei);
  // The copied settings carry the Open-Meteo key, which would otherwise be handed to the NCEI
  // client.
  ncei_settings.apikey.reset();
  auto ncei = sw::NceiClient::create(ncei_settings);
  if (!ncei) return fail("sources.ncei: " + ncei.error());

  // Asked of `err`, where the bar is drawn: a redirected `err` gets no bar and no carriage
  // returns, whatever `out` is connected to.
  const bool terminal = ::isatty(::fileno(err)) == 1;
  if (terminal) std::fputs("fetching the history…\r", err);
  auto histories = fetch_histories(command.options, *stations, **meteo, **ncei);
  if (!histories) return fail(histories.error());
  // These cities are only reported; the rest go on, and their failure does not change the exit
  // code.
  for (const auto& h : *histories) {
    if (h.error) std::fprintf(err, "moonwake-engine: backtest weather: %s: %s\n", std::string(h.station->key).c_str(),
                              h.error->c_str());
  }

  std::function<void(const Progress&)> bar;
  if (terminal) {
    // Redraws only when the whole percent changes, and at the last step. With 540 steps the first
    // five stay at 0 and draw nothing; the sixth gives 600 / 540 = 1. `shown` has no lock of its
    // own and relies on the calls coming one at a time.
    bar = [err, shown = std::size_t{0}](const Progress& p) mutable {
      std::size_t percent = p.total == 0 ? 100 : p.done * 100 / p.total;
      if (percent == shown && p.done != p.total) return;
      shown = percent;
      constexpr int width = 30;
      std::string filled(static_cast<std::size_t>(width * percent / 100), '#');
      filled.resize(width, ' ');
      std::fprintf(err, "\r[%s] %3zu%% %s  mae %s  crps %s ", filled.c_str(), percent, wx::iso_date(p.day).c_str(),
                   fixed(p.mae, 2).c_str(), fixed(p.crps, 2).c_str());
      std::fflush(err);
    };
  }
  WeatherReport report = run_weather_backtest(command.options, *histories, bar);
  if (terminal) std::fputs("\n", err);
  // The JSON comes first: if it cannot be written, the command fails without printing the table.
  if (command.json) {
    if (auto written = write_file(*command.json, report_json(report)); !written) return fail(written.error());
  }
  std::fputs(report_table(report).c_str(), out);
  return 0;
}

}  // namespace moonwake::engine::backtest
