/*
 * Gives the host what demo mode needs behind the DemoKit interface: store contents, paper exchange
 * options, weather services and scanners. SampleKit holds no state, so the caller passes the seed
 * to each method. Calls that can fail return their error as plain text, and kit() hands the object
 * out as a shared pointer to const.
 */
#include "engine/demo/kit.hpp"

#include "engine/demo/sample_history.hpp"
#include "engine/demo/sample_scanners.hpp"
#include "engine/demo/weather_demo.hpp"
#include "shared/log.hpp"
#include "store/trading_config.hpp"

namespace moonwake::engine::demo {

namespace {

class SampleKit : public DemoKit {
 public:
  Expected<Done, std::string> fill_store(store::Connection& conn, int size, std::uint64_t seed) const override {
    // A size of zero or less means no request, and the defaults of Sizes apply.
    sample::Sizes sizes = size > 0 ? sample::proportional(size) : sample::Sizes{};
    // With this off, Generator::fill leaves out its forecasts, noaa and weather_analysis steps.
    sizes.weather = false;
    auto filled = sample::Generator(seed).fill(conn, sizes);
    if (!filled) return unexpected("cannot fill the demo store: " + filled.error().message);
    // Limits for a $1,000 paper account that let the demo go on trading for a while.
    TradingConfig config = store::default_config();
    config.max_daily_exposure = 500;
    config.daily_stop_loss = 250;
    // fill has already committed by now, so an error from here on leaves the sample rows in the
    // store.
    if (auto set = store::write_trading_config(conn, config); !set) {
      return unexpected("cannot fill the demo store: " + set.error().message);
    }
    if (auto set = store::write_limits(conn, {.max_event_exposure = 100}); !set) {
      return unexpected("cannot fill the demo store: " + set.error().message);
    }
    log::get("moonwake::engine::demo")->info("filled the store with demo data (seed {}, {} trades)", seed, sizes.trades);
    return Done{};
  }

  paper::LocalOptions exchange_options(std::uint64_t seed, exchange::VerifyingKey key) const override {
    return demo::exchange_options(seed, std::move(key));
  }

  Expected<DataServices, std::string> data_services(std::uint64_t seed) const override {
    auto services = start_weather_services(demo_weather(seed));
    if (!services) return unexpected(services.error());
    DataServices out;
    const WeatherBaseUrls& urls = (*services)->base_urls();
    out.sources.nws = urls.nws;
    out.sources.open_meteo = urls.open_meteo;
    out.sources.open_meteo_ensemble = urls.open_meteo_ensemble;
    out.sources.open_meteo_previous_runs = urls.open_meteo_previous_runs;
    out.sources.ncei = urls.ncei;
    out.sources.contact = "demo@moonwake.invalid";
    // The result takes over ownership of the started services, so they outlive this function.
    out.running = std::shared_ptr<WeatherServices>(std::move(*services));
    return out;
  }

  std::vector<std::unique_ptr<scanners::Scanner>> scanners(std::shared_ptr<const paper::PaperExchange> world,
                                                           std::uint64_t seed) const override {
    // The lambda holds its own shared pointer, so the exchange lives as long as the callback does.
    return sample_scanners([world](const std::string& ticker) { return world->hidden_probability(ticker); }, seed);
  }
};

}  // namespace

std::shared_ptr<const DemoKit> kit() { return std::make_shared<const SampleKit>(); }

}  // namespace moonwake::engine::demo
