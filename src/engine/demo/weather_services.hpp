// Demo mode's stand-ins for the weather data services, on loopback, serving the simulated
// weather in the services' own shapes so that the engine's real clients read them unchanged:
//  - the weather service: /points/{lat},{lon}, /gridpoints/{office}/{x},{y} (and its /stations),
//    /stations/{id}/observations — GeoJSON, RFC 7807 problems, 403 without a User-Agent, 400 for
//    a query parameter it does not know, Cache-Control and Last-Modified;
//  - Open-Meteo's forecast (…/forecast-api/v1/forecast), ensemble (…/ensemble-api/v1/ensemble) and
//    Previous Runs (…/previous-runs-api/v1/forecast) APIs on one port under three prefixes, so a
//    client that mixes its bases up is found out; the previous runs of any past range are the
//    simulated runs of one to seven days before each hour, whose errors the NCEI history shows;
//  - NCEI's Access Data Service (…/access/services/data/v1): daily-summaries as a JSON array of
//    string values, right-aligned as the service pads them, missing days absent.
// Everything is served from the injected clock: hours before now are what was observed, hours
// after it the latest run's forecast.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/demo/weather_world.hpp"
#include "net/server.hpp"
#include "shared/expected.hpp"

namespace moonwake::engine::demo {

struct WeatherBaseUrls {
  std::string nws;                 // http://127.0.0.1:P
  std::string open_meteo;          // http://127.0.0.1:Q/forecast-api/v1
  std::string open_meteo_ensemble; // http://127.0.0.1:Q/ensemble-api/v1
  std::string open_meteo_previous_runs;  // http://127.0.0.1:Q/previous-runs-api/v1
  std::string ncei;                // http://127.0.0.1:R/access/services/data/v1
};

class WeatherServices {
 public:
  using NowFunction = std::function<Time()>;
  static Expected<std::unique_ptr<WeatherServices>, std::string> start(std::shared_ptr<const WeatherWorld> world,
                                                                        NowFunction now);
  ~WeatherServices();
  WeatherServices(const WeatherServices&) = delete;
  WeatherServices& operator=(const WeatherServices&) = delete;

  const WeatherBaseUrls& base_urls() const { return urls_; }
  void stop();

 private:
  WeatherServices() = default;
  WeatherBaseUrls urls_;
  std::unique_ptr<net::Server> nws_;
  std::unique_ptr<net::Server> open_meteo_;
  std::unique_ptr<net::Server> ncei_;
};

// The routes of each stand-in, for tests that call them without sockets. `base` is the address
// the weather service's links name.
net::Router nws_routes(std::shared_ptr<const WeatherWorld> world, WeatherServices::NowFunction now,
                       std::shared_ptr<const std::string> base);
net::Router open_meteo_routes(std::shared_ptr<const WeatherWorld> world, WeatherServices::NowFunction now);
net::Router ncei_routes(std::shared_ptr<const WeatherWorld> world, WeatherServices::NowFunction now);

}  // namespace moonwake::engine::demo
