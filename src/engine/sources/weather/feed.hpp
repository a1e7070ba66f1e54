// The weather scanner's data: each service refreshed on its own thread and schedule, city by
// city, into a snapshot the scan reads without waiting. A city whose request fails has that
// service's error, and none of its data, until the next refresh; the other cities go on.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/scanners/weather/stations.hpp"
#include "engine/sources/source.hpp"
#include "engine/sources/weather/clients.hpp"

namespace moonwake::engine::sources::weather {

template <class T>
struct PerCity {
  std::map<std::string, T> data;             // by city key
  std::map<std::string, std::string> error;  // by city key: what failed at the last refresh
};

struct ServiceReading {
  std::optional<GridForecast> forecast;
  std::vector<Observation> observations;  // since the start of the current climate day
  std::optional<std::string> observations_error;
};

// The models asked for, with the names the analysis shows them by.
struct NamedModel {
  std::string id;    // the service's model id
  std::string name;  // "Open-Meteo GFS"
};
std::vector<NamedModel> default_models();
std::vector<NamedModel> default_ensembles();

struct FeedOptions {
  std::vector<const engine::weather::Station*> stations;  // default: the whole table
  std::vector<NamedModel> models = default_models();
  std::vector<NamedModel> ensembles = default_ensembles();
  int days = 4;  // today and the next three
  std::chrono::milliseconds service_every{std::chrono::minutes(10)};
  std::chrono::milliseconds models_every{std::chrono::minutes(30)};
  std::chrono::milliseconds ensembles_every{std::chrono::minutes(60)};
};

struct FeedSnapshot {
  std::shared_ptr<const PerCity<ServiceReading>> service;
  std::shared_ptr<const PerCity<std::vector<ModelSeries>>> models;
  std::shared_ptr<const PerCity<std::vector<EnsembleSeries>>> ensembles;
  // When each was taken: the issue time of what it says, as the archive keeps it.
  std::optional<Time> service_taken;
  std::optional<Time> models_taken;
  std::optional<Time> ensembles_taken;
  // Every service has been read once: before that, a scan would show a forecast of whichever
  // answered first.
  bool ready = false;
};

class Feed {
 public:
  Feed(FeedOptions options, std::unique_ptr<NwsClient> nws, std::unique_ptr<OpenMeteoClient> forecast,
       std::unique_ptr<OpenMeteoClient> ensemble);
  ~Feed();

  void start();
  void stop();
  // One refresh of every service on the caller's thread (tests, benchmarks).
  void refresh();

  FeedSnapshot snapshot() const;
  const FeedOptions& options() const { return options_; }

 private:
  Expected<PerCity<ServiceReading>, std::string> read_service();
  Expected<PerCity<std::vector<ModelSeries>>, std::string> read_models();
  Expected<PerCity<std::vector<EnsembleSeries>>, std::string> read_ensembles();

  FeedOptions options_;
  std::unique_ptr<NwsClient> nws_;
  std::unique_ptr<OpenMeteoClient> forecast_;
  std::unique_ptr<OpenMeteoClient> ensemble_;
  std::map<std::string, GridPoint> grid_;  // by city key: the service's grid, asked once
  std::unique_ptr<PeriodicSource<PerCity<ServiceReading>>> service_;
  std::unique_ptr<PeriodicSource<PerCity<std::vector<ModelSeries>>>> models_;
  std::unique_ptr<PeriodicSource<PerCity<std::vector<EnsembleSeries>>>> ensembles_;
};

}  // namespace moonwake::engine::sources::weather
