/*
 * Fits the weather model's parameters for each station and lead, on a background thread or on the
 * caller's. run first publishes the fit kept in the store, then sleeps and calls run_once in turn
 * until stop is called. run_once joins forecasts from earlier runs with the station's stored daily
 * records, fits, saves the results in one transaction and publishes them. The mutex guards
 * running_ alone, and publish_ is called without it held.
 */
#include "engine/scanners/weather/fitter.hpp"

#include <algorithm>

#include "engine/scanners/weather/fitting.hpp"
#include "engine/scanners/weather/history.hpp"
#include "engine/scanners/weather/parameters_text.hpp"
#include "shared/log.hpp"
#include "store/query.hpp"

namespace moonwake::engine::weather {

namespace sw = sources::weather;

namespace {

auto logger() {
  static auto l = log::get("moonwake::engine::weather");
  return l;
}

// Sets the leads fitted, the leads asked of the client and part of how far back the request
// reaches, so these change together.
constexpr int fitted_leads = 3;

}  // namespace

Fitter::Fitter(std::shared_ptr<store::Pool> db, std::unique_ptr<sw::OpenMeteoClient> previous_runs, Publish publish,
               FitterOptions options)
    : db_(std::move(db)), previous_runs_(std::move(previous_runs)), publish_(std::move(publish)), options_(std::move(options)) {
  if (options_.stations.empty()) {
    // Only pointers are kept, so the stations must outlive the fitter.
    for (const auto& s : stations()) options_.stations.push_back(&s);
  }
}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined first.
Fitter::~Fitter() { stop(); }

Time Fitter::clock() const { return options_.clock ? options_.clock() : now(); }

// A failed query, an empty table and a table where no row parses all give null, which run takes as
// having no fit and so fits at once.
std::shared_ptr<const ParameterSet> Fitter::kept() const {
  auto rows = store::query<std::tuple<std::string, int, std::string, std::string, int, std::int64_t>>(
      *db_->acquire(),
      "SELECT city_key, lead_days, parameters, fitted_at, window_days, days FROM moonwake_weather_parameters "
      "ORDER BY city_key, lead_days",
      {}, [](const store::Row& r) {
        return std::tuple{r.text(0), r.int32(1), r.text(2), r.text(3), r.int32(4), r.int64(5)};
      });
  if (!rows || rows->empty()) return nullptr;
  auto set = std::make_shared<ParameterSet>(ParameterSet{default_parameters(), {}, std::nullopt, 0, 0});
  for (const auto& [key, lead, text, at, window, days] : *rows) {
    auto p = parse_parameters(text);
    if (!p) {
      logger()->warn("the kept weather fit of {} at lead {} does not read: {}", key, lead, p.error());
      continue;
    }
    set->fitted[{key, lead}] = *p;
    // This compares text, which matches time order because run_once writes the stamps in one
    // format at whole seconds.
    if (!set->fitted_at || at > *set->fitted_at) set->fitted_at = at;
    set->window_days = window;
    set->days = std::max<std::size_t>(set->days, static_cast<std::size_t>(days));
  }
  if (set->fitted.empty()) return nullptr;
  return set;
}

Expected<std::shared_ptr<const ParameterSet>, std::string> Fitter::run_once() {
  const Time now = clock();
  const Day today{std::chrono::floor<std::chrono::days>(now)};
  // With a window of 60 days and today 30 June, the request starts 65 days back, on 26 April, and
  // ends on 29 June, the last complete day.
  const auto first = Day{std::chrono::sys_days{today} - std::chrono::days(options_.window_days + fitted_leads + 2)};
  const auto last = Day{std::chrono::sys_days{today} - std::chrono::days(1)};
  std::vector<std::string> models;
  for (const auto& m : options_.models) models.push_back(m.id);

  auto set = std::make_shared<ParameterSet>(ParameterSet{default_parameters(), {}, format_rfc3339(std::chrono::floor<std::chrono::seconds>(now)),
                                                         options_.window_days, 0});
  struct Row {
    std::string key;
    int lead;
    std::string text;
    std::size_t days;
  };
  // Rows are collected first and written after the loop, so no transaction stays open during the
  // requests and the fitting.
  std::vector<Row> rows;
  // Holds the latest reason for a skip; it is reported only when the whole pass fitted nothing.
  // Otherwise a station or lead that fails is passed over and the others go on.
  std::string why;
  for (const Station* st : options_.stations) {
    const std::string key(st->key);
    auto runs = previous_runs_->previous_runs(st->latitude, st->longitude, models, iso_date(first), iso_date(last),
                                              fitted_leads);
    if (!runs) {
      why = runs.error();
      logger()->warn("no weather fit for {}: {}", key, runs.error());
      continue;
    }
    // The acquired connection handle lives until the end of this statement, so it is not held
    // through the fitting below.
    auto daily = store::query<sw::DailyRecord>(
        *db_->acquire(), "SELECT obs_date, high_f, low_f FROM noaa_daily_obs WHERE city_key = ? ORDER BY obs_date",
        {key}, [](const store::Row& r) {
          return sw::DailyRecord{r.text(0), r.optional_real(1), r.optional_real(2)};
        });
    if (!daily || daily->empty()) {
      why = "no daily history of " + key + " in the store yet";
      continue;
    }
    StationHistory history(*st, *runs, *daily, options_.models);
    for (int lead = 1; lead <= fitted_leads; ++lead) {
      // The fit for the days forecast today at this lead: trained on what was known today.
      Day target{std::chrono::sys_days{today} + std::chrono::days(lead)};
      auto cases = history.training_cases(target, lead, options_.window_days);
      auto fitted = fit(history_parameters(), cases);
      if (!fitted) {
        why = key + " at lead " + std::to_string(lead) + ": " + fitted.error();
        continue;
      }
      set->fitted[{key, lead}] = fitted->parameters;
      // The largest number of cases behind any one fit, not a total.
      set->days = std::max(set->days, fitted->cases);
      rows.push_back({key, lead, parameters_text(fitted->parameters), fitted->cases});
      logger()->debug("weather fit of {} at lead {}: mean CRPS {:.3f} → {:.3f} over {} days", key, lead,
                      fitted->crps_before, fitted->crps_after, fitted->cases);
    }
  }
  if (rows.empty()) return unexpected(why.empty() ? std::string("no station to fit") : why);

  // A station and lead that failed in this pass is not written, so an earlier row for it stays in
  // the store, while the set published below holds this pass's fits alone.
  auto kept = db_->transaction([&](store::Connection& tx) -> Expected<Done, store::Error> {
    for (const auto& r : rows) {
      auto written = store::execute(tx,
                                    "INSERT OR REPLACE INTO moonwake_weather_parameters (city_key, lead_days, "
                                    "parameters, fitted_at, window_days, days) VALUES (?, ?, ?, ?, ?, ?)",
                                    {r.key, std::int64_t{r.lead}, r.text, *set->fitted_at,
                                     std::int64_t{options_.window_days}, static_cast<std::int64_t>(r.days)});
      if (!written) return unexpected(written.error());
    }
    return Done{};
  });
  // A failed save does not lose the pass: the fit is still published, but the store does not have
  // it for the next start.
  if (!kept) logger()->warn("cannot keep the weather fit: {}", kept.error().message);
  logger()->info("weather model fitted for {} station leads on up to {} days of history", rows.size(), set->days);
  std::shared_ptr<const ParameterSet> out = set;
  if (publish_) publish_(out);
  return out;
}

void Fitter::start() {
  {
    // Set before the thread exists; otherwise run could find it false and return at once.
    std::lock_guard lock(mutex_);
    running_ = true;
  }
  thread_ = std::thread([this] { run(); });
}

// The flag changes under the lock so that a thread about to wait cannot miss it. The client is
// stopped before the join because the thread may be in the middle of a request. A second call, or
// one without start, finds nothing to join.
void Fitter::stop() {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (previous_runs_) previous_runs_->stop();
  if (thread_.joinable()) thread_.join();
}

void Fitter::run() {
  // A kept fit serves at once; it is fitted again when it is a day old.
  std::chrono::milliseconds wait{0};
  if (auto kept_fit = kept()) {
    if (publish_) publish_(kept_fit);
    auto at = kept_fit->fitted_at ? parse_rfc3339(*kept_fit->fitted_at) : std::nullopt;
    if (at && clock() - *at < options_.period) {
      // A fit 20 hours old with a period of 24 hours leaves 4 hours to wait; one 30 hours old
      // leaves the wait at zero.
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(options_.period - (clock() - *at));
    }
  }
  std::unique_lock lock(mutex_);
  while (running_) {
    // True means stop was called, false that the wait ran out. The predicate keeps a spurious
    // wake-up from starting a pass early.
    if (wake_.wait_for(lock, wait, [this] { return !running_; })) return;
    // Released for the whole pass so that stop can set the flag meanwhile. run_once does not look
    // at the flag, so the join lasts until the pass returns.
    lock.unlock();
    auto done = run_once();
    lock.lock();
    if (!done) logger()->info("weather model not fitted yet: {}", done.error());
    wait = done ? options_.period : options_.retry;
  }
}

}  // namespace moonwake::engine::weather
