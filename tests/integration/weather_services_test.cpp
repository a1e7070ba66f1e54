// The weather data services' stand-ins over real sockets: each answers in its service's shape and
// refuses as the service does, and what it serves is the simulated weather as of its clock.
#include "engine/demo/weather_services.hpp"

#include <cmath>
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "engine/sources/weather/clients.hpp"
#include "shared/json.hpp"
#include "support/http_client.hpp"

namespace moonwake::engine::demo {
namespace {

using namespace std::chrono;
using test::HttpResponse;

// 13:30 in New York, local standard time.
const Time now_at = Time{sys_days{Day{year{2026}, December, day{19}}}} + hours(18) + minutes(30);

struct Address {
  std::uint16_t port = 0;
  std::string path;
};
Address address_of(const std::string& base) {
  // http://127.0.0.1:PORT/path
  auto colon = base.find(':', 7);
  // Without a path this is npos. The length computed from it is then far too large, which substr
  // cuts to the end of the text, and the path is left empty.
  auto slash = base.find('/', colon);
  return {static_cast<std::uint16_t>(std::stoi(base.substr(colon + 1, slash - colon - 1))),
          slash == std::string::npos ? "" : base.substr(slash)};
}

// Follows object keys separated by dots, as in "properties.gridId", and throws when one is
// missing, which fails the test with the path in the message. It does not step into arrays. The
// result refers into `v`, so the document must be kept alive while it is used.
const json::Value& at(const json::Value& v, std::string_view dotted) {
  const json::Value* here = &v;
  std::size_t from = 0;
  while (from < dotted.size()) {
    auto dot = dotted.find('.', from);
    if (dot == std::string_view::npos) dot = dotted.size();
    here = here->find(dotted.substr(from, dot - from));
    if (here == nullptr) throw std::runtime_error("no " + std::string(dotted));
    // After the last key `dot` is the length of the text, so this goes one past it and ends the
    // loop.
    from = dot + 1;
  }
  return *here;
}

// The parser keeps whole numbers apart from fractions, so a temperature of 5 and one of 5.5 arrive
// as different kinds. Here both become a double. The caller must know that the value is a number.
double number(const json::Value& v) {
  switch (v.kind) {
    case json::Value::Kind::Int: return static_cast<double>(v.int_value);
    case json::Value::Kind::UInt: return static_cast<double>(v.uint_value);
    default: return v.float_value;
  }
}

double c_to_f(double c) { return c * 1.8 + 32; }

class WeatherServicesTest : public ::testing::Test {
 protected:
  // The same world the services serve from, so a test can work out the expected values itself and
  // compare them with what came over the socket.
  std::shared_ptr<const WeatherWorld> world = std::make_shared<const WeatherWorld>(4);
  std::unique_ptr<WeatherServices> services;
  const Station& nyc = *weather::station_by_key("nyc");

  // The clock is fixed at now_at, so what counts as past, as still to come and as the latest run
  // does not depend on when the tests are run.
  void SetUp() override {
    auto started = WeatherServices::start(world, [] { return now_at; });
    ASSERT_TRUE(started) << started.error();
    services = std::move(*started);
  }

  // `agent` set to false leaves out the User-Agent header: the weather service refuses such a
  // request, and NCEI answers it.
  HttpResponse get(const std::string& base, const std::string& target, bool agent = true) {
    Address a = address_of(base);
    std::vector<test::Header> headers;
    if (agent) headers.push_back({"User-Agent", "Moonwake/test (tests@example.com)"});
    return test::request(a.port, "GET", a.path + target, headers);
  }
  // Returns the parsed document by value and throws if the text is not JSON. Keep the result in a
  // variable before holding a reference that at() gives into it.
  json::Value body(const HttpResponse& r) {
    auto v = json::parse(r.body);
    if (!v) throw std::runtime_error(v.error());
    return std::move(*v);
  }
  // Checks the whole form of a problem: status, media type, the keys in their exact order, and the
  // type and status repeated in the body. `type` is just the last part of the type's address.
  void expect_problem(const HttpResponse& r, unsigned status, std::string_view type) {
    EXPECT_EQ(r.status, static_cast<int>(status));
    EXPECT_EQ(r.header("content-type"), "application/problem+json");
    auto v = body(r);
    std::vector<std::string> keys;
    for (const auto& [k, value] : v.members) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"correlationId", "title", "type", "status", "detail", "instance"}));
    EXPECT_EQ(at(v, "type").string, "https://api.weather.gov/problems/" + std::string(type));
    EXPECT_EQ(number(at(v, "status")), status);
  }
};

TEST_F(WeatherServicesTest, TheWeatherServiceRefusesAsItDoesInRfc7807Problems) {
  const std::string& nws = services->base_urls().nws;
  // The same point is answered with 200 in the next test, so the missing agent is the sole reason
  // for this refusal.
  expect_problem(get(nws, "/points/40.7789,-73.9692", false), 403, "Forbidden");
  // A parameter the endpoint does not take is an error here, not something to ignore.
  expect_problem(get(nws, "/points/40.7789,-73.9692?units=us"), 400, "BadRequest");
  expect_problem(get(nws, "/points/10.0,10.0"), 404, "InvalidPoint");
  expect_problem(get(nws, "/gridpoints/OKX/1,1"), 404, "InvalidGridpoint");
  expect_problem(get(nws, "/stations/KXXX/observations"), 404, "NotFound");
  // The frame's own refusals take the same form.
  expect_problem(get(nws, "/no/such/path"), 404, "NotFound");
}

TEST_F(WeatherServicesTest, APointNamesItsGridAndTheGridpointHasItsLayersInTheServicesForm) {
  const std::string& nws = services->base_urls().nws;
  auto point = get(nws, "/points/40.7789,-73.9692");
  ASSERT_EQ(point.status, 200) << point.body;
  EXPECT_EQ(point.header("content-type"), "application/geo+json");
  // A validity period and a modification date are what a client's cache needs for reusing a reply
  // and for asking conditionally.
  EXPECT_NE(point.header("cache-control").find("max-age="), std::string::npos);
  EXPECT_FALSE(point.header("last-modified").empty());
  auto p = body(point);
  EXPECT_EQ(at(p, "properties.gridId").string, "OKX");
  EXPECT_EQ(number(at(p, "properties.gridX")), 33);
  EXPECT_EQ(number(at(p, "properties.gridY")), 37);
  EXPECT_EQ(at(p, "properties.timeZone").string, "America/New_York");
  EXPECT_EQ(at(p, "properties.observationStations").string, nws + "/gridpoints/OKX/33,37/stations");
  std::string grid_url = at(p, "properties.forecastGridData").string;
  ASSERT_EQ(grid_url, nws + "/gridpoints/OKX/33,37");

  auto stations = body(get(nws, "/gridpoints/OKX/33,37/stations"));
  EXPECT_EQ(at(stations, "features").items.at(0).find("properties")->find("stationIdentifier")->string, "KNYC");

  // The link already holds the base, and get() puts the base's path in front again, so it is cut
  // off first.
  auto grid = get(nws, grid_url.substr(nws.size()));
  ASSERT_EQ(grid.status, 200) << grid.body;
  // The clock says 18:30, and the forecast is dated by the run it comes from, at 18:00.
  EXPECT_EQ(grid.header("last-modified"), "Sat, 19 Dec 2026 18:00:00 GMT");
  auto g = body(grid);
  EXPECT_EQ(at(g, "properties.updateTime").string, "2026-12-19T18:00:00+00:00");
  // The run is read from the reply and handed to the world below, so both sides speak of the same
  // forecast.
  Time run = *parse_rfc3339(at(g, "properties.updateTime").string);

  // Daytime period highs, 07:00 to 19:00 local standard time, one a day from today.
  const auto& highs = at(g, "properties.maxTemperature");
  EXPECT_EQ(at(highs, "uom").string, "wmoUnit:degC");
  ASSERT_EQ(at(highs, "values").items.size(), 7u);
  const auto& tomorrow = at(highs, "values").items[1];
  // 07:00 local standard time in New York is 12:00 UTC, and the period lasts twelve hours.
  EXPECT_EQ(tomorrow.find("validTime")->string, "2026-12-20T12:00:00+00:00/PT12H");
  Day day20{year{2026}, December, day{20}};
  double period_high = c_to_f(number(*tomorrow.find("value")));
  // The service rounds the high to a whole °F, halves upward, and sends it in °C. A forecast of
  // 41.6 gives floor(42.1) = 42, so converting back must land on a whole degree, but for
  // floating-point error.
  EXPECT_NEAR(period_high, std::floor(world->forecast_high(Source::Nws, nyc, day20, run) + 0.5), 1e-9);

  // Hourly values, equal hours merged into intervals of one to three hours, end to end.
  const auto& hourly = at(g, "properties.temperature.values").items;
  // Where the next interval must begin. It starts at local midnight of the 19th and moves on by
  // each interval's length, so a gap or an overlap shows up at the interval where it occurs.
  Time expect_start = weather::climate_day(nyc, Day{year{2026}, December, day{19}}).start;
  std::set<std::string> durations;
  std::optional<double> previous;
  int previous_hours = 0;
  // The highest hourly value of the 20th, from a start below any real temperature. The check at
  // the end lets it lie between 0 and 2 degrees under the period high.
  double tomorrow_most = -1e9;
  auto w20 = weather::climate_day(nyc, day20);
  for (const auto& v : hourly) {
    std::string valid = v.find("validTime")->string;
    auto slash = valid.find('/');
    Time start = *parse_rfc3339(valid.substr(0, slash));
    std::string duration = valid.substr(slash + 1);
    durations.insert(duration);
    EXPECT_EQ(start, expect_start) << valid;
    // The third character of "PT2H" is the number of hours. This holds for a single digit, which
    // the check of all durations after the loop makes sure of.
    int hours_long = duration[2] - '0';
    expect_start = start + hours(hours_long);
    double value = number(*v.find("value"));
    // A value equal to the one before is merged into it, unless that one is three hours long.
    if (previous && previous_hours < 3) {
      EXPECT_NE(value, *previous) << valid;
    }
    previous = value;
    previous_hours = hours_long;
    // An interval belongs to the day in which it starts.
    if (start >= w20.start && start < w20.end) tomorrow_most = std::max(tomorrow_most, c_to_f(value));
  }
  // Seven local days from the 19th, so the last interval ends where the 26th begins.
  EXPECT_EQ(expect_start, weather::climate_day(nyc, Day{year{2026}, December, day{26}}).start);
  for (const auto& d : durations) EXPECT_TRUE(d == "PT1H" || d == "PT2H" || d == "PT3H") << d;
  // At least one interval is longer than an hour; otherwise the rule about merging would not have
  // been tested at all.
  EXPECT_TRUE(durations.count("PT2H") || durations.count("PT3H"));
  // The hourly maximum sits about a degree under the period high.
  EXPECT_NEAR(tomorrow_most, period_high - 1, 1.0 + 1e-9);
}

TEST_F(WeatherServicesTest, ObservationsComeNewestFirstAndNeverAboveTheTruth) {
  const std::string& nws = services->base_urls().nws;
  Time start = weather::climate_day(nyc, Day{year{2026}, December, day{19}}).start;
  // A "+" in a query reads as a space: the offset goes percent-encoded, or as "Z".
  std::string start_text = format_rfc3339_offset(start);
  start_text.replace(start_text.find('+'), 1, "%2B");
  // The end lies five hours after the clock, so the readings must be cut off by the service's own
  // idea of now and not by the query.
  auto reply = get(nws, "/stations/KNYC/observations?start=" + start_text + "&end=" + format_rfc3339(now_at + hours(5)));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.header("content-type"), "application/geo+json");
  auto v = body(reply);
  EXPECT_EQ(at(v, "type").string, "FeatureCollection");
  const auto& features = at(v, "features").items;
  ASSERT_EQ(features.size(), 13u);  // 00:51 to 12:51 local standard time: 13:51 is still to come
  std::optional<Time> newer;
  double most = -1e9;
  for (const auto& f : features) {
    Time t = *parse_rfc3339(at(f, "properties.timestamp").string);
    EXPECT_LE(t, now_at);
    if (newer) {
      // Strictly earlier than the one before, which rules out duplicates as well as a wrong order.
      EXPECT_LT(t, *newer);
    }
    newer = t;
    EXPECT_EQ(at(f, "properties.temperature.unitCode").string, "wmoUnit:degC");
    double f_value = c_to_f(number(at(f, "properties.temperature.value")));
    // A reading may lie up to 0.2 °F under the true temperature but not over it. The 1e-9 allows
    // for the conversion from °C and back.
    EXPECT_LE(f_value, world->temperature(nyc, t) + 1e-9);
    EXPECT_GT(f_value, world->temperature(nyc, t) - 0.2);
    most = std::max(most, f_value);
  }
  // It follows that the highest reading does not exceed the day's true high.
  EXPECT_LE(most, world->true_high(nyc, Day{year{2026}, December, day{19}}));
  // Without a start, the last days up to now; a limit above the service's is refused.
  EXPECT_EQ(body(get(nws, "/stations/KNYC/observations?limit=5")).find("features")->items.size(), 5u);
  expect_problem(get(nws, "/stations/KNYC/observations?limit=501"), 400, "BadRequest");
}

TEST_F(WeatherServicesTest, OpenMeteoNamesEachModelsSeriesAndObservedHoursAreTheTruth) {
  const std::string& meteo = services->base_urls().open_meteo;
  const std::string where = "/forecast?latitude=40.7789&longitude=-73.9692&hourly=temperature_2m";
  auto several = get(meteo, where + "&models=gfs_seamless,ecmwf_ifs025&temperature_unit=fahrenheit&timezone=GMT&forecast_days=3");
  ASSERT_EQ(several.status, 200) << several.body;
  auto v = body(several);
  std::vector<std::string> keys;
  for (const auto& [k, value] : v.members) keys.push_back(k);
  // Compared as a list, so the order of the keys counts too.
  EXPECT_EQ(keys, (std::vector<std::string>{"latitude", "longitude", "generationtime_ms", "utc_offset_seconds",
                                            "timezone", "timezone_abbreviation", "elevation", "hourly_units", "hourly"}));
  EXPECT_EQ(at(v, "timezone").string, "GMT");
  EXPECT_EQ(at(v, "hourly_units.temperature_2m_gfs_seamless").string, "°F");
  const auto& times = at(v, "hourly.time").items;
  // Three days of 24 hours, from midnight UTC of the clock's day, so an index is the number of
  // hours since then: 71 is 23:00 on the 21st.
  ASSERT_EQ(times.size(), 72u);
  EXPECT_EQ(times[0].string, "2026-12-19T00:00");
  EXPECT_EQ(times[71].string, "2026-12-21T23:00");
  const auto& gfs = at(v, "hourly.temperature_2m_gfs_seamless").items;
  const auto& ecmwf = at(v, "hourly.temperature_2m_ecmwf_ifs025").items;
  ASSERT_EQ(gfs.size(), 72u);
  ASSERT_EQ(ecmwf.size(), 72u);
  // Hours up to now are what happened, in every model; later ones each model's own forecast.
  Time t18 = Time{sys_days{Day{year{2026}, December, day{19}}}} + hours(18);
  // Index 18 is 18:00 UTC, half an hour before the clock. Values are served to a tenth of a
  // degree, hence the tolerance of 0.05.
  EXPECT_NEAR(number(gfs[18]), world->temperature(nyc, t18), 0.05 + 1e-9);
  // Exact equality is right here, as both models give the same past temperature rounded in the
  // same way.
  EXPECT_EQ(number(gfs[18]), number(ecmwf[18]));
  EXPECT_NE(number(gfs[40]), number(ecmwf[40]));
  // Index 40 is 16:00 UTC on the 20th, 22 hours after index 18 and well past the clock, so the
  // models differ.
  Time t40 = t18 + hours(22);
  // Expected from the run that is current at the clock's time, the one the service must be using.
  EXPECT_NEAR(number(gfs[40]), world->forecast_temperature(Source::Gfs, nyc, t40, WeatherWorld::run_of(Source::Gfs, now_at)),
              0.05 + 1e-9);

  // One model: the plain key; Unix times when asked; Celsius by default.
  auto one = body(get(meteo, where + "&models=icon_seamless&timeformat=unixtime&forecast_days=1"));
  EXPECT_EQ(at(one, "hourly_units.time").string, "unixtime");
  EXPECT_EQ(at(one, "hourly_units.temperature_2m").string, "°C");
  // Midnight UTC on 19 December 2026, the same first hour as in the reply above.
  EXPECT_EQ(number(at(one, "hourly.time").items.at(0)), 1797638400);
  EXPECT_EQ(at(one, "hourly.temperature_2m").items.size(), 24u);

  struct Bad {
    std::string query;
    std::string reason_has;
  };
  // An unknown model, one day too many, a latitude that is not a number and an unknown unit. The
  // reason has to mention what was wrong, so that the caller can find it.
  for (const Bad& bad : std::vector<Bad>{{where + "&models=no_such_model", "no_such_model"},
                                         {where + "&forecast_days=17", "Forecast days"},
                                         {"/forecast?latitude=x&longitude=1&hourly=temperature_2m", "latitude"},
                                         {where + "&temperature_unit=kelvin", "kelvin"}}) {
    auto r = get(meteo, bad.query);
    EXPECT_EQ(r.status, 400) << bad.query;
    auto e = body(r);
    // The kind is checked too, so that a text or a number in place of true would fail.
    EXPECT_EQ(at(e, "error").kind, json::Value::Kind::Bool);
    EXPECT_TRUE(at(e, "error").boolean);
    EXPECT_NE(at(e, "reason").string.find(bad.reason_has), std::string::npos) << at(e, "reason").string;
  }
  // The forecast API's base serves no ensembles, and the frame's refusals are the service's form.
  auto wrong = get(meteo, "/ensemble?latitude=40.7789&longitude=-73.9692&hourly=temperature_2m&models=gfs025");
  EXPECT_EQ(wrong.status, 404);
  EXPECT_TRUE(at(body(wrong), "error").boolean);
}

// Here the model's name follows the member's number in the key, and the control run has no number
// at all.
TEST_F(WeatherServicesTest, EnsembleMembersAreKeyedByNumberAndModel) {
  const std::string& ensemble = services->base_urls().open_meteo_ensemble;
  const std::string where = "/ensemble?latitude=40.7789&longitude=-73.9692&hourly=temperature_2m&temperature_unit=fahrenheit";
  auto reply = get(ensemble, where + "&models=ecmwf_ifs025,gfs025&forecast_days=2");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto v = body(reply);
  std::set<std::string> keys;
  for (const auto& [k, value] : at(v, "hourly").members) keys.insert(k);
  // The time, then 51 series for ecmwf_ifs025 (the control and members 01 to 50) and 31 for gfs025
  // (the control and 01 to 30).
  EXPECT_EQ(keys.size(), 1u + 51 + 31);
  for (const char* k : {"time", "temperature_2m_ecmwf_ifs025", "temperature_2m_member01_ecmwf_ifs025",
                        "temperature_2m_member50_ecmwf_ifs025", "temperature_2m_gfs025", "temperature_2m_member30_gfs025"}) {
    EXPECT_TRUE(keys.count(k)) << k;
  }
  // One past each model's last member, so the numbering has to stop exactly there.
  EXPECT_FALSE(keys.count("temperature_2m_member51_ecmwf_ifs025"));
  EXPECT_FALSE(keys.count("temperature_2m_member31_gfs025"));
  EXPECT_EQ(at(v, "hourly_units.temperature_2m_member07_gfs025").string, "°F");

  // Tomorrow's members scatter around the model's centre.
  Day day20{year{2026}, December, day{20}};
  auto w = weather::climate_day(nyc, day20);
  Time run = WeatherWorld::run_of(Source::EcmwfEnsemble, now_at);
  double sum = 0;
  int n = 0;
  // The control is left out; members are counted from 1.
  for (int m = 1; m <= 50; ++m) {
    char key[64];
    // Numbers below ten have a leading zero in the key: member07, not member7.
    std::snprintf(key, sizeof key, "temperature_2m_member%02d_ecmwf_ifs025", m);
    const auto& values = at(v, std::string("hourly.") + key).items;
    // 24 + 15 hours from the first time is 15:00 local standard time on the 20th.
    Time peak = w.start + hours(15);
    // The local day starts at 05:00 UTC, so its 15:00 is 20:00 UTC on the 20th. That is index 24 +
    // 20 = 44, within the 48 hours that two days give.
    std::size_t i = static_cast<std::size_t>(duration_cast<hours>(peak - (Time{sys_days{Day{year{2026}, December, day{19}}}})).count());
    // The hourly series peaks at 15:00, so the value at that hour is the member's high for the
    // day, to within the rounding to a tenth.
    EXPECT_NEAR(number(values.at(i)), world->member_high(Source::EcmwfEnsemble, m, nyc, day20, run), 0.05 + 1e-9);
    sum += number(values.at(i));
    ++n;
  }
  // The mean of the 50 members must be within a degree of the model's forecast; the single members
  // may stray further.
  EXPECT_NEAR(sum / n, world->forecast_high(Source::EcmwfEnsemble, nyc, day20, run), 1.0);

  // One model: its control is the plain key.
  auto one = body(get(ensemble, where + "&models=gfs025&forecast_days=1"));
  EXPECT_TRUE(at(one, "hourly").find("temperature_2m"));
  EXPECT_TRUE(at(one, "hourly").find("temperature_2m_member30"));
  // Models are required here.
  auto none = get(ensemble, where);
  EXPECT_EQ(none.status, 400);
  EXPECT_TRUE(at(body(none), "error").boolean);
}

TEST_F(WeatherServicesTest, PreviousRunsAreTheRunsOfDaysBeforeAndAgreeWithTheHistory) {
  // The engine's own client reads them: both key forms, one series per model and lead.
  sources::weather::ServiceSettings settings;
  settings.base_url = services->base_urls().open_meteo_previous_runs;
  settings.per_second = 100;
  auto client = sources::weather::OpenMeteoClient::create(settings);
  ASSERT_TRUE(client) << client.error();
  const std::vector<std::string> models = {"ncep_gfs_seamless", "ecmwf_ifs025"};
  auto runs = (*client)->previous_runs(nyc.latitude, nyc.longitude, models, "2026-06-01", "2026-08-31", 3);
  ASSERT_TRUE(runs) << runs.error();
  // Two models with three leads each.
  ASSERT_EQ(runs->size(), 6u);
  // Each lead's daily maxima err about the recorded high by the sizes of forecasts that far ahead,
  // more at lead 3 than at lead 1.
  std::vector<double> mean_abs;
  // The checks below take mean_abs[0] as lead 1 and mean_abs[2] as lead 3, so they count on a
  // model's series coming in order of lead.
  for (const auto& series : *runs) {
    if (series.model != "ecmwf_ifs025") continue;
    double sum = 0;
    int n = 0;
    // Stops a day short of the range that was asked for: the local day of 31 August runs past
    // midnight UTC into 1 September, whose hours were not fetched.
    for (Day d = Day{year{2026}, June, day{2}}; d <= Day{year{2026}, August, day{30}}; d = Day{sys_days{d} + days(1)}) {
      auto w = weather::climate_day(nyc, d);
      double most = -1e9;
      for (std::size_t i = 0; i < series.times.size(); ++i) {
        // The end is exclusive, so the hour at local midnight counts for the next day alone. A NaN
        // hour would be passed over, since std::max keeps its first argument when the comparison
        // is false.
        if (series.times[i] >= w.start && series.times[i] < w.end) most = std::max(most, series.temperature_f[i]);
      }
      auto h = world->history(nyc, d);
      // Days the record lacks, or has without a high, are left out of the mean.
      if (!h || !h->tmax_f) continue;
      sum += std::abs(most - *h->tmax_f);
      ++n;
    }
    mean_abs.push_back(sum / n);
  }
  ASSERT_EQ(mean_abs.size(), 3u);
  // A mean of zero would mean the archive repeats the truth; a very large one, that days or units
  // are mixed up.
  EXPECT_GT(mean_abs[0], 0.5);
  EXPECT_LT(mean_abs[0], 4.0);
  EXPECT_GT(mean_abs[2], mean_abs[0]);

  // Hours whose run of N days before is yet to be made are null; so are hours before the archive.
  auto ahead = (*client)->previous_runs(nyc.latitude, nyc.longitude, models, "2026-12-19", "2026-12-21", 1);
  ASSERT_TRUE(ahead) << ahead.error();
  const auto& gfs = (*ahead)[0];
  // The last hour is 23:00 UTC on the 21st. The run of a day before it would be from the evening
  // of the 20th, which is after the clock.
  EXPECT_TRUE(std::isnan(gfs.temperature_f.back()));
  for (std::size_t i = 0; i < gfs.times.size(); ++i) {
    // An hour has a value exactly when the run that was current 24 hours before it had been made
    // by now. Each hour is checked both ways, so neither a missing value nor one from the future
    // gets through.
    bool made = WeatherWorld::run_of(Source::Gfs, gfs.times[i] - hours(24)) <= now_at;
    EXPECT_EQ(std::isnan(gfs.temperature_f[i]), !made) << format_rfc3339(gfs.times[i]);
  }
  auto early = (*client)->previous_runs(nyc.latitude, nyc.longitude, models, "2023-06-01", "2023-06-01", 1);
  ASSERT_TRUE(early) << early.error();
  EXPECT_FALSE(std::isnan((*early)[0].temperature_f[12]));  // GFS from 2021
  EXPECT_TRUE(std::isnan((*early)[1].temperature_f[12]));   // the others from 2024

  // Sent directly, because the client itself would turn down more than 7 leads and the service's
  // own refusal would not be seen.
  auto refused = get(services->base_urls().open_meteo_previous_runs + "/forecast",
                     "?latitude=40.78&longitude=-73.97&hourly=temperature_2m_previous_day9&start_date=2026-01-01"
                     "&end_date=2026-01-02");
  EXPECT_EQ(refused.status, 400);
}

TEST_F(WeatherServicesTest, NceiServesTheHistoryToYesterdayAsStringsWithMissingDaysAbsent) {
  const std::string& ncei = services->base_urls().ncei;
  auto reply = get(ncei, "?dataset=daily-summaries&stations=USW00094728&startDate=1989-06-01&endDate=2026-12-31"
                         "&dataTypes=TMAX,TMIN&units=standard&format=json", false);
  // Just the beginning of the body is printed, as the reply covers decades.
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
  auto v = body(reply);
  ASSERT_EQ(v.kind, json::Value::Kind::Array);
  int expected = 0;
  // The request reaches past both ends of the record. What must come back is one row for each day
  // the world has, from the first day of its history to the 18th, the day before the clock's.
  for (Day d = WeatherWorld::history_start; d <= Day{year{2026}, December, day{18}}; d = Day{sys_days{d} + days(1)}) {
    if (world->history(nyc, d)) ++expected;
  }
  ASSERT_EQ(static_cast<int>(v.items.size()), expected);
  EXPECT_LT(expected, 13502);  // some days are missing
  // Dates written as year, month and day sort as text, so comparing the strings compares the days.
  EXPECT_LE(v.items.front().find("DATE")->string, "1990-01-05");
  EXPECT_EQ(v.items.back().find("DATE")->string, "2026-12-18");
  int without_low = 0;
  for (const auto& row : v.items) {
    std::vector<std::string> keys;
    for (const auto& [k, value] : row.members) keys.push_back(k);
    // The date, the station and at least the high. A low that is missing leaves its key out and is
    // not sent as null or as an empty string.
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys[0], "DATE");
    EXPECT_EQ(keys[1], "STATION");
    EXPECT_EQ(row.find("STATION")->string, "USW00094728");
    const json::Value* tmax = row.find("TMAX");
    ASSERT_TRUE(tmax);
    ASSERT_EQ(tmax->kind, json::Value::Kind::String);
    if (!row.find("TMIN")) ++without_low;
  }
  // Some rows must lack a low; otherwise the case of the absent key would not have come up.
  EXPECT_GT(without_low, 0);
  // A value reads as the record's whole degrees.
  const auto& first = v.items.front();
  int y = 0;
  unsigned m = 0, d = 0;
  // The first row's date is read from the reply, since the record may lack its earliest days and
  // the first row cannot be known beforehand.
  std::sscanf(first.find("DATE")->string.c_str(), "%d-%u-%u", &y, &m, &d);
  auto h = world->history(nyc, Day{year{y}, month{m}, day{d}});
  ASSERT_TRUE(h);
  // atoi skips leading spaces, so a padded value compares as its number.
  EXPECT_EQ(std::atoi(first.find("TMAX")->string.c_str()), *h->tmax_f);

  // A missing start date, a dataset the service does not have, and a range that runs backwards.
  for (const std::string& bad : {std::string("?dataset=daily-summaries&stations=USW00094728&endDate=2026-01-01&units=standard&format=json"),
                                 std::string("?dataset=normals-daily&stations=USW00094728&startDate=2026-01-01&endDate=2026-01-02&units=standard&format=json"),
                                 std::string("?dataset=daily-summaries&stations=USW00094728&startDate=2026-02-01&endDate=2026-01-02&units=standard&format=json")}) {
    auto r = get(ncei, bad, false);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_TRUE(body(r).find("errorMessage")) << r.body;
  }
}

}  // namespace
}  // namespace moonwake::engine::demo
