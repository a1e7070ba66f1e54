// The weather model on history: the cases of a climate day take only the hours of that day and
// only the TMAX known before the forecast; the back-test's forecast of a day does not move when
// anything from that day on is changed; the same history gives the same report.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/backtest/weather.hpp"
#include "engine/demo/weather_world.hpp"
#include "engine/scanners/weather/history.hpp"
#include "engine/sources/weather/climatology.hpp"
#include "shared/json.hpp"

namespace moonwake::engine::weather {
namespace {

using namespace std::chrono;
namespace sw = sources::weather;

Day day_at(int y, unsigned m, unsigned d) { return Day{year{y}, month{m}, std::chrono::day{d}}; }
Day plus(Day d, int n) { return Day{sys_days{d} + days(n)}; }

const Station& nyc() { return *station_by_key("nyc"); }

const std::vector<sw::NamedModel> two_models = {{"ncep_gfs_seamless", "Open-Meteo GFS"},
                                                {"ecmwf_ifs025", "Open-Meteo ECMWF"}};

// Hourly values of one model and lead from `first` for `days` days: `value(t)`.
template <class F>
sw::PreviousRunSeries hourly(std::string model, int lead, Day first, int days, F value) {
  sw::PreviousRunSeries s{std::move(model), lead, {}, {}};
  for (Time t = Time{sys_days{first}}; t < Time{sys_days{first} + std::chrono::days(days)}; t += hours(1)) {
    s.times.push_back(t);
    s.temperature_f.push_back(value(t));
  }
  return s;
}

TEST(WeatherHistory, AModelsMaximumIsOverTheClimateDaysHoursOnly) {
  const Day d = day_at(2026, 7, 10);
  const Window w = climate_day(nyc(), d);  // 05:00Z to 05:00Z
  auto values = [&](Time t) {
    if (t == w.start - hours(1)) return 99.0;  // the day before's last hour
    if (t == w.end) return 98.0;               // the day after's first hour
    if (t == w.start + hours(20)) return 88.5;
    return 70.0;
  };
  std::vector<sw::PreviousRunSeries> runs = {hourly("ncep_gfs_seamless", 1, plus(d, -1), 3, values),
                                             hourly("ncep_gfs_seamless", 2, plus(d, -1), 3,
                                                    [](Time) { return std::nan(""); })};
  StationHistory h(nyc(), runs, {}, two_models);
  EXPECT_EQ(h.model_max(0, d, 1), 88.5);
  EXPECT_EQ(h.model_max(0, d, 2), std::nullopt);  // every hour null
  EXPECT_EQ(h.model_max(1, d, 1), std::nullopt);  // no series of that model
  HistoryCase c = h.case_of(d, 1);
  ASSERT_EQ(c.inputs.size(), 1u);
  EXPECT_EQ(c.inputs[0].name, "Open-Meteo GFS");
  EXPECT_EQ(c.inputs[0].kind, InputKind::ModelMax);
  EXPECT_FALSE(c.truth);
}

TEST(WeatherHistory, TheClimatologyTakesOnlyDaysKnownWhenTheForecastIsMade) {
  const Day d = day_at(2026, 7, 10);
  // Last year's window around the day, and this year's days up to the day itself.
  std::vector<sw::DailyRecord> daily;
  auto add = [&](Day day, double tmax) { daily.push_back({iso_date(day), tmax, std::nullopt}); };
  add(day_at(2025, 7, 3), 80);   // 7 days before the calendar day: inside
  add(day_at(2025, 7, 17), 84);  // 7 after: inside
  add(day_at(2025, 7, 18), 200); // 8 after: outside
  add(day_at(2026, 7, 7), 90);   // known at lead 2 (forecast on 07-08)
  add(plus(d, -2), 150);         // the day the lead-2 forecast is made: not yet known
  add(plus(d, -1), 150);
  add(d, 150);
  add(plus(d, 1), 150);
  StationHistory h(nyc(), {}, daily, two_models);

  HistoryCase c = h.case_of(d, 2);
  ASSERT_TRUE(c.climatology);
  EXPECT_EQ(c.climatology->sample_count, 3);
  EXPECT_DOUBLE_EQ(c.climatology->avg_high, (80 + 84 + 90) / 3.0);
  double sd = std::sqrt(((80 - 84.6666666666666714) * (80 - 84.6666666666666714) +
                         (84 - 84.6666666666666714) * (84 - 84.6666666666666714) +
                         (90 - 84.6666666666666714) * (90 - 84.6666666666666714)) /
                        2);
  EXPECT_NEAR(c.climatology->std_high, sd, 1e-12);
  EXPECT_EQ(c.truth, 150);
  ASSERT_FALSE(c.inputs.empty());
  EXPECT_EQ(c.inputs.back().name, "NOAA-Historical");
  EXPECT_EQ(c.inputs.back().kind, InputKind::Climatology);
  // At lead 1 the 07-08 high is known too.
  EXPECT_EQ(h.case_of(d, 1).climatology->sample_count, 4);
}

TEST(WeatherHistory, TheTrainingWindowEndsBeforeTheForecastIsMade) {
  const Day d = day_at(2026, 7, 10);
  struct Case {
    int lead, window;
    Day first, end;
  };
  const Case cases[] = {{1, 60, plus(d, -61), plus(d, -1)}, {3, 60, plus(d, -63), plus(d, -3)}, {2, 5, plus(d, -7), plus(d, -2)}};
  for (const auto& c : cases) {
    auto [first, end] = StationHistory::training_window(d, c.lead, c.window);
    EXPECT_EQ(first, c.first) << c.lead;
    EXPECT_EQ(end, c.end) << c.lead;
  }
  // Only days with a truth and a model's maximum train.
  std::vector<sw::PreviousRunSeries> runs = {hourly("ecmwf_ifs025", 2, plus(d, -30), 40, [](Time) { return 60.0; })};
  std::vector<sw::DailyRecord> daily;
  for (int k = -20; k <= 5; ++k) {
    if (k != -4) daily.push_back({iso_date(plus(d, k)), 61.0 + k, std::nullopt});
  }
  StationHistory h(nyc(), runs, daily, two_models);
  auto training = h.training_cases(d, 2, 5);
  ASSERT_EQ(training.size(), 4u);  // 07-03 … 07-07 without 07-06
  EXPECT_EQ(training.front().truth, 61.0 - 7);
  EXPECT_EQ(training.back().truth, 61.0 - 3);
  EXPECT_FALSE(training.front().ensemble);
  EXPECT_EQ(training.front().lead_days, 2);
  EXPECT_EQ(history_parameters().spread_from, SpreadFrom::Inputs);
}

// A city's history from the simulated weather, as the stand-ins would serve it: the runs reach a
// UTC day past `last`, where the climate days of the west end.
backtest::CityHistory simulated(const demo::WeatherWorld& world, const Station& s, Day first, Day last) {
  backtest::CityHistory city;
  city.station = &s;
  const demo::Source sources[] = {demo::Source::Gfs, demo::Source::Ecmwf, demo::Source::Icon, demo::Source::Gem};
  const auto models = sw::default_models();
  for (std::size_t m = 0; m < models.size(); ++m) {
    for (int lead = 1; lead <= 3; ++lead) {
      city.runs.push_back(hourly(models[m].id, lead, first, static_cast<int>((sys_days{last} - sys_days{first}).count()) + 2,
                                 [&](Time t) {
                                   Time run = demo::WeatherWorld::run_of(sources[m], t - hours(24 * lead));
                                   return std::round(world.forecast_temperature(sources[m], s, t, run) * 10) / 10;
                                 }));
    }
  }
  for (Day d = day_at(1995, 1, 1); sys_days{d} <= sys_days{last}; d = plus(d, 1)) {
    if (auto h = world.history(s, d); h && h->tmax_f) city.daily.push_back({iso_date(d), *h->tmax_f, std::nullopt});
  }
  return city;
}

backtest::WeatherBacktestOptions options(Day from, Day to) {
  backtest::WeatherBacktestOptions o;
  o.from = from;
  o.to = to;
  o.window_days = 30;
  return o;
}

TEST(WeatherBacktest, ADaysForecastIgnoresEverythingFromTheDayItIsMadeOn) {
  demo::WeatherWorld world(11);
  const Day d = day_at(2025, 5, 20);
  auto opts = options(d, d);
  backtest::CityHistory city = simulated(world, nyc(), plus(d, -40), plus(d, 10));
  const std::string before = backtest::report_json(backtest::run_weather_backtest(opts, {&city, 1}));

  // Tomorrow's truth and the highs of the days each lead's forecast is made on or after, and
  // every previous-run value after the day's climate day.
  backtest::CityHistory planted = city;
  for (auto& r : planted.daily) {
    auto day = parse_iso_date(r.date);
    if (sys_days{*day} >= sys_days{plus(d, -1)} && *day != d) r.tmax_f = 140;
  }
  const Time after = climate_day(nyc(), d).end;
  for (auto& series : planted.runs) {
    for (std::size_t i = 0; i < series.times.size(); ++i) {
      if (series.times[i] >= after) series.temperature_f[i] = -40;
    }
  }
  const std::string planted_report = backtest::report_json(backtest::run_weather_backtest(opts, {&planted, 1}));
  EXPECT_EQ(planted_report, before);

  // The same change to a day the lead-3 window holds does move the forecast: the check can fail.
  backtest::CityHistory known = city;
  for (auto& r : known.daily) {
    if (r.date == iso_date(plus(d, -4))) r.tmax_f = 140;
  }
  EXPECT_NE(backtest::report_json(backtest::run_weather_backtest(opts, {&known, 1})), before);
}

TEST(WeatherBacktest, TheSameHistoryGivesTheSameReportInTheFixedShape) {
  demo::WeatherWorld world(5);
  const Day from = day_at(2025, 3, 1), to = day_at(2025, 3, 20);
  std::vector<backtest::CityHistory> cities = {simulated(world, nyc(), plus(from, -40), to),
                                               simulated(world, *station_by_key("den"), plus(from, -40), to)};
  backtest::CityHistory missing;
  missing.station = station_by_key("mia");
  missing.error = "NCEI: 503 (after 6 attempts)";
  cities.push_back(missing);
  auto opts = options(from, to);
  backtest::WeatherReport first = backtest::run_weather_backtest(opts, cities);
  const std::string text = backtest::report_json(first);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(backtest::report_json(backtest::run_weather_backtest(opts, cities)), text);

  auto doc = json::parse(text);
  ASSERT_TRUE(doc) << doc.error();
  auto keys = [](const json::Value& v) {
    std::vector<std::string> out;
    for (const auto& [k, _] : v.members) out.push_back(k);
    return out;
  };
  EXPECT_EQ(keys(*doc), (std::vector<std::string>{"from", "to", "cities", "overall"}));
  const json::Value& cities_json = *doc->find("cities");
  ASSERT_EQ(cities_json.items.size(), 3u);
  const json::Value& city = cities_json.items[0];
  EXPECT_EQ(keys(city), (std::vector<std::string>{"key", "series", "station", "leads"}));
  EXPECT_EQ(city.find("station")->string, "USW00094728");
  ASSERT_EQ(city.find("leads")->items.size(), 3u);
  const json::Value& lead = city.find("leads")->items[0];
  EXPECT_EQ(keys(lead), (std::vector<std::string>{"lead_days", "days", "mae", "crps", "bias", "coverage_50",
                                                  "coverage_80", "pit", "brier", "log_loss", "baselines"}));
  EXPECT_EQ(keys(*lead.find("baselines")), (std::vector<std::string>{"climatology", "best_single_model"}));
  EXPECT_EQ(keys(*lead.find("baselines")->find("climatology")), (std::vector<std::string>{"mae", "crps", "brier"}));
  EXPECT_EQ(lead.find("pit")->items.size(), 10u);
  EXPECT_TRUE(cities_json.items[2].find("leads")->items.empty());
  EXPECT_EQ(keys(*doc->find("overall")),
            (std::vector<std::string>{"days", "mae", "crps", "coverage_80", "brier", "log_loss"}));

  // Every day of both cities at every lead is scored, and the scores are of a sane size: the
  // simulated runs err by 2–3 °F, the climatology by far more.
  EXPECT_EQ(first.overall.days, 2u * 3u * 20u);
  for (const auto& c : {first.cities[0], first.cities[1]}) {
    for (const auto& l : c.leads) {
      EXPECT_EQ(l.days, 20u);
      EXPECT_GT(l.mae, 0.5);
      EXPECT_LT(l.mae, 5.0);
      EXPECT_LT(l.crps, l.climatology.crps) << c.key << " " << l.lead_days;
      EXPECT_TRUE(std::isfinite(l.best_single_model.crps));
      EXPECT_GE(l.brier, 0);
      EXPECT_LE(l.brier, 1);
    }
  }
}

TEST(WeatherBacktest, CommandLine) {
  using Args = std::vector<std::string_view>;
  auto ok = backtest::parse_weather_command(Args{"--from", "2025-01-01", "--to", "2025-01-31", "--city", "nyc",
                                                 "--city", "chi", "--json", "out.json", "--config", "c.toml"});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->options.from, day_at(2025, 1, 1));
  EXPECT_EQ(ok->options.cities, (std::vector<std::string>{"nyc", "chi"}));
  EXPECT_EQ(ok->json, std::filesystem::path("out.json"));
  struct Case {
    Args args;
    std::string_view says;
  };
  const Case cases[] = {
      {{"--from", "2025-01-01"}, "--from and --to are required"},
      {{"--from", "2025-02-30", "--to", "2025-03-01"}, "--from takes a date YYYY-MM-DD, not `2025-02-30`"},
      {{"--from", "2025-03-02", "--to", "2025-03-01"}, "--to 2025-03-01 is before --from 2025-03-02"},
      {{"--from", "2025-03-01", "--to", "2025-03-01", "--city", "xyz"}, "no city `xyz`"},
      {{"--from", "2025-03-01", "--to"}, "--to needs a value"},
      {{"--days", "3"}, "unknown option --days"},
  };
  for (const auto& c : cases) {
    auto got = backtest::parse_weather_command(c.args);
    ASSERT_FALSE(got) << c.says;
    EXPECT_NE(got.error().find(c.says), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace moonwake::engine::weather
