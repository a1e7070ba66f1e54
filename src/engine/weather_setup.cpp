/*
 * Builds the weather scanner and the background parts that supply it, without starting any of
 * them. Each service client is created from its configured address and a request rate, and the
 * first that cannot be created ends the setup with an error naming its config entry. The feed is
 * shared between scanner and rig, while the fitter hands its parameter sets straight to the
 * scanner through a plain pointer. That pointer makes the order of teardown matter: the rig has to
 * be stopped before the scanner is destroyed.
 */
#include "engine/weather_setup.hpp"

#include "engine/scanners/weather/fitter.hpp"
#include "engine/scanners/weather/scanner.hpp"
#include "engine/sources/weather/climatology.hpp"
#include "engine/sources/weather/clients.hpp"

namespace moonwake::engine {

namespace sw = sources::weather;

// Ingestion and the regular fit keep their daily defaults; only the fit's retry is shortened, so a
// first fit that found no history is tried again after 15 seconds.
WeatherCadence demo_cadence() {
  WeatherCadence c;
  c.scan = std::chrono::seconds(30);
  c.service = std::chrono::seconds(30);
  c.models = std::chrono::seconds(60);
  c.ensembles = std::chrono::seconds(90);
  c.fit_retry = std::chrono::seconds(15);
  // The stand-ins on this machine take whatever the engine asks.
  c.nws_per_second = c.open_meteo_per_second = c.ncei_per_second = 100;
  return c;
}

namespace {

class Rig : public WeatherRig {
 public:
  Rig(std::shared_ptr<sw::Feed> feed, std::unique_ptr<sw::ClimatologyIngestion> ingestion,
      std::unique_ptr<weather::Fitter> fitter)
      : feed_(std::move(feed)), ingestion_(std::move(ingestion)), fitter_(std::move(fitter)) {}
  // Stopping here covers a rig dropped without an explicit stop. After an explicit one, each
  // part's stop runs a second time.
  ~Rig() override { stop(); }
  void start() override {
    ingestion_->start();
    feed_->start();
    fitter_->start();
  }
  // The fitter goes first, as it is the part that calls into the scanner.
  void stop() override {
    fitter_->stop();
    ingestion_->stop();
    feed_->stop();
  }

 private:
  // Shared with the scanner, so the feed object can outlive the rig, though stopped.
  std::shared_ptr<sw::Feed> feed_;
  std::unique_ptr<sw::ClimatologyIngestion> ingestion_;
  std::unique_ptr<weather::Fitter> fitter_;
};

}  // namespace

Expected<WeatherParts, std::string> weather_parts(const SourcesConfig& sources, std::shared_ptr<store::Pool> db,
                                                  std::shared_ptr<bus::EventHub> events, const WeatherCadence& cadence) {
  auto settings = [&](const std::string& base, double per_second) {
    sw::ServiceSettings s;
    s.base_url = base;
    s.contact = sources.contact;
    s.per_second = per_second;
    return s;
  };
  auto nws = sw::NwsClient::create(settings(sources.nws, cadence.nws_per_second));
  if (!nws) return unexpected("sources.nws: " + nws.error());
  auto forecast_settings = settings(sources.open_meteo, cadence.open_meteo_per_second);
  forecast_settings.apikey = sources.open_meteo_apikey;
  auto forecast = sw::OpenMeteoClient::create(forecast_settings);
  if (!forecast) return unexpected("sources.open_meteo: " + forecast.error());
  // Each of the three Open-Meteo clients is handed the full rate, not a share of it: at the
  // default of 2 that adds up to 6 a second, or 360 a minute.
  auto ensemble_settings = settings(sources.open_meteo_ensemble, cadence.open_meteo_per_second);
  ensemble_settings.apikey = sources.open_meteo_apikey;
  auto ensemble = sw::OpenMeteoClient::create(ensemble_settings);
  if (!ensemble) return unexpected("sources.open_meteo_ensemble: " + ensemble.error());
  auto ncei = sw::NceiClient::create(settings(sources.ncei, cadence.ncei_per_second));
  if (!ncei) return unexpected("sources.ncei: " + ncei.error());
  sw::IngestionOptions history;
  history.period = cadence.ingestion;
  auto ingestion = std::make_unique<sw::ClimatologyIngestion>(db, std::shared_ptr<sw::NceiClient>(std::move(*ncei)),
                                                              sw::scanner_stations(), history);

  sw::FeedOptions options;
  options.service_every = cadence.service;
  options.models_every = cadence.models;
  options.ensembles_every = cadence.ensembles;
  auto feed = std::make_shared<sw::Feed>(std::move(options), std::move(*nws), std::move(*forecast), std::move(*ensemble));
  auto previous_settings = settings(sources.open_meteo_previous_runs, cadence.open_meteo_per_second);
  previous_settings.apikey = sources.open_meteo_apikey;
  // Failing this late needs no cleanup, because nothing has been started and the parts built so
  // far are released by their owners.
  auto previous_runs = sw::OpenMeteoClient::create(previous_settings);
  if (!previous_runs) return unexpected("sources.open_meteo_previous_runs: " + previous_runs.error());

  weather::ScannerOptions scan;
  scan.every = cadence.scan;
  auto scanner = std::make_unique<weather::WeatherScanner>(db, events, feed, scan);
  // The rig stops before the scanner goes (the host stops the loop, then the rig, and drops the
  // rig first), so the fit never reaches a scanner that is gone.
  weather::WeatherScanner* fitted_into = scanner.get();
  weather::FitterOptions fitting;
  fitting.period = cadence.fit;
  fitting.retry = cadence.fit_retry;
  auto fitter = std::make_unique<weather::Fitter>(
      db, std::move(*previous_runs),
      [fitted_into](std::shared_ptr<const weather::ParameterSet> p) { fitted_into->parameters(std::move(p)); },
      fitting);
  WeatherParts parts;
  // Moving the owner does not move the scanner itself, so the pointer held by the fitter's
  // callback stays valid.
  parts.scanner = std::move(scanner);
  // The rig is declared after the scanner in WeatherParts, so dropping the whole struct also
  // destroys the rig, and thereby stops it, first.
  parts.rig = std::make_unique<Rig>(feed, std::move(ingestion), std::move(fitter));
  return parts;
}

}  // namespace moonwake::engine
