// The weather data services' replies as their clients read them: units turned into °F, times
// into UTC instants, both shapes of Open-Meteo's keys, NCEI's padded strings and missing days,
// the caching headers and every service's error body.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/sources/weather/clients.hpp"
#include "engine/sources/weather/wire.hpp"
#include "shared/version.hpp"

namespace moonwake::engine::sources::weather {
namespace {

using namespace std::chrono_literals;

// Dereferences without a check, so the text must be a valid RFC 3339 time; meant for literals in
// the tests.
Time at(std::string_view text) { return *parse_rfc3339(text); }

// Parts add up, P1DT6H being 24 + 6 = 30 hours. They must come in order and once each, and hours,
// minutes and seconds must follow the T, so P1H fails, as does a T with nothing after it. A total
// of zero is refused, but a zero part is not: PT0H fails and P2DT0H is 48 hours. Weeks and signed
// numbers do not read.
TEST(WeatherWire, Durations) {
  struct Case {
    std::string_view text;
    std::optional<std::chrono::seconds> length;
  };
  const Case cases[] = {
      {"PT1H", 1h},
      {"PT3H", 3h},
      {"PT13H", 13h},
      {"P1D", 24h},
      {"P1DT6H", 30h},
      {"P7D", 168h},
      {"PT30M", 30min},
      {"PT1H30M", 90min},
      {"PT45S", 45s},
      {"P2DT0H", 48h},
      {"", std::nullopt},
      {"P", std::nullopt},
      {"PT", std::nullopt},
      {"1H", std::nullopt},
      {"P1H", std::nullopt},
      {"PT1", std::nullopt},
      {"PT1X", std::nullopt},
      {"PT1H1D", std::nullopt},
      {"PT1H2H", std::nullopt},
      {"PT0H", std::nullopt},
      {"P1DT", std::nullopt},
      {"PT-1H", std::nullopt},
      {"P1W", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.length) << c.text;
}

TEST(WeatherWire, CoordinatesHaveFourDecimalsAtMostAndNoTrailingZeros) {
  struct Case {
    double degrees;
    std::string_view text;
  };
  const Case cases[] = {{40.7789, "40.7789"},   {-73.9692, "-73.9692"},    {40.0, "40"},    {39.85, "39.85"},
                        {40.123456, "40.1235"}, {-118.38889, "-118.3889"}, {-0.00001, "0"}, {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(coordinate_text(c.degrees), c.text) << c.degrees;
}

// The stated flag separates a header that sets an age of zero from one that says nothing about
// age: no-cache gives 0 and stated, while an empty or unreadable header gives 0 and unstated. A
// no-store rule drops the age of 60 beside it but leaves it stated. Names match in any case, a
// quoted number is accepted, and s-maxage does not override max-age.
TEST(WeatherWire, CacheControl) {
  struct Case {
    std::string_view header;
    bool store;
    long long max_age;
    bool stated;
  };
  const Case cases[] = {
      {"", true, 0, false},
      {"max-age=300", true, 300, true},
      {"public, max-age=60, s-maxage=10", true, 60, true},
      {"Public, Max-Age=\"90\"", true, 90, true},
      {"no-cache", true, 0, true},
      {"no-store", false, 0, false},
      {"max-age=60, no-store", false, 0, true},
      {"max-age=soon", true, 0, false},
      {"max-age=-5", true, 0, false},
  };
  for (const auto& c : cases) {
    CacheRules r = cache_rules(c.header);
    EXPECT_EQ(r.store, c.store) << c.header;
    EXPECT_EQ(r.max_age.count(), c.max_age) << c.header;
    EXPECT_EQ(r.stated, c.stated) << c.header;
  }
}

TEST(WeatherWire, UserAgentNamesTheVersionAndTheContact) {
  // Built from the product's own version constant, so a new release does not break the
  // expectation.
  std::string product = "Moonwake/" + std::string(product_version);
  EXPECT_EQ(user_agent("ops@example.com"), product + " (ops@example.com)");
  EXPECT_EQ(user_agent(""), product);
  EXPECT_EQ(user_agent("  "), product);
  // A contact cannot end the header and start another.
  EXPECT_EQ(user_agent("ops@example.com\r\nX-Evil: 1"), product + " (ops@example.comX-Evil: 1)");
}

// Picks the four fields it needs from under properties and passes over the rest of the reply.
TEST(WeatherWire, PointGivesTheGrid) {
  auto grid = read_point(R"({"id":"https://api.weather.gov/points/40.7789,-73.9692","type":"Feature",
    "properties":{"gridId":"OKX","gridX":33,"gridY":37,"forecast":"https://api.weather.gov/gridpoints/OKX/33,37/forecast",
    "timeZone":"America/New_York","radarStation":"KOKX"}})");
  ASSERT_TRUE(grid) << grid.error();
  EXPECT_EQ(grid->office, "OKX");
  EXPECT_EQ(grid->x, 33);
  EXPECT_EQ(grid->y, 37);
  EXPECT_EQ(grid->time_zone, "America/New_York");

  // A number sent as a string is refused and not converted, and the error gives the path of the
  // field, which is what a reader of the log needs to find it.
  auto broken = read_point(R"({"properties":{"gridId":"OKX","gridX":"33","gridY":37}})");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("properties.gridX"), std::string::npos) << broken.error();
}

// Period highs in °C over intervals of several lengths, the hourly layer in °F with local
// offsets across the end of daylight time (01:00 comes twice), nulls left out.
constexpr std::string_view gridpoint_body = R"({"type":"Feature","properties":{
  "updateTime":"2026-10-31T19:42:10+00:00",
  "validTimes":"2026-10-31T13:00:00+00:00/P7DT12H",
  "maxTemperature":{"uom":"wmoUnit:degC","values":[
    {"validTime":"2026-11-01T11:00:00+00:00/PT13H","value":20},
    {"validTime":"2026-11-02T11:00:00+00:00/P1DT6H","value":-5.5},
    {"validTime":"2026-11-03T11:00:00+00:00/PT13H","value":null}]},
  "temperature":{"uom":"wmoUnit:degF","values":[
    {"validTime":"2026-11-01T00:00:00-04:00/PT1H","value":51},
    {"validTime":"2026-11-01T01:00:00-04:00/PT1H","value":50},
    {"validTime":"2026-11-01T01:00:00-05:00/PT3H","value":49},
    {"validTime":"2026-11-01T04:00:00-05:00/PT1H","value":null}]},
  "minTemperature":{"uom":"wmoUnit:degC","values":[]}}})";

TEST(WeatherWire, GridpointLayersInFahrenheitOverUtcIntervals) {
  auto grid = read_gridpoint(gridpoint_body);
  ASSERT_TRUE(grid) << grid.error();
  EXPECT_EQ(grid->updated, at("2026-10-31T19:42:10Z"));
  ASSERT_EQ(grid->max_temperature.size(), 2u);
  EXPECT_EQ(grid->max_temperature[0].start, at("2026-11-01T11:00:00Z"));
  EXPECT_EQ(grid->max_temperature[0].duration, 13h);
  EXPECT_DOUBLE_EQ(grid->max_temperature[0].value_f, 68.0);
  // P1DT6H in the body: a period may run longer than a day, so its length has to be read and
  // cannot be assumed.
  EXPECT_EQ(grid->max_temperature[1].duration, 30h);
  EXPECT_DOUBLE_EQ(grid->max_temperature[1].value_f, 22.1);
  ASSERT_EQ(grid->temperature.size(), 3u);
  // Midnight at −04:00 is 04:00 UTC. The first 01:00, still at −04:00, is 05:00 UTC and the
  // second, at −05:00, is 06:00 UTC, so the repeated local hour becomes two different instants.
  // Reading the local time without its offset would merge them.
  EXPECT_EQ(grid->temperature[0].start, at("2026-11-01T04:00:00Z"));
  EXPECT_EQ(grid->temperature[1].start, at("2026-11-01T05:00:00Z"));
  EXPECT_EQ(grid->temperature[2].start, at("2026-11-01T06:00:00Z"));
  EXPECT_EQ(grid->temperature[2].duration, 3h);
  EXPECT_DOUBLE_EQ(grid->temperature[2].value_f, 49.0);
}

TEST(WeatherWire, GridpointThatDoesNotReadSaysWhere) {
  struct Case {
    std::string body;
    std::string_view names;
  };
  // Puts the given layer beside a valid, empty temperature layer, so that whatever goes wrong must
  // come from maxTemperature.
  auto with_max = [](std::string_view layer) {
    return R"({"properties":{"maxTemperature":)" + std::string(layer) +
           R"(,"temperature":{"uom":"wmoUnit:degC","values":[]}}})";
  };
  // In turn: a unit that cannot be converted, an interval with no duration, a duration in years, a
  // value given as a string, a layer left out and a body that is not JSON. One bad entry fails the
  // whole reply, and the error carries its path and index where there is one.
  const Case cases[] = {
      {with_max(R"({"uom":"wmoUnit:degK","values":[{"validTime":"2026-11-01T11:00:00+00:00/PT1H","value":1}]})"),
       "unknown unit `wmoUnit:degK`"},
      {with_max(R"({"uom":"wmoUnit:degC","values":[{"validTime":"2026-11-01T11:00:00+00:00","value":1}]})"),
       "properties.maxTemperature.values[0].validTime"},
      {with_max(R"({"uom":"wmoUnit:degC","values":[{"validTime":"2026-11-01T11:00:00+00:00/PT1Y","value":1}]})"),
       "properties.maxTemperature.values[0].validTime"},
      {with_max(R"({"uom":"wmoUnit:degC","values":[{"validTime":"2026-11-01T11:00:00+00:00/PT1H","value":"1"}]})"),
       "properties.maxTemperature.values[0].value"},
      {R"({"properties":{"temperature":{"uom":"wmoUnit:degC","values":[]}}})", "maxTemperature"},
      {"<html>", "not JSON"},
  };
  for (const auto& c : cases) {
    auto grid = read_gridpoint(c.body);
    ASSERT_FALSE(grid) << c.body;
    // Looks for a fragment of the message, so the wording around it is free to change.
    EXPECT_NE(grid.error().find(c.names), std::string::npos) << grid.error();
  }
}

// Two of the five survive, in reverse order of the input. Dropped are the null value, the entry
// without a temperature, and the 40 °C reading marked X, which has a number but fails on its
// quality flag. The others convert as 3.3 × 1.8 + 32 = 37.94 and −1.7 × 1.8 + 32 = 28.94.
TEST(WeatherWire, ObservationsOldestFirstInFahrenheit) {
  // As the service lists them: newest first.
  auto seen = read_observations(R"({"type":"FeatureCollection","features":[
    {"properties":{"timestamp":"2026-12-19T15:51:00+00:00","temperature":{"unitCode":"wmoUnit:degC","value":3.3,"qualityControl":"V"}}},
    {"properties":{"timestamp":"2026-12-19T14:51:00+00:00","temperature":{"unitCode":"wmoUnit:degC","value":null,"qualityControl":"Z"}}},
    {"properties":{"timestamp":"2026-12-19T13:51:00+00:00","temperature":{"unitCode":"wmoUnit:degC","value":40,"qualityControl":"X"}}},
    {"properties":{"timestamp":"2026-12-19T12:51:00+00:00","temperature":{"unitCode":"wmoUnit:degC","value":-1.7,"qualityControl":"V"}}},
    {"properties":{"timestamp":"2026-12-19T11:51:00+00:00"}}]})");
  ASSERT_TRUE(seen) << seen.error();
  ASSERT_EQ(seen->size(), 2u);
  EXPECT_EQ((*seen)[0].at, at("2026-12-19T12:51:00Z"));
  EXPECT_NEAR((*seen)[0].temp_f, 28.94, 1e-9);
  EXPECT_EQ((*seen)[1].at, at("2026-12-19T15:51:00Z"));
  EXPECT_NEAR((*seen)[1].temp_f, 37.94, 1e-9);

  // An unknown unit is an error for the whole reply, unlike a missing value, which costs just its
  // own entry.
  auto odd = read_observations(R"({"features":[{"properties":{"timestamp":"2026-12-19T15:51:00+00:00",
    "temperature":{"unitCode":"wmoUnit:Pa","value":3}}}]})");
  ASSERT_FALSE(odd);
  EXPECT_NE(odd.error().find("features[0].properties.temperature.unitCode"), std::string::npos) << odd.error();
}

TEST(WeatherWire, ErrorBodiesInTheServicesWords) {
  struct Case {
    // The three describers share this signature, which lets one table drive them all.
    std::string (*describe)(const net::HttpReply&);
    unsigned status;
    std::string body;
    std::string text;
  };
  // A JSON problem from the weather service becomes status, title and, if given, detail. Any other
  // body follows the status with its line break turned into a space, and an empty one leaves the
  // status alone, without a colon. Open-Meteo's reason stands by itself, and its status appears
  // just when there is no reason to read. NCEI's message is followed by each field it objects to.
  const Case cases[] = {
      {nws_problem, 404,
       R"({"correlationId":"1b2c","title":"Data Unavailable For Requested Point","type":"https://api.weather.gov/problems/InvalidPoint","status":404,"detail":"Unable to provide data for requested point 10,10","instance":"https://api.weather.gov/requests/1b2c"})",
       "404 Data Unavailable For Requested Point: Unable to provide data for requested point 10,10"},
      {nws_problem, 500, R"({"title":"Unexpected Problem","status":500})", "500 Unexpected Problem"},
      {nws_problem, 502, "<html>\n<h1>Bad Gateway</h1></html>", "502: <html> <h1>Bad Gateway</h1></html>"},
      {nws_problem, 403, "", "403"},
      {open_meteo_reason, 400, R"({"error":true,"reason":"Latitude must be in range of -90 to 90°. Given: 91.0."})",
       "Latitude must be in range of -90 to 90°. Given: 91.0."},
      {open_meteo_reason, 502, "bad gateway", "HTTP 502: bad gateway"},
      {ncei_refusal, 400,
       R"({"errorMessage":"Bad request","errorCode":400,"errors":[{"field":"startDate","value":"2020-13-01","message":"must be a date"}]})",
       "400 Bad request; startDate: must be a date"},
      {ncei_refusal, 503, "busy", "503: busy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.describe(net::HttpReply{c.status, c.body, {}}), c.text) << c.body;
  }
}

// Marks an hour for which the service sent null.
double nan() { return std::nan(""); }

// Compares two series place by place. NaN is unequal even to itself, so it needs a test of its
// own. The size assertion keeps the loop inside both vectors, but a fatal failure in a helper
// returns from the helper alone, and the calling test runs on.
void expect_values(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << i;
    } else {
      EXPECT_DOUBLE_EQ(got[i], want[i]) << i;
    }
  }
}

// With several models each key ends in the model's id; with one the key is bare, and the name must
// come from the request. Times may be Unix seconds or local text without an offset, read as UTC
// here. A null becomes NaN and is not dropped, so that values and times keep the same index.
TEST(WeatherWire, ForecastReadsEachModelInBothKeyForms) {
  const std::vector<std::string> two = {"gfs_seamless", "ecmwf_ifs025"};
  auto several = read_forecast(R"({"latitude":40.78,"longitude":-73.97,"utc_offset_seconds":0,"timezone":"GMT",
    "hourly_units":{"time":"unixtime","temperature_2m_gfs_seamless":"°F","temperature_2m_ecmwf_ifs025":"°F"},
    "hourly":{"time":[1797638400,1797642000,1797645600],
      "temperature_2m_gfs_seamless":[41.2,40.9,null],
      "temperature_2m_ecmwf_ifs025":[42,41.5,41.1]}})",
                               two);
  ASSERT_TRUE(several) << several.error();
  ASSERT_EQ(several->size(), 2u);
  EXPECT_EQ((*several)[0].model, "gfs_seamless");
  EXPECT_EQ((*several)[1].model, "ecmwf_ifs025");
  ASSERT_EQ((*several)[0].times.size(), 3u);
  EXPECT_EQ((*several)[0].times[1], Time{1797642000s});
  // The third hour was null and still takes its place beside the third time.
  expect_values((*several)[0].temperature_f, {41.2, 40.9, nan()});
  expect_values((*several)[1].temperature_f, {42, 41.5, 41.1});

  const std::vector<std::string> one = {"gfs_seamless"};
  auto single = read_forecast(R"({"utc_offset_seconds":0,"hourly_units":{"temperature_2m":"°F"},
    "hourly":{"time":["2026-12-19T00:00","2026-12-19T01:00"],"temperature_2m":[30.5,null]}})",
                              one);
  ASSERT_TRUE(single) << single.error();
  ASSERT_EQ(single->size(), 1u);
  EXPECT_EQ((*single)[0].model, "gfs_seamless");
  // The text has neither seconds nor a zone; both are filled in as zero and UTC.
  EXPECT_EQ((*single)[0].times, (std::vector<Time>{at("2026-12-19T00:00:00Z"), at("2026-12-19T01:00:00Z")}));
  expect_values((*single)[0].temperature_f, {30.5, nan()});
}

// A reply is refused as a whole if any model asked for is missing, has another number of values
// than there are times, or is in another unit.
TEST(WeatherWire, ForecastThatDoesNotReadSaysWhy) {
  const std::vector<std::string> two = {"gfs_seamless", "ecmwf_ifs025"};
  struct Case {
    std::string body;
    std::string_view names;
  };
  // In the second case the first model has one value for two times; accepting it would leave hours
  // with no value behind them. In the third, the unit is wrong for one model while the other
  // states none, which is enough to refuse both.
  const Case cases[] = {
      {R"({"hourly":{"time":[0],"temperature_2m_gfs_seamless":[1]}})", "no temperature_2m for `ecmwf_ifs025`"},
      {R"({"hourly":{"time":[0,3600],"temperature_2m_gfs_seamless":[1],"temperature_2m_ecmwf_ifs025":[1,2]}})",
       "1 values for 2 times"},
      {R"({"hourly_units":{"temperature_2m_gfs_seamless":"°C"},
           "hourly":{"time":[0],"temperature_2m_gfs_seamless":[1],"temperature_2m_ecmwf_ifs025":[1]}})",
       "not °F"},
      {R"({"hourly":{"time":["soon"],"temperature_2m_gfs_seamless":[1],"temperature_2m_ecmwf_ifs025":[1]}})",
       "hourly.time[0]"},
      {R"({"daily":{}})", "hourly: missing"},
  };
  for (const auto& c : cases) {
    auto got = read_forecast(c.body, two);
    ASSERT_FALSE(got) << c.body;
    EXPECT_NE(got.error().find(c.names), std::string::npos) << got.error();
  }
}

// The control run is the key without a member number and comes out first, followed by the members
// in order of number.
TEST(WeatherWire, EnsembleMembersControlFirstInBothKeyForms) {
  // Several models: every key ends in the model's id, members in whatever order the keys come;
  // a model whose id ends another's is not confused with it.
  const std::vector<std::string> two = {"ecmwf_ifs025", "gefs025"};
  auto several = read_ensemble(R"({"hourly":{"time":[0,3600],
      "temperature_2m_ecmwf_ifs025":[50,51],
      "temperature_2m_member02_ecmwf_ifs025":[52,null],
      "temperature_2m_member01_ecmwf_ifs025":[49,48],
      "temperature_2m_gefs025":[47,46],
      "temperature_2m_member01_gefs025":[45,44],
      "temperature_2m_member01_ncep_gefs025":[0,0]}})",
                               two);
  ASSERT_TRUE(several) << several.error();
  // Results follow the order of the request, one per model, whatever else the reply contains.
  ASSERT_EQ(several->size(), 2u);
  EXPECT_EQ((*several)[0].model, "ecmwf_ifs025");
  ASSERT_EQ((*several)[0].members.size(), 3u);
  expect_values((*several)[0].members[0], {50, 51});
  expect_values((*several)[0].members[1], {49, 48});
  // Listed before member01 in the reply but placed after it, so the order comes from the number
  // and not from the key's position.
  expect_values((*several)[0].members[2], {52, nan()});
  EXPECT_EQ((*several)[0].times, (std::vector<Time>{Time{0s}, Time{3600s}}));
  EXPECT_EQ((*several)[1].model, "gefs025");
  // The control and one member. The ncep_gefs025 key ends in gefs025 too, and matching on the
  // ending alone would have made it a third.
  ASSERT_EQ((*several)[1].members.size(), 2u);
  expect_values((*several)[1].members[1], {45, 44});

  const std::vector<std::string> one = {"ecmwf_ifs025"};
  // The bare form, with member10 listed ahead of 01 and 02; it must still come last, at index 3.
  auto single = read_ensemble(R"({"hourly":{"time":[0],"temperature_2m":[50],"temperature_2m_member10":[60],
      "temperature_2m_member01":[51],"temperature_2m_member02":[52]}})",
                              one);
  ASSERT_TRUE(single) << single.error();
  ASSERT_EQ(single->size(), 1u);
  ASSERT_EQ((*single)[0].members.size(), 4u);
  expect_values((*single)[0].members[0], {50});
  expect_values((*single)[0].members[1], {51});
  expect_values((*single)[0].members[3], {60});

  // The reply holds a member for the second model and nothing for the first, and the error names
  // the first.
  auto missing = read_ensemble(R"({"hourly":{"time":[0],"temperature_2m_member01_gefs025":[1]}})", two);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no temperature_2m for `ecmwf_ifs025`"), std::string::npos) << missing.error();
}

// The result is ordered by model as requested and then by lead, so two models and two leads give
// four series, with model m and lead d at index 2m + d − 1. In the reply the first model's day 2
// stands ahead of its day 1, so keeping the order of the keys would fail.
TEST(WeatherWire, PreviousRunsByModelThenLeadInBothKeyForms) {
  const std::vector<std::string> two = {"ncep_gfs_seamless", "ecmwf_ifs025"};
  // The unit is stated for one of the four series. It is checked where it is given, and its
  // absence is no error.
  auto several = read_previous_runs(R"({"utc_offset_seconds":0,
    "hourly_units":{"time":"unixtime","temperature_2m_previous_day1_ncep_gfs_seamless":"°F"},
    "hourly":{"time":[1797638400,1797642000],
      "temperature_2m_previous_day2_ncep_gfs_seamless":[40,41],
      "temperature_2m_previous_day1_ncep_gfs_seamless":[42,null],
      "temperature_2m_previous_day1_ecmwf_ifs025":[43,44],
      "temperature_2m_previous_day2_ecmwf_ifs025":[45,46]}})",
                                    two, 2);
  ASSERT_TRUE(several) << several.error();
  ASSERT_EQ(several->size(), 4u);
  const std::pair<std::string_view, int> order[] = {
      {"ncep_gfs_seamless", 1}, {"ncep_gfs_seamless", 2}, {"ecmwf_ifs025", 1}, {"ecmwf_ifs025", 2}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*several)[i].model, order[i].first);
    EXPECT_EQ((*several)[i].lead_days, order[i].second);
    // All series of a reply share one time axis, and each carries its own copy of it.
    EXPECT_EQ((*several)[i].times, (std::vector<Time>{Time{1797638400s}, Time{1797642000s}}));
  }
  // Day 1, with its null kept as NaN; day 2 follows at index 1 though the reply lists it first.
  expect_values((*several)[0].temperature_f, {42, nan()});
  expect_values((*several)[1].temperature_f, {40, 41});
  expect_values((*several)[3].temperature_f, {45, 46});

  const std::vector<std::string> one = {"ncep_gfs_seamless"};
  // One model again means keys without an id, here ending in the lead, and no units at all.
  auto single = read_previous_runs(R"({"hourly":{"time":["2026-12-19T00:00"],
    "temperature_2m_previous_day1":[30.5],"temperature_2m_previous_day2":[31],"temperature_2m_previous_day3":[32]}})",
                                   one, 3);
  ASSERT_TRUE(single) << single.error();
  ASSERT_EQ(single->size(), 3u);
  EXPECT_EQ((*single)[2].lead_days, 3);
  expect_values((*single)[2].temperature_f, {32});

  struct Case {
    std::string body;
    std::string_view names;
  };
  const Case cases[] = {
      // A lead asked for but not served, and the plain temperature_2m is no stand-in for it.
      {R"({"hourly":{"time":[0],"temperature_2m":[1],"temperature_2m_previous_day1":[1]}})",
       "no temperature_2m_previous_day2 for `ncep_gfs_seamless`"},
      {R"({"hourly_units":{"temperature_2m_previous_day1":"°C"},
           "hourly":{"time":[0],"temperature_2m_previous_day1":[1],"temperature_2m_previous_day2":[1]}})",
       "not °F"},
      {R"({"hourly":{"time":[0,3600],"temperature_2m_previous_day1":[1],"temperature_2m_previous_day2":[1,2]}})",
       "1 values for 2 times"},
  };
  for (const auto& c : cases) {
    // Asks for two leads, so in the first case day 1 is there and day 2 is what the error must
    // name.
    auto got = read_previous_runs(c.body, one, 2);
    ASSERT_FALSE(got) << c.body;
    EXPECT_NE(got.error().find(c.names), std::string::npos) << got.error();
  }
}

// Six records give four days, sorted by date. A day goes when neither temperature can be had, as
// on the 4th, which lacks both fields, and the 5th, where both are blank. With one of the two it
// stays, the other left empty. Values may be numbers or padded strings, and a date with a time
// after it is cut to the date.
TEST(WeatherWire, DailyHistoryWithMissingDaysAndPaddedValues) {
  auto days = read_daily(R"([
    {"DATE":"2020-01-03","STATION":"USW00094728","TMAX":"  45","TMIN":"30"},
    {"DATE":"2020-01-01","STATION":"USW00094728","TMAX":41,"TMIN":"  28"},
    {"DATE":"2020-01-02","STATION":"USW00094728","TMIN":"33"},
    {"DATE":"2020-01-04","STATION":"USW00094728"},
    {"DATE":"2020-01-05","STATION":"USW00094728","TMAX":"","TMIN":" "},
    {"DATE":"2020-01-06T00:00:00","STATION":"USW00094728","TMAX":"52.0","TMIN":null}])");
  ASSERT_TRUE(days) << days.error();
  ASSERT_EQ(days->size(), 4u);
  struct Want {
    std::string_view date;
    std::optional<double> tmax, tmin;
  };
  // An absent high on the 2nd and a null low on the 6th both come out as nullopt, so a caller has
  // to check each side by itself. Neither may turn into 0, which is a real temperature.
  const Want want[] = {{"2020-01-01", 41, 28},
                       {"2020-01-02", std::nullopt, 33},
                       {"2020-01-03", 45, 30},
                       {"2020-01-06", 52, std::nullopt}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*days)[i].date, want[i].date);
    EXPECT_EQ((*days)[i].tmax_f, want[i].tmax) << want[i].date;
    EXPECT_EQ((*days)[i].tmin_f, want[i].tmin) << want[i].date;
  }

  struct Bad {
    std::string_view body;
    std::string_view names;
  };
  // Blank means missing, but text that is not a number is an error: a letter, or two digits with a
  // space between them, where trimming the padding does not help. An object in place of the list,
  // as in an error body, is refused and not taken for a history without days.
  const Bad bad[] = {{R"([{"DATE":"2020-01-01","TMAX":"M"}])", "[0].TMAX"},
                     {R"([{"DATE":"2020-01-01","TMAX":"4 5"}])", "[0].TMAX"},
                     {R"([{"DATE":"Jan 1","TMAX":"45"}])", "[0].DATE"},
                     {R"({"errorMessage":"x"})", "expected a sequence"}};
  for (const auto& b : bad) {
    auto got = read_daily(b.body);
    ASSERT_FALSE(got) << b.body;
    EXPECT_NE(got.error().find(b.names), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace moonwake::engine::sources::weather
