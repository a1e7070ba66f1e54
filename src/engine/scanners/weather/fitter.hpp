// The weather model fitted from history in the background: for each station and lead of one to
// three days, the parameters of minimum CRPS over a window of past days whose high is known —
// what the models' earlier runs forecast of them (Open-Meteo's Previous Runs API) against the
// station's daily history in the store. It runs at start when the kept fit is older than a day
// (or there is none), then daily, on its own thread; the fit is kept in the store and handed to
// the scanner, which runs on it from its next scan.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/scanners/weather/model.hpp"
#include "engine/sources/weather/clients.hpp"
#include "engine/sources/weather/feed.hpp"
#include "shared/expected.hpp"
#include "store/pool.hpp"

namespace moonwake::engine::weather {

struct FitterOptions {
  int window_days = 60;
  std::chrono::milliseconds period{std::chrono::hours(24)};
  // How soon after a pass that fitted nothing (no history in the store yet, a service down).
  std::chrono::milliseconds retry{std::chrono::hours(1)};
  std::vector<const Station*> stations;  // default: the whole table
  std::vector<sources::weather::NamedModel> models = sources::weather::default_models();
  std::function<Time()> clock;  // unset: the system clock
};

class Fitter {
 public:
  using Publish = std::function<void(std::shared_ptr<const ParameterSet>)>;
  Fitter(std::shared_ptr<store::Pool> db, std::unique_ptr<sources::weather::OpenMeteoClient> previous_runs,
         Publish publish, FitterOptions options = {});
  ~Fitter();

  void start();
  void stop();

  // The fit the store keeps, if any.
  std::shared_ptr<const ParameterSet> kept() const;
  // One pass on the caller's thread: fits every station and lead it has the history for, keeps
  // and publishes the result. Fails when it fitted nothing, saying why.
  Expected<std::shared_ptr<const ParameterSet>, std::string> run_once();

 private:
  Time clock() const;
  void run();

  std::shared_ptr<store::Pool> db_;
  std::unique_ptr<sources::weather::OpenMeteoClient> previous_runs_;
  Publish publish_;
  FitterOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace moonwake::engine::weather
