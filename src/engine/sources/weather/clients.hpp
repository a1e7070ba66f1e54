// Clients of the weather data services, each over net/ with its own connection, budget,
// time-outs, back-off and cache, behind the base address the [sources] table gives. Every
// failure is one line naming the service and what went wrong (an RFC 7807 body's title and
// detail, Open-Meteo's reason, or the transport's error).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sources/weather/readings.hpp"
#include "net/pacing.hpp"
#include "shared/expected.hpp"

namespace moonwake::engine::sources::weather {

struct ServiceSettings {
  std::string base_url;     // https://api.weather.gov, or http:// to a loopback stand-in
  std::string contact;      // named in the User-Agent: Moonwake/<version> (<contact>)
  std::optional<std::string> apikey;  // Open-Meteo's, sent as `apikey` when set
  std::chrono::milliseconds timeout{15'000};
  double per_second = 1;    // the service's request budget
  net::RetryPolicy retry;
  // How waits are spent (tests record them); unset: real waits that stop() cuts short.
  std::function<void(std::chrono::nanoseconds)> sleep;
};

// The User-Agent every weather client sends.
std::string user_agent(std::string_view contact);

class NwsClient {
 public:
  static Expected<std::unique_ptr<NwsClient>, std::string> create(ServiceSettings settings);
  virtual ~NwsClient() = default;
  // GET /points/{lat},{lon} (4 decimals at most).
  virtual Expected<GridPoint, std::string> point(double latitude, double longitude) = 0;
  // GET /gridpoints/{office}/{x},{y}: its maxTemperature and temperature layers, in °F.
  virtual Expected<GridForecast, std::string> gridpoint(const GridPoint& grid) = 0;
  // GET /stations/{id}/observations?start&end: every observation with a temperature, oldest first.
  virtual Expected<std::vector<Observation>, std::string> observations(std::string_view station, Time start,
                                                                       Time end) = 0;
  virtual void stop() = 0;
};

class OpenMeteoClient {
 public:
  // `base_url` is the forecast API's (…/v1) for forecast(), the ensemble API's for ensemble().
  static Expected<std::unique_ptr<OpenMeteoClient>, std::string> create(ServiceSettings settings);
  virtual ~OpenMeteoClient() = default;
  // GET /forecast: hourly temperature_2m of each model, °F, UTC times, `days` days from today.
  virtual Expected<std::vector<ModelSeries>, std::string> forecast(double latitude, double longitude,
                                                                   std::span<const std::string> models,
                                                                   int days) = 0;
  // GET /ensemble: every member of each model.
  virtual Expected<std::vector<EnsembleSeries>, std::string> ensemble(double latitude, double longitude,
                                                                      std::span<const std::string> models,
                                                                      int days) = 0;
  // GET /forecast of the Previous Runs API (its own base address): what each model's runs of one
  // to `leads` days before forecast for every hour of `first` to `last` (YYYY-MM-DD, UTC days,
  // both included), by model and then lead.
  virtual Expected<std::vector<PreviousRunSeries>, std::string> previous_runs(double latitude, double longitude,
                                                                              std::span<const std::string> models,
                                                                              std::string_view first,
                                                                              std::string_view last,
                                                                              int leads = 3) = 0;
  virtual void stop() = 0;
};

class NceiClient {
 public:
  static Expected<std::unique_ptr<NceiClient>, std::string> create(ServiceSettings settings);
  virtual ~NceiClient() = default;
  // daily-summaries of one station, TMAX and TMIN in °F, from `first` to `last` (YYYY-MM-DD,
  // both included), by date; a day without either value is left out.
  virtual Expected<std::vector<DailyRecord>, std::string> daily(std::string_view station, std::string_view first,
                                                                std::string_view last) = 0;
  virtual void stop() = 0;
};

}  // namespace moonwake::engine::sources::weather
