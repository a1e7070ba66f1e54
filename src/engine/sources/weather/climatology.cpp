/*
 * Loads stations' daily highs and lows from NCEI into the store and derives statistics per
 * calendar day from them. start() runs a loop on its own thread around run_once(), which takes the
 * stations in turn through load_station(). That method finds the resume point in the store,
 * fetches and commits date ranges up to today, then has rebuild_climatology() replace the city's
 * rows with what compute_climatology() makes of its observations. climatology_on() reads one such
 * row back by its month-day key. mutex_ guards stopping_ and thread_ between the caller and the
 * loop, and is not held while a pass fetches or stores.
 */
#include "engine/sources/weather/climatology.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "shared/json.hpp"
#include "shared/log.hpp"
#include "store/engine_state.hpp"

namespace moonwake::engine::sources::weather {

namespace {

namespace ch = std::chrono;
using engine::weather::Day;
using engine::weather::iso_date;

auto logger() {
  static auto l = log::get("moonwake::engine::climatology");
  return l;
}

// Beyond what any station has recorded: a value out here is a missing-value marker or a unit
// mix-up, never weather.
constexpr double lowest_f = -100;
constexpr double highest_f = 150;

// Both bounds are accepted: -100 and 150 pass, -100.1 gives nothing. NaN needs the isfinite test,
// because it compares false against either bound.
std::optional<double> plausible(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v) || *v < lowest_f || *v > highest_f) return std::nullopt;
  return v;
}

// February has 29 days here whatever the year, so a date keeps the same slot in leap and common
// years.
constexpr std::array<unsigned, 12> leap_month_days = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int calendar_days = 366;

// The day's place in a leap year's calendar, 0 for 01-01 to 365 for 12-31.
int calendar_slot(unsigned month, unsigned day) {
  // For 03-01 the months before add 31 + 29 = 60 and the day adds 1 - 1 = 0, giving slot 60. In a
  // common year slot 59 (02-29) simply receives nothing.
  int slot = 0;
  for (unsigned m = 1; m < month; ++m) slot += static_cast<int>(leap_month_days[m - 1]);
  return slot + static_cast<int>(day) - 1;
}

// The inverse of calendar_slot: element 0 is "01-01", element 59 "02-29", element 365 "12-31".
// Both walk leap_month_days, so the two must stay in step.
std::array<std::string, calendar_days> month_days() {
  std::array<std::string, calendar_days> out;
  int slot = 0;
  for (unsigned m = 1; m <= 12; ++m) {
    for (unsigned d = 1; d <= leap_month_days[m - 1]; ++d) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%02u-%02u", m, d);
      out[slot++] = buf;
    }
  }
  return out;
}

std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

// Going through sys_days carries over month and year ends: 1899-12-31 becomes 1900-01-01.
Day next_day(Day d) { return Day{ch::sys_days(d) + ch::days(1)}; }

std::string station_label(const StationHistory& s) { return s.city_key + " " + s.station_id; }

}  // namespace

std::vector<StationHistory> scanner_stations() {
  std::vector<StationHistory> out;
  for (const auto& s : engine::weather::stations()) out.push_back({std::string(s.key), std::string(s.ghcn)});
  return out;
}


double percentile(std::span<const double> sorted, double p) {
  // Without this test size() - 1 would wrap round on an empty span.
  if (sorted.empty()) return std::nan("");
  // With 15 values and p = 0.10 the rank is 1.4, so the result lies 0.4 of the way from sorted[1]
  // to sorted[2].
  double rank = p * static_cast<double>(sorted.size() - 1);
  auto lo = static_cast<std::size_t>(std::floor(rank));
  // At p = 1, or with a single value, there is no upper neighbour to interpolate towards.
  if (lo + 1 >= sorted.size()) return sorted.back();
  return sorted[lo] + (rank - static_cast<double>(lo)) * (sorted[lo + 1] - sorted[lo]);
}

std::vector<store::ClimatologyDay> compute_climatology(std::span<const store::DailyObservation> observations,
                                                       int half_window) {
  // One bucket per calendar slot, with all years mixed together. Highs and lows are kept apart
  // because a day may have just one of them.
  std::array<std::vector<double>, calendar_days> highs, lows;
  for (const auto& o : observations) {
    auto day = engine::weather::parse_iso_date(o.date);
    if (!day) continue;
    int slot = calendar_slot(static_cast<unsigned>(day->month()), static_cast<unsigned>(day->day()));
    if (auto h = plausible(o.high_f)) highs[slot].push_back(*h);
    if (auto l = plausible(o.low_f)) lows[slot].push_back(*l);
  }

  static const auto names = month_days();
  std::vector<store::ClimatologyDay> out;
  out.reserve(calendar_days);
  std::vector<double> window;
  for (int slot = 0; slot < calendar_days; ++slot) {
    window.clear();
    double low_sum = 0;
    std::int64_t low_count = 0;
    for (int k = -half_window; k <= half_window; ++k) {
      // The window wraps round the year's end. C++'s % keeps the sign, so slot 0 with k = -7 gives
      // -7, then 359 after adding 366, which is 12-25; the outer % brings non-negative remainders
      // back into range.
      int at = ((slot + k) % calendar_days + calendar_days) % calendar_days;
      window.insert(window.end(), highs[at].begin(), highs[at].end());
      for (double l : lows[at]) low_sum += l;
      low_count += static_cast<std::int64_t>(lows[at].size());
    }
    // The highs alone decide whether a day gets a row, however many lows its window has. Two are
    // the least for which the n - 1 below is not zero.
    if (window.size() < 2) continue;
    // The sorted order serves the minimum, the maximum and both percentiles below.
    std::sort(window.begin(), window.end());
    double n = static_cast<double>(window.size());
    double sum = 0;
    for (double v : window) sum += v;
    double mean = sum / n;
    double squares = 0;
    for (double v : window) squares += (v - mean) * (v - mean);
    // The sample standard deviation: highs of 60, 70 and 80 have mean 70 and squares summing to
    // 200, so 200 / 2 gives a spread of 10.
    double std_dev = std::sqrt(squares / (n - 1));
    if (!std::isfinite(mean) || !std::isfinite(std_dev)) continue;

    store::ClimatologyDay d;
    d.month_day = names[slot];
    d.avg_high = mean;
    d.std_high = std_dev;
    d.min_high = finite(window.front());
    d.max_high = finite(window.back());
    // Counts the highs in the whole window, not the years: 30 full years with a half window of 7
    // give about 450.
    d.sample_count = static_cast<std::int64_t>(window.size());
    d.p10_high = finite(percentile(window, 0.10));
    d.p90_high = finite(percentile(window, 0.90));
    if (low_count > 0) d.avg_low = finite(low_sum / static_cast<double>(low_count));
    out.push_back(std::move(d));
  }
  return out;
}

Expected<std::optional<store::ClimatologyDay>, store::Error> climatology_on(store::Pool& pool,
                                                                            const std::string& city_key, Day day) {
  char md[8];
  // Must give the same zero-padded form as month_days(), since the row is looked up by this text.
  std::snprintf(md, sizeof md, "%02u-%02u", static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  auto conn = pool.acquire();
  return store::climatology_day(*conn, city_key, md);
}

ClimatologyIngestion::ClimatologyIngestion(std::shared_ptr<store::Pool> pool, std::shared_ptr<NceiClient> client,
                                           std::vector<StationHistory> stations, IngestionOptions options)
    : pool_(std::move(pool)), client_(std::move(client)), stations_(std::move(stations)), options_(std::move(options)) {
  // With 0 a piece would end on 31 December of the year before the cursor, and the cursor would
  // never move past the current year.
  options_.piece_years = std::max(options_.piece_years, 1);
}

// The thread uses this object's members, so it has to be joined before they are destroyed.
ClimatologyIngestion::~ClimatologyIngestion() { stop(); }

void ClimatologyIngestion::start() {
  std::lock_guard lock(mutex_);
  // A second call finds the thread joinable and does nothing; after stop() the flag, which is
  // never cleared, keeps a new thread from starting.
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] {
    for (;;) {
      // Runs without mutex_, which the pass itself takes through stopping().
      auto pass = run_once();
      std::unique_lock lock(mutex_);
      auto wait = pass.errors.empty() ? options_.period : std::min(options_.period, options_.retry_period);
      // The predicate is tested before waiting, so a stop requested during the pass ends the
      // thread at once instead of after the wait.
      if (wake_.wait_for(lock, wait, [this] { return stopping_; })) return;
    }
  });
}

void ClimatologyIngestion::stop() {
  std::thread running;
  {
    std::lock_guard lock(mutex_);
    // The flag is set before the client is stopped, so load_station() can tell a request cut short
    // from one that failed. Repeated calls stop the client once.
    if (!stopping_) {
      stopping_ = true;
      client_->stop();
    }
    // Taking the thread out under the lock leaves it to one caller to join. The join comes after
    // the lock is released, because the loop needs mutex_ to see the flag and finish.
    running = std::move(thread_);
  }
  wake_.notify_all();
  if (running.joinable()) running.join();
}

bool ClimatologyIngestion::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

Time ClimatologyIngestion::clock() const { return options_.clock ? options_.clock() : now(); }

IngestionPass ClimatologyIngestion::run_once() {
  IngestionPass pass;
  pass.stations_total = static_cast<int>(stations_.size());
  write_status("running", pass);
  // The UTC date is fixed here for the whole pass, even if midnight goes by while stations load.
  Day today{ch::floor<ch::days>(clock())};

  for (const auto& station : stations_) {
    if (stopping()) {
      pass.stopped = true;
      break;
    }
    auto outcome = load_station(station, today);
    // Added whatever the outcome, since pieces committed before a failure or a stop remain stored.
    pass.days_stored += outcome.days_stored;
    if (outcome.load == Load::complete) {
      ++pass.stations_complete;
    } else if (outcome.load == Load::stopped) {
      pass.stopped = true;
    } else {
      // A failed station does not end the pass; the next one is still tried.
      pass.errors.push_back(station_label(station) + ": " + outcome.error);
    }
    write_status("running", pass);
    if (pass.stopped) break;
  }
  // An error outranks a stop: a pass that had a failure and was then stopped reports "error".
  write_status(!pass.errors.empty() ? "error" : pass.stopped ? "stopped" : "complete", pass);
  return pass;
}

ClimatologyIngestion::StationOutcome ClimatologyIngestion::load_station(const StationHistory& station, Day today) {
  StationOutcome outcome;
  // Records the outcome in the load log and returns it, so each early exit below is a single
  // return. days_stored keeps what was committed so far.
  auto fail = [&](Load load, std::string error) {
    outcome.load = load;
    outcome.error = std::move(error);
    // A stop is no failure: the station is still being fetched, and goes on at the next start.
    if (load == Load::stopped) {
      note_station(station, "fetching", std::nullopt);
      logger()->info("NOAA history of {}: {}", station_label(station), outcome.error);
    } else {
      note_station(station, "error", outcome.error);
      logger()->warn("NOAA history of {}: {}", station_label(station), outcome.error);
    }
    return outcome;
  };
  const std::string stopped_text = "stopped before the load finished; it resumes at the next start";

  auto first = engine::weather::parse_iso_date(options_.first_date);
  if (!first) return fail(Load::failed, "the first date to ask for is not a YYYY-MM-DD date: " + options_.first_date);

  note_station(station, "fetching", std::nullopt);
  std::optional<std::string> last_stored;
  {
    auto conn = pool_->acquire();
    auto last = store::last_observation_date(*conn, station.city_key, station.station_id);
    if (!last) return fail(Load::failed, "store: " + last.error().message);
    last_stored = *last;
  }
  Day cursor = *first;
  // The resume point is the last day actually stored, not the last one asked for, so recent days
  // the service had not yet reported are asked for again.
  if (last_stored) {
    auto last = engine::weather::parse_iso_date(*last_stored);
    if (!last) return fail(Load::failed, "store: the last stored day is not a date: " + *last_stored);
    cursor = std::max(cursor, next_day(*last));
  }

  std::vector<store::DailyObservation> piece;
  // When today is already stored the cursor is tomorrow and no request is made.
  while (ch::sys_days(cursor) <= ch::sys_days(today)) {
    if (stopping()) return fail(Load::stopped, stopped_text);
    // Pieces end on a year's last day: from 1850-01-01 with 50 years the first ends 1899-12-31 and
    // the next begins 1900-01-01. The last is cut to today.
    Day end{cursor.year() + ch::years(options_.piece_years - 1), ch::December, ch::day(31)};
    if (ch::sys_days(end) > ch::sys_days(today)) end = today;
    const std::string from = iso_date(cursor), to = iso_date(end);

    auto fetched = client_->daily(station.station_id, from, to);
    if (!fetched) {
      if (stopping()) return fail(Load::stopped, stopped_text);
      return fail(Load::failed, fetched.error());
    }

    // A day outside the asked range would move the resume point past days never fetched.
    piece.clear();
    std::size_t refused = 0;
    for (auto& r : *fetched) {
      auto high = plausible(r.tmax_f), low = plausible(r.tmin_f);
      // Comparing the dates as text works because YYYY-MM-DD sorts in date order. One usable value
      // is enough to keep a day; the other is then stored as absent.
      if (!(r.date >= from && r.date <= to && engine::weather::parse_iso_date(r.date)) || (!high && !low)) {
        ++refused;
        continue;
      }
      piece.push_back({std::move(r.date), high, low});
    }
    if (refused > 0) {
      logger()->warn("NOAA history of {} from {} to {}: {} days left out (outside the range or no usable value)",
                     station_label(station), from, to, refused);
    }

    // The days and the load record are committed together, so neither is kept without the other.
    auto written = pool_->transaction([&](store::Connection& conn) -> Expected<Done, store::Error> {
      auto stored = store::store_observations(conn, station.city_key, station.station_id, piece);
      if (!stored) return unexpected(stored.error());
      return store::record_station_load(conn, station.station_id, station.city_key, "fetching", std::nullopt);
    });
    if (!written) return fail(Load::failed, "store: " + written.error().message);
    outcome.days_stored += static_cast<std::int64_t>(piece.size());
    // Moves on even when the piece was empty, so decades before a station's first record are
    // passed over.
    cursor = next_day(end);
  }

  bool missing = false;
  {
    auto conn = pool_->acquire();
    auto existing = store::climatology(*conn, station.city_key);
    missing = !existing || existing->empty();
  }
  // With no new days the existing rows are left as they are, unless there are none or they could
  // not be read.
  if (outcome.days_stored > 0 || missing) {
    if (auto built = rebuild_climatology(station.city_key); !built) return fail(Load::failed, built.error());
  }
  note_station(station, "complete", std::nullopt);
  logger()->info("NOAA history of {} complete: {} new days", station_label(station), outcome.days_stored);
  return outcome;
}

// Recomputes from all the city's stored observations, since one new day enters the windows of 15
// calendar days. The replacement is one transaction.
Expected<Done, std::string> ClimatologyIngestion::rebuild_climatology(const std::string& city_key) {
  std::vector<store::DailyObservation> observations;
  {
    auto conn = pool_->acquire();
    auto read = store::city_observations(*conn, city_key);
    if (!read) return unexpected("climatology: " + read.error().message);
    observations = std::move(*read);
  }
  auto days = compute_climatology(observations);
  auto written = pool_->transaction(
      [&](store::Connection& conn) { return store::replace_climatology(conn, city_key, days); });
  if (!written) return unexpected("climatology: " + written.error().message);
  return Done{};
}

void ClimatologyIngestion::note_station(const StationHistory& station, std::string_view status,
                                        std::optional<std::string_view> error) {
  auto written = pool_->transaction([&](store::Connection& conn) {
    return store::record_station_load(conn, station.station_id, station.city_key, status, error);
  });
  // A failure to write the load log is only logged; it does not change the station's outcome.
  if (!written) {
    logger()->warn("NOAA load log of {}: {}", station_label(station), written.error().message);
  }
}

// Stores the pass's progress as one JSON object under a single key, replacing the previous state.
// The "error" field is present only when a station has failed, with the messages joined by "; ".
void ClimatologyIngestion::write_status(std::string_view status, const IngestionPass& pass) {
  std::string text;
  json::Writer w(text);
  w.begin_object();
  w.field("status", status);
  w.field("stations_complete", static_cast<std::int64_t>(pass.stations_complete));
  w.field("stations_total", static_cast<std::int64_t>(pass.stations_total));
  w.field("updated_at", format_rfc3339(ch::floor<ch::seconds>(clock())));
  if (!pass.errors.empty()) {
    std::string joined;
    for (const auto& e : pass.errors) joined += (joined.empty() ? "" : "; ") + e;
    w.field("error", joined);
  }
  w.end_object();
  auto conn = pool_->writer();
  if (!conn) {
    logger()->warn("NOAA load status: {}", conn.error().message);
    return;
  }
  if (auto set = store::set_state(**conn, ingestion_status_key, text); !set) {
    logger()->warn("NOAA load status: {}", set.error().message);
  }
}

}  // namespace moonwake::engine::sources::weather
