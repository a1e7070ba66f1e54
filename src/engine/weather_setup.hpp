// The weather scanner as the engine runs it: its data services' clients from the [sources]
// addresses, the feed that refreshes them on its own threads and the climatology's ingestion,
// started and stopped with the engine.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "engine/bus/hub.hpp"
#include "engine/config.hpp"
#include "engine/scanners/scanner.hpp"
#include "engine/sources/weather/feed.hpp"
#include "shared/expected.hpp"
#include "store/pool.hpp"

namespace moonwake::engine {

// How often each part runs; demo mode's markets live minutes, so its clocks are quicker.
struct WeatherCadence {
  std::chrono::milliseconds scan{std::chrono::minutes(15)};
  std::chrono::milliseconds service{std::chrono::minutes(10)};
  std::chrono::milliseconds models{std::chrono::minutes(30)};
  std::chrono::milliseconds ensembles{std::chrono::minutes(60)};
  std::chrono::milliseconds ingestion{std::chrono::hours(24)};
  // The fit from history: daily, and again this soon after a pass that fitted nothing (the
  // history not in the store yet).
  std::chrono::milliseconds fit{std::chrono::hours(24)};
  std::chrono::milliseconds fit_retry{std::chrono::hours(1)};
  // Requests a second to each service: the weather service publishes no limit, and a request a
  // second is well inside what it tolerates; Open-Meteo's free tier allows 600 a minute; NCEI
  // asks for no more than a few a second.
  double nws_per_second = 1;
  double open_meteo_per_second = 2;
  double ncei_per_second = 4;
};
WeatherCadence demo_cadence();

class WeatherRig {
 public:
  virtual ~WeatherRig() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

struct WeatherParts {
  std::unique_ptr<scanners::Scanner> scanner;
  std::unique_ptr<WeatherRig> rig;  // the feed and the ingestion the scanner reads
};

Expected<WeatherParts, std::string> weather_parts(const SourcesConfig& sources, std::shared_ptr<store::Pool> db,
                                                  std::shared_ptr<bus::EventHub> events,
                                                  const WeatherCadence& cadence = {});

}  // namespace moonwake::engine
