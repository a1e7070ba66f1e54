// Fake weather services for the scanner's tests and benchmark: every source agrees on a high
// near 44 °F for the climate day of 19 December 2026 in New York, scanned the afternoon before.
#pragma once

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/sources/weather/clients.hpp"

namespace moonwake::test::weather {

namespace sw = engine::sources::weather;
// The fixture's day: 19 December 2026 in New York, its climate day 05:00Z to 05:00Z, scanned
// the afternoon before (lead 1).
inline const Time scan_time = *parse_rfc3339("2026-12-18T20:00:00Z");
inline const Time day_start = *parse_rfc3339("2026-12-19T05:00:00Z");

// Hourly values from a day before the climate day to a day after it, peaking at `high` in the
// climate day's afternoon.
inline std::pair<std::vector<Time>, std::vector<double>> hourly(double high) {
  std::vector<Time> t;
  std::vector<double> v;
  for (int h = -24; h < 48; ++h) {
    t.push_back(day_start + std::chrono::hours(h));
    double local = std::fmod(h + 48.0, 24.0);
    v.push_back(high - 10 + 10 * std::exp(-std::pow((local - 15) / 4.0, 2)));
  }
  return {t, v};
}

struct Services {
  std::optional<std::string> service_fails, models_fail, ensembles_fail;
};

class FakeNws : public sw::NwsClient {
 public:
  explicit FakeNws(const Services& s) : s_(s) {}
  Expected<sw::GridPoint, std::string> point(double, double) override { return sw::GridPoint{"OKX", 33, 35, ""}; }
  Expected<sw::GridForecast, std::string> gridpoint(const sw::GridPoint&) override {
    if (s_.service_fails) return unexpected(*s_.service_fails);
    sw::GridForecast f;
    f.max_temperature.push_back({day_start + std::chrono::hours(7), std::chrono::hours(12), 44.0});
    auto [t, v] = hourly(43.0);
    for (std::size_t i = 0; i < t.size(); ++i) f.temperature.push_back({t[i], std::chrono::hours(1), v[i]});
    return f;
  }
  Expected<std::vector<sw::Observation>, std::string> observations(std::string_view, Time, Time) override {
    return std::vector<sw::Observation>{};
  }
  void stop() override {}

 private:
  const Services& s_;
};

class FakeMeteo : public sw::OpenMeteoClient {
 public:
  explicit FakeMeteo(const Services& s) : s_(s) {}
  Expected<std::vector<sw::ModelSeries>, std::string> forecast(double, double, std::span<const std::string> models,
                                                               int) override {
    if (s_.models_fail) return unexpected(*s_.models_fail);
    std::vector<sw::ModelSeries> out;
    for (const auto& id : models) {
      auto [t, v] = hourly(43.0);
      out.push_back({id, t, v});
    }
    return out;
  }
  Expected<std::vector<sw::EnsembleSeries>, std::string> ensemble(double, double, std::span<const std::string> models,
                                                                  int) override {
    if (s_.ensembles_fail) return unexpected(*s_.ensembles_fail);
    std::vector<sw::EnsembleSeries> out;
    for (const auto& id : models) {
      sw::EnsembleSeries e{id, {}, {}};
      for (int m = 0; m < 31; ++m) {
        auto [t, v] = hourly(43.0 + 1.5 * std::sin(m * 1.7));
        e.times = t;
        e.members.push_back(v);
      }
      out.push_back(std::move(e));
    }
    return out;
  }
  Expected<std::vector<sw::PreviousRunSeries>, std::string> previous_runs(double, double,
                                                                          std::span<const std::string>,
                                                                          std::string_view, std::string_view,
                                                                          int) override {
    return unexpected(std::string("Open-Meteo: the fake keeps no previous runs"));
  }
  void stop() override {}

 private:
  const Services& s_;
};

}  // namespace moonwake::test::weather
