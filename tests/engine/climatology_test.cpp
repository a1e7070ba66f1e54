// The NOAA history load against a fake NCEI client on a real store, and the climatology's
// statistics against values worked out by hand.
#include "engine/sources/weather/climatology.hpp"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "shared/json.hpp"
#include "store/engine_state.hpp"
#include "store/query.hpp"
#include "support/scratch_store.hpp"

namespace moonwake::engine::sources::weather {
namespace {

namespace ch = std::chrono;
using engine::weather::Day;

// Serves each station's history from memory, the days asked for only, and remembers every request.
class FakeNcei : public NceiClient {
 public:
  // Defaulted equality lets a test compare a whole list of requests with EXPECT_EQ, so station,
  // first day, last day and order are checked together.
  struct Request {
    std::string station, first, last;
    bool operator==(const Request&) const = default;
  };

  // Station id to date to record. The keys are ISO dates with leading zeros, so string order is
  // calendar order, and both lower_bound and the plain comparisons in daily() and days_of() rely
  // on that.
  std::map<std::string, std::map<std::string, DailyRecord>> history;
  std::vector<Request> requests;
  std::optional<std::size_t> fail_at;          // the request (counted from 0) that fails
  std::vector<DailyRecord> extra;              // added to every reply whatever was asked
  // Runs inside daily(), on the caller's thread, after the request is recorded and before it
  // blocks, fails or answers. A test can therefore look at the store as it stands while a request
  // is under way.
  std::function<void(const Request&)> on_request;
  bool block = false;                          // hold every request until stop()

  // Records the request first, then blocks, fails or answers from history. Because the recording
  // comes first, blocked and failed requests also appear in the list the tests compare.
  Expected<std::vector<DailyRecord>, std::string> daily(std::string_view station, std::string_view first,
                                                        std::string_view last) override {
    Request r{std::string(station), std::string(first), std::string(last)};
    requests.push_back(r);
    if (on_request) on_request(r);
    if (block) {
      std::unique_lock lock(mutex_);
      // The predicate covers a stop() that came before this wait. stopped_ is not reset, so once
      // stopped, later blocked requests return at once too.
      stopped_cv_.wait(lock, [this] { return stopped_; });
      return unexpected(std::string("NCEI: stopped"));
    }
    // This request is already in the list, so its own index is size() - 1: with fail_at = 2 the
    // third request fails, counted over both stations together.
    if (fail_at && requests.size() - 1 == *fail_at)
      return unexpected(std::string("NCEI: HTTP 503 Service Unavailable"));
    std::vector<DailyRecord> out;
    // operator[] gives an unknown station an empty history, so it gets an empty reply rather than
    // an error.
    auto& days = history[r.station];
    // Both ends are inclusive, and days missing from the history are simply left out of the reply.
    for (auto it = days.lower_bound(r.first); it != days.end() && it->first <= r.last; ++it) out.push_back(it->second);
    // Appended without looking at the asked range, so dropping such records is left to the code
    // under test.
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }
  // Sets the flag under the mutex before notifying, so a request about to wait cannot miss the
  // wake-up.
  void stop() override {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    stopped_cv_.notify_all();
  }

  // Days from `first` to `last` with a seasonal high, every eleventh day missing, every
  // thirteenth without its low, and all of March 2005 missing.
  void fill(const std::string& station, Day first, Day last, double offset = 0) {
    // Counts calendar days from `first`, not records. The increment sits in the loop header, so a
    // skipped day still advances it and the gaps stay evenly spaced.
    int i = 0;
    for (auto d = ch::sys_days(first); d <= ch::sys_days(last); d += ch::days(1), ++i) {
      Day day{d};
      // Leaves out indexes 5, 16, 27 and so on. The first day, index 0, is therefore present and
      // can serve as the expected first_date.
      if (i % 11 == 5) continue;
      if (day.year() == ch::year(2005) && day.month() == ch::March) continue;
      double doy = static_cast<double>((d - ch::sys_days(Day{day.year(), ch::January, ch::day(1)})).count());
      // The sine crosses zero at day 100 and i % 7 adds 0 to 6, so without an offset the highs
      // stay between 40 and 86. The later test's 149 is thus a clear new maximum.
      double high = offset + 60 + 20 * std::sin(2 * M_PI * (doy - 100) / 365) + i % 7;
      DailyRecord r{engine::weather::iso_date(day), high, high - 15};
      // The record keeps its high and is still added, so it counts as a stored day. Index 0 is
      // among these.
      if (i % 13 == 0) r.tmin_f.reset();
      history[station][r.date] = r;
    }
  }
  // Counts records with both ends inclusive. The bounds "0000" and "9999" take in the station's
  // whole history, since any date sorts between them.
  std::size_t days_of(const std::string& station, std::string_view first, std::string_view last) {
    std::size_t n = 0;
    for (auto& [date, r] : history[station]) n += date >= first && date <= last;
    return n;
  }

 private:
  // Guards stopped_ only; history and the request list are not covered by it.
  std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
};

Day ymd(int y, unsigned m, unsigned d) { return Day{ch::year(y), ch::month(m), ch::day(d)}; }
// Going through sys_days carries over month and year ends: 2009-12-31 gives 2010-01-01. The parsed
// date is dereferenced unchecked, so the argument must be a valid ISO date.
std::string day_after(const std::string& date) {
  return engine::weather::iso_date(Day{ch::sys_days(*engine::weather::parse_iso_date(date)) + ch::days(1)});
}
Time noon(Day d) { return Time(ch::sys_days(d)) + ch::hours(12); }

// Gives each test its own store, a fake client with two filled stations and a clock it can move.
// Members are initialised in order, so scratch must come before pool, and the fixture's hold on
// the pool is released before scratch is destroyed.
class Ingestion : public ::testing::Test {
 protected:
  test::ScratchStore scratch{"moonwake-climatology"};
  std::shared_ptr<store::Pool> pool = scratch.pool();
  std::shared_ptr<FakeNcei> ncei = std::make_shared<FakeNcei>();
  // The order matters: nyc is loaded first, which is what lets a test pick out nyc's third piece
  // by request index and find chi not yet begun after a stop.
  std::vector<StationHistory> stations = {{"nyc", "USW00094728"}, {"chi", "USW00014819"}};
  Day today = ymd(2026, 6, 30);

  void SetUp() override {
    // Both histories start after the 1990-01-01 the load asks from. chi has nothing before
    // 2001-07-04, so its first ten-year piece comes back empty, and it ends two days short of
    // today.
    ncei->fill("USW00094728", ymd(1995, 1, 1), today);
    ncei->fill("USW00014819", ymd(2001, 7, 4), ymd(2026, 6, 28), -5);
  }

  // Builds a new object over the same pool and client at each call, so a second call behaves like
  // a restart: progress can only come from the store. Changes to `stations` have to be made before
  // the call.
  std::unique_ptr<ClimatologyIngestion> ingestion() {
    IngestionOptions o;
    o.first_date = "1990-01-01";
    o.piece_years = 10;
    // Reads `today` at each call, so a test moves the clock by assigning to it. The lambda holds
    // the fixture's this pointer, so the ingestion must not outlive the fixture.
    o.clock = [this] { return noon(today); };
    return std::make_unique<ClimatologyIngestion>(pool, ncei, stations, o);
  }

  // `from` is an index into the shared request list. Taking its size before a run and passing it
  // here singles out the requests of that run.
  std::vector<FakeNcei::Request> requests_for(const std::string& station, std::size_t from = 0) {
    std::vector<FakeNcei::Request> out;
    for (std::size_t i = from; i < ncei->requests.size(); ++i) {
      if (ncei->requests[i].station == station) out.push_back(ncei->requests[i]);
    }
    return out;
  }
  std::map<std::string, store::StationLoad> log() {
    auto loads = store::station_loads(*pool->acquire());
    // An ASSERT cannot be used in a function that returns a value, so a failed read is reported
    // here and an empty map returned.
    EXPECT_TRUE(loads);
    std::map<std::string, store::StationLoad> out;
    if (loads) {
      for (auto& l : *loads) out[l.station_id] = l;
    }
    return out;
  }
  std::int64_t stored(const std::string& city) {
    auto n = store::query_one<std::int64_t>(*pool->acquire(), "SELECT COUNT(*) FROM noaa_daily_obs WHERE city_key = ?",
                                            {std::string_view(city)}, [](const store::Row& r) { return r.int64(0); });
    // A failed query or a missing row gives -1, which no real count can equal, so the comparison
    // in the test fails instead of crashing.
    return n && *n ? **n : -1;
  }
  json::Value status() {
    auto text = store::state_value(*pool->acquire(), ingestion_status_key);
    EXPECT_TRUE(text);
    // A failed read has already been reported; the text null keeps the parse going without
    // dereferencing an empty result.
    auto v = json::parse(text ? *text : "null");
    EXPECT_TRUE(v);
    return v ? *v : json::Value{};
  }
};

// Gives "<absent>" both for a missing key and for a value that is not a string, so a wrong type
// fails a comparison just as a missing key does.
std::string text_of(const json::Value& v, std::string_view key) {
  auto* f = v.find(key);
  return f && f->kind == json::Value::Kind::String ? f->string : "<absent>";
}
// Accepts unsigned integers only and gives -1 for anything else, so a count written as a string
// does not pass.
std::int64_t number_of(const json::Value& v, std::string_view key) {
  auto* f = v.find(key);
  return f && f->kind == json::Value::Kind::UInt ? static_cast<std::int64_t>(f->uint_value) : -1;
}

TEST_F(Ingestion, LoadsEveryStationInPiecesLogsItAndBuildsTheClimatology) {
  std::vector<std::pair<std::string, std::string>> seen_while_fetching;
  // Reads the store from inside the client call. What it sees must have been written before the
  // request went out, which shows that progress is visible during a fetch and not just afterwards.
  ncei->on_request = [&](const FakeNcei::Request& r) {
    auto l = log();
    seen_while_fetching.emplace_back(l.count(r.station) ? l[r.station].status : "<no row>",
                                     text_of(status(), "status"));
  };
  auto pass = ingestion()->run_once();

  EXPECT_EQ(pass.stations_complete, 2);
  EXPECT_TRUE(pass.errors.empty());
  using R = FakeNcei::Request;
  // Ten-year pieces from first_date, each starting the day after the one before it ends. The last
  // is cut at the clock's today, not at the end of 2029.
  EXPECT_EQ(requests_for("USW00094728"), (std::vector<R>{{"USW00094728", "1990-01-01", "1999-12-31"},
                                                          {"USW00094728", "2000-01-01", "2009-12-31"},
                                                          {"USW00094728", "2010-01-01", "2019-12-31"},
                                                          {"USW00094728", "2020-01-01", "2026-06-30"}}));
  // chi's first piece holds no data, yet the other three are still asked for: an empty reply is
  // not the end of a station.
  EXPECT_EQ(requests_for("USW00014819").size(), 4u);
  for (auto& [station_status, overall] : seen_while_fetching) {
    EXPECT_EQ(station_status, "fetching");
    EXPECT_EQ(overall, "running");
  }

  EXPECT_EQ(stored("nyc"), static_cast<std::int64_t>(ncei->days_of("USW00094728", "0000", "9999")));
  EXPECT_EQ(stored("chi"), static_cast<std::int64_t>(ncei->days_of("USW00014819", "0000", "9999")));
  auto l = log();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l["USW00094728"].status, "complete");
  EXPECT_EQ(l["USW00094728"].city_key, "nyc");
  EXPECT_EQ(l["USW00094728"].first_date, ncei->history["USW00094728"].begin()->first);
  EXPECT_EQ(l["USW00094728"].last_date, ncei->history["USW00094728"].rbegin()->first);
  EXPECT_EQ(l["USW00094728"].total_records, stored("nyc"));
  EXPECT_EQ(l["USW00094728"].error, std::nullopt);
  // last_date is the last day that had a record, 2026-06-28, not the end of the range asked for.
  // The next run resumes from it.
  EXPECT_EQ(l["USW00014819"].last_date, ncei->history["USW00014819"].rbegin()->first);

  auto s = status();
  EXPECT_EQ(text_of(s, "status"), "complete");
  EXPECT_EQ(number_of(s, "stations_complete"), 2);
  EXPECT_EQ(number_of(s, "stations_total"), 2);
  EXPECT_EQ(text_of(s, "updated_at"), "2026-06-30T12:00:00Z");
  EXPECT_EQ(s.find("error"), nullptr);

  for (std::string city : {"nyc", "chi"}) {
    auto days = store::climatology(*pool->acquire(), city);
    ASSERT_TRUE(days);
    ASSERT_EQ(days->size(), 366u) << city;
    // Rows are in calendar order from 01-01: 31 days of January and 28 of February come first, so
    // index 59 is 02-29.
    EXPECT_EQ((*days)[59].month_day, "02-29");
  }
  auto leap = climatology_on(*pool, "nyc", ymd(2028, 2, 29));
  ASSERT_TRUE(leap && *leap);
  EXPECT_EQ((*leap)->month_day, "02-29");
  EXPECT_GT((*leap)->sample_count, 300);  // 15 days a year over 31 years, less the missing ones
  // A city without a climatology is a successful lookup with nothing in it, so the outer result is
  // true and the inner one empty.
  auto none = climatology_on(*pool, "bos", ymd(2028, 2, 29));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(Ingestion, AFailurePartWayIsLoggedAndTheNextRunAsksOnlyForWhatIsMissing) {
  ncei->fail_at = 2;  // nyc's third piece
  auto first = ingestion()->run_once();
  // chi still completes after nyc's failure, so one station's error does not end the pass.
  EXPECT_EQ(first.stations_complete, 1);
  ASSERT_EQ(first.errors.size(), 1u);

  auto l = log();
  EXPECT_EQ(l["USW00094728"].status, "error");
  EXPECT_EQ(l["USW00094728"].error, "NCEI: HTTP 503 Service Unavailable");
  // Finds the first record of the failed piece; the step back lands on 2009-12-31, whose index in
  // fill() is 5478, a multiple of 11 and so not one of the gaps.
  auto last = ncei->history["USW00094728"].lower_bound("2010-01-01");
  --last;  // the last day of the two pieces stored
  EXPECT_EQ(l["USW00094728"].last_date, last->first);
  EXPECT_EQ(l["USW00094728"].total_records, stored("nyc"));
  EXPECT_EQ(l["USW00014819"].status, "complete");
  auto s = status();
  EXPECT_EQ(text_of(s, "status"), "error");
  EXPECT_EQ(number_of(s, "stations_complete"), 1);
  // The overall status puts city and station id before the client's message, while the station's
  // own row holds the message alone.
  EXPECT_EQ(text_of(s, "error"), "nyc USW00094728: NCEI: HTTP 503 Service Unavailable");
  // A city whose load failed has no climatology yet; the other has its own.
  EXPECT_TRUE(store::climatology(*pool->acquire(), "nyc")->empty());
  EXPECT_EQ(store::climatology(*pool->acquire(), "chi")->size(), 366u);

  ncei->fail_at.reset();
  auto before = ncei->requests.size();
  auto second = ingestion()->run_once();
  EXPECT_EQ(second.stations_complete, 2);
  using R = FakeNcei::Request;
  // The resumed run starts at 2010-01-01, the day after the last stored one, and does not ask
  // again for the two pieces already held.
  EXPECT_EQ(requests_for("USW00094728", before), (std::vector<R>{{"USW00094728", day_after(last->first), "2019-12-31"},
                                                                  {"USW00094728", "2020-01-01", "2026-06-30"}}));
  // chi was complete: only the days after its last are asked again.
  EXPECT_EQ(requests_for("USW00014819", before),
            (std::vector<R>{{"USW00014819", day_after(ncei->history["USW00014819"].rbegin()->first), "2026-06-30"}}));

  // Equality with the whole history shows that the join between the two runs neither lost days nor
  // counted any twice.
  EXPECT_EQ(stored("nyc"), static_cast<std::int64_t>(ncei->days_of("USW00094728", "0000", "9999")));
  l = log();
  EXPECT_EQ(l["USW00094728"].status, "complete");
  EXPECT_EQ(l["USW00094728"].error, std::nullopt);
  EXPECT_EQ(text_of(status(), "status"), "complete");
  EXPECT_EQ(status().find("error"), nullptr);
  EXPECT_EQ(store::climatology(*pool->acquire(), "nyc")->size(), 366u);
}

TEST_F(Ingestion, ALaterRunFetchesOnlyTheNewDays) {
  ASSERT_TRUE(ingestion()->run_once().errors.empty());
  auto nyc_before = stored("nyc");
  auto resume = day_after(ncei->history["USW00094728"].rbegin()->first);
  // Kept as a baseline: the window of 07-03 runs from 06-26 to 07-10, so all five days added below
  // fall inside it.
  auto july = store::climatology_day(*pool->acquire(), "nyc", "07-03");
  ASSERT_TRUE(july && *july);

  // Five new days, hotter than any before them.
  for (unsigned d = 1; d <= 5; ++d) {
    auto date = engine::weather::iso_date(ymd(2026, 7, d));
    ncei->history["USW00094728"][date] = {date, 149.0, 100.0};
  }
  today = ymd(2026, 7, 5);
  auto before = ncei->requests.size();
  auto pass = ingestion()->run_once();
  // chi is asked again too but has nothing after 2026-06-28, so the five days are nyc's alone.
  EXPECT_EQ(pass.days_stored, 5);
  using R = FakeNcei::Request;
  EXPECT_EQ(requests_for("USW00094728", before), (std::vector<R>{{"USW00094728", resume, "2026-07-05"}}));
  EXPECT_EQ(stored("nyc"), nyc_before + 5);
  auto l = log();
  EXPECT_EQ(l["USW00094728"].last_date, "2026-07-05");
  EXPECT_EQ(l["USW00094728"].total_records, nyc_before + 5);
  auto rebuilt = store::climatology_day(*pool->acquire(), "nyc", "07-03");
  ASSERT_TRUE(rebuilt && *rebuilt);
  // Five more samples and the new maximum show that the climatology was rebuilt from the enlarged
  // history.
  EXPECT_EQ((*rebuilt)->sample_count, (*july)->sample_count + 5);
  EXPECT_EQ((*rebuilt)->max_high, 149.0);

  // Nothing new since: nyc asks for nothing at all.
  before = ncei->requests.size();
  ingestion()->run_once();
  // Looks at nyc only: its last stored day is now today, while chi's history still ends before it.
  EXPECT_TRUE(requests_for("USW00094728", before).empty());
}

TEST_F(Ingestion, DaysOutsideTheAskedRangeOrWithoutAUsableValueAreNotStored) {
  // Replaced before ingestion() is called, which is when the list is handed over. Clearing the
  // history then drops what SetUp filled in.
  stations = {{"nyc", "USW00094728"}};
  ncei->history.clear();
  ncei->history["USW00094728"] = {
      {"2026-06-01", {"2026-06-01", 80.0, 65.0}},
      {"2026-06-02", {"2026-06-02", std::nullopt, std::nullopt}},
      {"2026-06-03", {"2026-06-03", -9999.0, NAN}},
      {"2026-06-04", {"2026-06-04", INFINITY, 60.0}},
  };
  // A day after today would make the next run resume past days never asked for.
  ncei->extra = {{"2027-01-01", 70.0, 50.0}, {"1989-12-31", 70.0, 50.0}, {"2026-6-05", 70.0, 50.0}};
  ingestion()->run_once();
  auto rows = store::city_observations(*pool->acquire(), "nyc");
  ASSERT_TRUE(rows);
  // 06-01 is whole and 06-04 keeps its low although its high is infinite. 06-02 has no values and
  // both of 06-03's are unusable, so neither makes a row.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].date, "2026-06-01");
  EXPECT_EQ((*rows)[1].date, "2026-06-04");
  EXPECT_EQ((*rows)[1].high_f, std::nullopt);
  EXPECT_EQ((*rows)[1].low_f, 60.0);
  EXPECT_EQ(log()["USW00094728"].last_date, "2026-06-04");
}

// A stop is no failure: the station is still being fetched and goes on at the next start.
TEST_F(Ingestion, StopEndsARequestInFlightAndLeavesTheStationToResume) {
  ncei->block = true;
  std::mutex m;
  std::condition_variable cv;
  bool asked = false;
  // The fake calls this before it starts to block, so `asked` becomes true once the request has
  // reached the client.
  ncei->on_request = [&](const FakeNcei::Request&) {
    std::lock_guard lock(m);
    asked = true;
    cv.notify_all();
  };
  // Declared after m, cv and asked, so it is destroyed before them even if the ASSERT below
  // returns early; the hook refers to all three.
  auto ing = ingestion();
  ing->start();
  {
    std::unique_lock lock(m);
    // The predicate also covers a signal sent before this wait began, and the time limit keeps a
    // load that never asks from hanging the test.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return asked; }));
  }
  // The fake's request wakes only through the client's own stop(), so this has to reach the client
  // for the request to end.
  ing->stop();
  EXPECT_EQ(ncei->requests.size(), 1u);
  auto l = log();
  // The interrupted request returned the error "NCEI: stopped", but the station's row must show
  // neither an error status nor that text.
  EXPECT_EQ(l["USW00094728"].status, "fetching");
  EXPECT_EQ(l["USW00094728"].error, std::nullopt);
  EXPECT_EQ(l.count("USW00014819"), 0u);  // never begun
  EXPECT_EQ(text_of(status(), "status"), "stopped");
}

// The statistics on a fixture small enough to work out by hand.
class Statistics : public ::testing::Test {
 protected:
  // Years are mixed and the rows are not in date order, since month and day alone decide which
  // window an observation falls into.
  std::vector<store::DailyObservation> fixture = {
      // Around 04-10: 04-03 and 04-17 are seven days away, 04-18 eight.
      {"2019-04-03", 40.0, 30.0},
      {"2020-04-10", 50.0, std::nullopt},
      {"2021-04-17", 60.0, 40.0},
      {"2018-04-18", 99.0, std::nullopt},
      // Values that are no temperature count for nothing.
      {"2020-04-12", NAN, INFINITY},
      {"2020-04-09", -9999.0, std::nullopt},
      // Around 02-29: 02-22 is seven days before it, 03-01 of a common year one day after.
      {"2020-02-29", 30.0, std::nullopt},
      {"2021-03-01", 34.0, std::nullopt},
      {"2019-02-22", 26.0, std::nullopt},
      {"2019-02-21", 0.0, std::nullopt},
      // Around 01-01, across the turn of the year.
      {"2019-12-26", 20.0, std::nullopt},
      {"2020-01-08", 24.0, std::nullopt},
  };
  // Keyed by month and day. A day the computation gives no row for is absent from the map, which
  // the tests check with count().
  std::map<std::string, store::ClimatologyDay> days() {
    std::map<std::string, store::ClimatologyDay> out;
    for (auto& d : compute_climatology(fixture)) out[d.month_day] = d;
    return out;
  }
};

TEST_F(Statistics, EachDayTakesInTheObservationsWithinSevenDaysOfIt) {
  struct Case {
    std::string month_day;
    std::int64_t n;
    // std_dev divides by n - 1: for 40, 50 and 60 the squares sum to 200, and the root of 200 / 2
    // is 10. The percentiles interpolate at rank p * (n - 1), so p10 has rank 0.2 and is 42, and
    // p90 has rank 1.8 and is 58.
    double avg, std_dev, min, max, p10, p90;
    // Averages the lows that exist, however many highs there are: 30 and 40 give 35 for 04-10.
    // With no low in the window it is empty.
    std::optional<double> avg_low;
  };
  const double spread_0411 = std::sqrt(((50 - 209.0 / 3) * (50 - 209.0 / 3) + (60 - 209.0 / 3) * (60 - 209.0 / 3) +
                                        (99 - 209.0 / 3) * (99 - 209.0 / 3)) / 2);
  const Case cases[] = {
      {"04-10", 3, 50, 10, 40, 60, 42, 58, 35.0},
      {"04-11", 3, 209.0 / 3, spread_0411, 50, 99, 52, 91.2, 40.0},  // 04-03 drops out, 04-18 comes in
      {"02-29", 3, 30, 4, 26, 34, 26.8, 33.2, std::nullopt},
      // 02-29 is a day of the calendar: 03-01 is eight days away here even in a common year.
      {"02-22", 3, 56.0 / 3, std::sqrt((1576 - 56.0 * 56 / 3) / 2), 0, 30, 5.2, 29.2, std::nullopt},
      {"01-01", 2, 22, std::sqrt(8.0), 20, 24, 20.4, 23.6, std::nullopt},
  };
  auto got = days();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.month_day);
    // Must come before got[...], which would otherwise insert an empty row for a missing day and
    // hide the real failure.
    ASSERT_EQ(got.count(c.month_day), 1u);
    const auto& d = got[c.month_day];
    EXPECT_EQ(d.sample_count, c.n);
    EXPECT_NEAR(d.avg_high, c.avg, 1e-9);
    EXPECT_NEAR(d.std_high, c.std_dev, 1e-9);
    EXPECT_EQ(d.min_high, c.min);
    EXPECT_EQ(d.max_high, c.max);
    ASSERT_TRUE(d.p10_high && d.p90_high);
    EXPECT_NEAR(*d.p10_high, c.p10, 1e-9);
    EXPECT_NEAR(*d.p90_high, c.p90, 1e-9);
    // Compares presence first, so a low that appears where none is expected fails too, and the
    // dereference below is reached only when both exist.
    ASSERT_EQ(d.avg_low.has_value(), c.avg_low.has_value());
    if (c.avg_low) {
      EXPECT_NEAR(*d.avg_low, *c.avg_low, 1e-9);
    }
  }
}

TEST_F(Statistics, ADayWithFewerThanTwoHighsHasNoRow) {
  auto got = days();
  // 2020-04-09 is also exactly seven days away, but its -9999 does not count as a high, which
  // leaves one.
  EXPECT_EQ(got.count("04-02"), 0u);  // only 04-03 within reach
  EXPECT_EQ(got.count("06-15"), 0u);  // nothing within reach
  // The smallest case that gets a row: 40 on 04-03 and 50 on 04-10 are its two highs.
  EXPECT_EQ(got.count("04-03"), 1u);
}

TEST(Percentile, InterpolatesLinearlyBetweenRanks) {
  // The values are given in ascending order. With a single value the rank is 0 for any fraction,
  // so each percentile is that value.
  const std::vector<double> one = {7}, four = {10, 20, 30, 40};
  EXPECT_EQ(percentile(one, 0.1), 7);
  EXPECT_EQ(percentile(one, 0.9), 7);
  EXPECT_EQ(percentile(four, 0.0), 10);
  EXPECT_EQ(percentile(four, 1.0), 40);
  EXPECT_NEAR(percentile(four, 0.1), 13, 1e-12);  // rank 0.3
  EXPECT_NEAR(percentile(four, 0.9), 37, 1e-12);  // rank 2.7
  // An empty input gives NaN, which needs isnan because NaN does not compare equal even to itself.
  EXPECT_TRUE(std::isnan(percentile(std::vector<double>{}, 0.5)));
}

TEST(ParseDay, ReadsOnlyRealDaysInTheServiceForm) {
  EXPECT_EQ(engine::weather::parse_iso_date("2024-02-29"), ymd(2024, 2, 29));
  for (std::string_view bad :
       {"2023-02-29", "2024-13-01", "2024-2-01", "2024-02-01T00", "20240201", "abcd-ef-gh", ""}) {
    // Covers well-formed dates that do not exist, such as 29 February 2023 and month 13, as well
    // as a missing leading zero, trailing text, missing dashes and letters.
    EXPECT_EQ(engine::weather::parse_iso_date(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace moonwake::engine::sources::weather
