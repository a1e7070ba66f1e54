/*
 * Ties up to three weather clients to periodic sources and hands their latest results out as one
 * snapshot. Each source calls back into the matching read method, which walks the configured
 * stations in order and files a city's answer under data and its failure under error, so one bad
 * city does not fail the refresh. A null client gets no source, and the other methods then skip
 * it. The destructor calls stop while the clients and options that the callbacks use still exist.
 */
#include "engine/sources/weather/feed.hpp"

#include <tuple>

namespace moonwake::engine::sources::weather {

namespace ew = engine::weather;

std::vector<NamedModel> default_models() {
  return {{"ncep_gfs_seamless", "Open-Meteo GFS"},
          {"ecmwf_ifs025", "Open-Meteo ECMWF"},
          {"dwd_icon_seamless", "Open-Meteo ICON"},
          {"cmc_gem_seamless", "Open-Meteo GEM"}};
}

std::vector<NamedModel> default_ensembles() {
  return {{"ecmwf_ifs025_ensemble", "ECMWF ENS"}, {"ncep_gefs025", "GFS ENS"}};
}

namespace {

std::vector<std::string> ids(const std::vector<NamedModel>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.id);
  return out;
}

}  // namespace

Feed::Feed(FeedOptions options, std::unique_ptr<NwsClient> nws, std::unique_ptr<OpenMeteoClient> forecast,
           std::unique_ptr<OpenMeteoClient> ensemble)
    : options_(std::move(options)), nws_(std::move(nws)), forecast_(std::move(forecast)), ensemble_(std::move(ensemble)) {
  // Pointers are kept, not copies, so the stations must outlive the feed, whether they come from
  // the table or from the caller.
  if (options_.stations.empty()) {
    for (const auto& s : ew::stations()) options_.stations.push_back(&s);
  }
  // The callback holds `this`, so the feed must stay at one address for as long as the source may
  // run it.
  if (nws_) {
    service_ = std::make_unique<PeriodicSource<PerCity<ServiceReading>>>("weather service", options_.service_every,
                                                                         [this] { return read_service(); });
  }
  if (forecast_) {
    models_ = std::make_unique<PeriodicSource<PerCity<std::vector<ModelSeries>>>>(
        "Open-Meteo", options_.models_every, [this] { return read_models(); });
  }
  if (ensemble_) {
    ensembles_ = std::make_unique<PeriodicSource<PerCity<std::vector<EnsembleSeries>>>>(
        "Open-Meteo ensemble", options_.ensembles_every, [this] { return read_ensembles(); });
  }
}

Feed::~Feed() { stop(); }

void Feed::start() {
  if (service_) service_->start();
  if (models_) models_->start();
  if (ensembles_) ensembles_->start();
}

void Feed::stop() {
  // The clients first, so that a refresh waiting out a back-off ends now.
  if (nws_) nws_->stop();
  if (forecast_) forecast_->stop();
  if (ensemble_) ensemble_->stop();
  if (service_) service_->stop();
  if (models_) models_->stop();
  if (ensembles_) ensembles_->stop();
}

void Feed::refresh() {
  if (service_) service_->refresh();
  if (models_) models_->refresh();
  if (ensembles_) ensembles_->refresh();
}

FeedSnapshot Feed::snapshot() const {
  FeedSnapshot s;
  // The data and its time come from one call, so a refresh in between cannot pair new data with an
  // old time.
  auto take = [](const auto& source, auto& into, std::optional<Time>& taken) {
    if (source) std::tie(into, taken) = source->snapshot_taken();
  };
  take(service_, s.service, s.service_taken);
  take(models_, s.models, s.models_taken);
  take(ensembles_, s.ensembles, s.ensembles_taken);
  // A service without a client does not hold readiness back, so a feed with no clients at all is
  // ready at once.
  s.ready = (!service_ || s.service) && (!models_ || s.models) && (!ensembles_ || s.ensembles);
  return s;
}

Expected<PerCity<ServiceReading>, std::string> Feed::read_service() {
  PerCity<ServiceReading> out;
  Time now = moonwake::now();
  for (const ew::Station* st : options_.stations) {
    std::string key(st->key);
    auto grid = grid_.find(key);
    // A city's grid is looked up once and kept for the life of the feed. A failed lookup is not
    // kept, so the next refresh asks again.
    if (grid == grid_.end()) {
      auto point = nws_->point(st->latitude, st->longitude);
      if (!point) {
        out.error[key] = point.error();
        continue;
      }
      grid = grid_.emplace(key, *point).first;
    }
    ServiceReading reading;
    auto forecast = nws_->gridpoint(grid->second);
    if (forecast) {
      reading.forecast = std::move(*forecast);
    } else {
      // A failed forecast does not end the city's turn: the observations are still read, so a city
      // can be in both data and error.
      out.error[key] = forecast.error();
    }
    ew::Window today = ew::climate_day(*st, ew::climate_day_of(*st, now));
    auto observed = nws_->observations(st->icao, today.start, now);
    if (observed) {
      reading.observations = std::move(*observed);
    } else {
      reading.observations_error = observed.error();
    }
    // A city with neither forecast nor observations is left out of data; its forecast error is
    // already recorded above.
    if (reading.forecast || !reading.observations.empty()) out.data[key] = std::move(reading);
  }
  return out;
}

Expected<PerCity<std::vector<ModelSeries>>, std::string> Feed::read_models() {
  PerCity<std::vector<ModelSeries>> out;
  auto models = ids(options_.models);
  for (const ew::Station* st : options_.stations) {
    // One request covers all the models, so a reply that lacks one of them fails the city as a
    // whole.
    auto got = forecast_->forecast(st->latitude, st->longitude, models, options_.days);
    if (got) {
      out.data[std::string(st->key)] = std::move(*got);
    } else {
      out.error[std::string(st->key)] = got.error();
    }
  }
  return out;
}

Expected<PerCity<std::vector<EnsembleSeries>>, std::string> Feed::read_ensembles() {
  PerCity<std::vector<EnsembleSeries>> out;
  auto models = ids(options_.ensembles);
  for (const ew::Station* st : options_.stations) {
    // The ensemble client refuses an empty model list, so clearing the ensembles option turns each
    // city here into an error.
    auto got = ensemble_->ensemble(st->latitude, st->longitude, models, options_.days);
    if (got) {
      out.data[std::string(st->key)] = std::move(*got);
    } else {
      out.error[std::string(st->key)] = got.error();
    }
  }
  return out;
}

}  // namespace moonwake::engine::sources::weather
