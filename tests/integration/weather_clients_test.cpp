// The weather data services' clients against stand-ins on loopback: what they ask for and how,
// what they make of the replies, the cache's conditional requests, retries, and error texts
// that name the service and never the API key.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "engine/sources/weather/clients.hpp"
#include "net/server.hpp"
#include "shared/version.hpp"

namespace moonwake::engine::sources::weather {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::string target;  // path and query
  std::string user_agent;
  std::string accept;
  std::string if_modified_since;
};

// A service on loopback that answers each request with the next scripted reply, or with its
// usual answer once the script is spent, and remembers every request.
class StandIn {
 public:
  explicit StandIn(std::vector<std::string> paths) {
    net::Router routes;
    for (auto& path : paths) {
      routes.push_back({net::Method::Get, path, net::Token::Public, net::Body::None,
                        [this](const net::Request& r) { return answer(r); }});
    }
    auto started =
        net::Server::start(std::make_shared<const net::RouteService>(net::RouteTable<net::Route>({routes})), {});
    EXPECT_TRUE(started) << (started ? "" : started.error());
    server_ = std::move(*started);
  }

  std::string base(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(path);
  }

  // Replies leave the queue in the order they were scripted, one per request that arrives. A retry
  // is a request too, so a test scripts one reply per attempt, not per client call.
  void script(net::Reply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
  }
  void usual(net::Reply reply) {
    std::lock_guard lock(mutex_);
    usual_ = std::move(reply);
  }
  // A copy taken under the lock. It does not grow with later requests, so a test that goes on
  // asking must call this again.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Recording the request and taking its reply happen under one lock, so with a script long
  // enough, the request at index i got the i-th scripted reply.
  net::Reply answer(const net::Request& r) {
    std::lock_guard lock(mutex_);
    std::string target(r.path);
    // The "?" is put back only when there was a query, so a plain path compares as
    // "/points/41,-74" with nothing after it.
    if (!r.query.empty()) target += "?" + std::string(r.query);
    seen_.push_back(Seen{target, std::string(r.header("user-agent")), std::string(r.header("accept")),
                         std::string(r.header("if-modified-since"))});
    if (script_.empty()) return usual_;
    // Moved out before pop_front(), which destroys the element.
    net::Reply next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  // Guards the script, the usual reply and the record, which the test's thread and the server's
  // handler both touch.
  std::mutex mutex_;
  std::deque<net::Reply> script_;
  net::Reply usual_ = net::json_reply("{}");
  std::vector<Seen> seen_;
  // Declared last and so destroyed first, while the mutex, script and record that the handler uses
  // still exist.
  std::unique_ptr<net::Server> server_;
};

// Replaces the reply's whole header list instead of adding to it, so all the headers a test wants
// go into one call. Status and body stay as they were.
net::Reply with_headers(net::Reply reply, std::vector<std::pair<std::string, std::string>> headers) {
  reply.headers = std::move(headers);
  return reply;
}

// Builds an error in the weather service's problem form, with the same status in the body and on
// the HTTP reply. Title and detail are pasted in unescaped, so they must hold no quotes or
// backslashes.
net::Reply problem(unsigned status, std::string_view title, std::string_view detail) {
  net::Reply r = net::json_reply(R"({"correlationId":"5d1e","title":")" + std::string(title) +
                                     R"(","type":"https://api.weather.gov/problems/x","status":)" +
                                     std::to_string(status) + R"(,"detail":")" + std::string(detail) + R"("})",
                                 status);
  // Set after json_reply() has built the reply, to give it the media type of a problem document in
  // place of plain JSON.
  r.content_type = "application/problem+json";
  return r;
}

// The grid cell every successful point() here reads: office OKX, x 33, y 37. That is why the
// forecast request that follows goes to /gridpoints/OKX/33,37.
const std::string point_body = R"({"type":"Feature","properties":{"gridId":"OKX","gridX":33,"gridY":37,
  "timeZone":"America/New_York"}})";

class WeatherClients : public ::testing::Test {
 protected:
  // The waits the clients asked for, in order and in place of real sleeping. They add up over a
  // whole test, whichever client made them; each test starts with an empty list.
  std::vector<std::chrono::nanoseconds> waits;

  // Settings for a client that runs at full speed: a budget of 1000 requests a second and a sleep
  // that notes the wait and returns at once. The sleep holds `this`, so a client must not outlive
  // the fixture.
  ServiceSettings settings(std::string base, std::optional<std::string> apikey = std::nullopt) {
    ServiceSettings s;
    s.base_url = std::move(base);
    s.contact = "ops@example.com";
    s.apikey = std::move(apikey);
    s.timeout = 2s;
    s.per_second = 1000;
    // The tests below show the effect: a first wait under 100 ms, a second under 200 ms, and
    // giving up after 3 attempts.
    s.retry = net::RetryPolicy{100ms, 400ms, 3};
    s.sleep = [this](std::chrono::nanoseconds d) { waits.push_back(d); };
    return s;
  }
};

class NwsAgainstStandIn : public WeatherClients {
 protected:
  // Declared before the client, so the client is destroyed first, while its service still answers.
  // The patterns cover the three kinds of request the client makes here.
  StandIn nws{{"/points/{p}", "/gridpoints/{office}/{xy}", "/stations/{id}/observations"}};
  std::unique_ptr<NwsClient> client;

  // A failed ASSERT in SetUp keeps the test body from running, so the tests can use `client`
  // without checking it.
  void SetUp() override {
    auto made = NwsClient::create(settings(nws.base()));
    ASSERT_TRUE(made) << made.error();
    client = std::move(*made);
  }
};

// The three replies are scripted in the order of the three calls, each of which makes one request.
// The requests are compared at the end, from a single snapshot.
TEST_F(NwsAgainstStandIn, AsksAsTheServiceWantsAndReadsItsGeoJson) {
  nws.script(net::json_reply(point_body));
  nws.script(net::json_reply(R"({"properties":{"updateTime":"2026-12-19T10:00:00+00:00",
    "maxTemperature":{"uom":"wmoUnit:degC","values":[{"validTime":"2026-12-19T12:00:00+00:00/PT12H","value":5}]},
    "temperature":{"uom":"wmoUnit:degC","values":[{"validTime":"2026-12-19T12:00:00+00:00/PT2H","value":0}]}}})"));
  // Newest first, as the service sends them, with a null reading in the middle. The client is to
  // drop the null and turn the order round: 5 °C at 09:51 comes out first as 41 °F, then 10 °C at
  // 11:51 as 50 °F.
  nws.script(net::json_reply(R"({"features":[
    {"properties":{"timestamp":"2026-12-19T11:51:00+00:00","temperature":{"unitCode":"wmoUnit:degC","value":10}}},
    {"properties":{"timestamp":"2026-12-19T10:51:00+00:00","temperature":{"unitCode":"wmoUnit:degC","value":null}}},
    {"properties":{"timestamp":"2026-12-19T09:51:00+00:00","temperature":{"unitCode":"wmoUnit:degC","value":5}}}]})"));

  auto grid = client->point(40.77890, -73.9692);
  ASSERT_TRUE(grid) << grid.error();
  EXPECT_EQ(grid->office, "OKX");
  auto forecast = client->gridpoint(*grid);
  ASSERT_TRUE(forecast) << forecast.error();
  ASSERT_EQ(forecast->max_temperature.size(), 1u);
  // 5 °C × 1.8 + 32 = 41 °F.
  EXPECT_DOUBLE_EQ(forecast->max_temperature[0].value_f, 41.0);
  // The "PT2H" after the slash in validTime is the length of the interval.
  EXPECT_EQ(forecast->temperature[0].duration, 2h);
  auto seen =
      client->observations("KNYC", *parse_rfc3339("2026-12-19T05:00:00.250Z"), *parse_rfc3339("2026-12-20T05:00:00Z"));
  ASSERT_TRUE(seen) << seen.error();
  ASSERT_EQ(seen->size(), 2u);
  EXPECT_DOUBLE_EQ((*seen)[0].temp_f, 41.0);
  EXPECT_DOUBLE_EQ((*seen)[1].temp_f, 50.0);

  auto requests = nws.seen();
  ASSERT_EQ(requests.size(), 3u);
  // The coordinate goes out in its shortest form: 40.77890 in the call is 40.7789 in the path.
  EXPECT_EQ(requests[0].target, "/points/40.7789,-73.9692");
  EXPECT_EQ(requests[1].target, "/gridpoints/OKX/33,37");
  // The start was given with 250 ms, and the request carries whole seconds: 05:00:00.250Z is sent
  // as 05:00:00Z.
  EXPECT_EQ(requests[2].target, "/stations/KNYC/observations?start=2026-12-19T05:00:00Z&end=2026-12-20T05:00:00Z");
  for (const Seen& r : requests) {
    // The contact from the settings is part of the agent's name, after the product and its
    // version.
    EXPECT_EQ(r.user_agent, "Moonwake/" + std::string(product_version) + " (ops@example.com)");
    EXPECT_EQ(r.accept, "application/geo+json");
  }
}

TEST_F(NwsAgainstStandIn, RefusalsReadAsTheProblemTheyDescribe) {
  nws.script(problem(404, "Data Unavailable For Requested Point", "Unable to provide data for requested point 10,10"));
  // A 404 is final. It costs one request and no wait, which the counts of 4 requests and 2 waits
  // further down depend on.
  auto refused = client->point(10, 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(),
      "weather service: 404 Data Unavailable For Requested Point: Unable to provide data for requested point 10,10");

  // Too many requests, then a failing server: tried again after the policy's waits, then answered.
  nws.script(problem(429, "Too Many Requests", "slow down"));
  nws.script(problem(503, "Service Unavailable", "try again"));
  nws.script(net::json_reply(point_body));
  auto answered = client->point(40.7789, -73.9692);
  ASSERT_TRUE(answered) << answered.error();
  // One request for the 404, then three for the second call: the 429, the 503 and the answer.
  EXPECT_EQ(nws.seen().size(), 4u);
  ASSERT_EQ(waits.size(), 2u);
  // Only the upper bounds are checked, and the second is twice the first; the exact length of a
  // wait is left open.
  EXPECT_LT(waits[0], 100ms);
  EXPECT_LT(waits[1], 200ms);

  // Three failures use up all three attempts. The same point was answered just before, but that
  // reply had no caching headers, so the client asks again instead of reusing it. The error then
  // ends with the number of attempts, which the 404's did not.
  for (int i = 0; i < 3; ++i) nws.script(problem(503, "Service Unavailable", "The upstream is down"));
  auto exhausted = client->point(40.7789, -73.9692);
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error(), "weather service: 503 Service Unavailable: The upstream is down (after 3 attempts)");

  // Valid JSON without gridX. The error names both the request and the path of the field within
  // the reply, so a change in the service's format can be found from the text alone.
  nws.script(net::json_reply(R"({"properties":{"gridId":"OKX"}})"));
  auto unreadable = client->point(40.7789, -73.9692);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(
      unreadable.error(),
      "weather service: the reply to /points/40.7789,-73.9692 does not read: properties.gridX: missing field `gridX`");
}

// Each of the three cases uses a point of its own (40.7789, 41 and 42 north), so none starts with
// an entry another has left in the cache. The request counts run on through the test: 1, then 3,
// then 5.
TEST_F(NwsAgainstStandIn, ACacheThatHonoursMaxAgeAndLastModified) {
  const std::string modified = "Sat, 19 Dec 2026 10:00:00 GMT";
  // Fresh for ten minutes: asked again, the cache answers without a request.
  nws.script(with_headers(net::json_reply(point_body), {{"Cache-Control", "public, max-age=600"}}));
  ASSERT_TRUE(client->point(40.7789, -73.9692));
  auto again = client->point(40.7789, -73.9692);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->office, "OKX");
  EXPECT_EQ(nws.seen().size(), 1u);

  // Stale at once but dated: asked again conditionally, a 304 is the cached body, and the
  // 304's own lifetime holds from then on.
  nws.script(with_headers(net::json_reply(point_body), {{"Cache-Control", "max-age=0"}, {"Last-Modified", modified}}));
  // The 304 has no body, so the grid read after it can come only from the cache.
  nws.script(with_headers(net::Reply{304, "", "", {}, nullptr}, {{"Cache-Control", "max-age=600"}}));
  ASSERT_TRUE(client->point(41, -74));
  // The second call finds an entry with max-age=0 and asks conditionally. The third, further down,
  // is covered by the 600 seconds the 304 brought and sends nothing, hence 1 + 2 = 3 requests.
  auto revalidated = client->point(41, -74);
  ASSERT_TRUE(revalidated) << revalidated.error();
  EXPECT_EQ(revalidated->x, 33);
  ASSERT_TRUE(client->point(41, -74));
  auto seen = nws.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].target, "/points/41,-74");
  EXPECT_EQ(seen[1].if_modified_since, "");
  // The service's date goes back exactly as it was received, not parsed and written anew.
  EXPECT_EQ(seen[2].if_modified_since, modified);

  // no-store: never kept, every call asks afresh and unconditionally.
  nws.script(with_headers(net::json_reply(point_body), {{"Cache-Control", "no-store"}, {"Last-Modified", modified}}));
  // Scripted twice because both calls must reach the service. The replies carry a Last-Modified as
  // well, to show that no-store outweighs it.
  nws.script(with_headers(net::json_reply(point_body), {{"Cache-Control", "no-store"}, {"Last-Modified", modified}}));
  ASSERT_TRUE(client->point(42, -74));
  ASSERT_TRUE(client->point(42, -74));
  seen = nws.seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[4].if_modified_since, "");
}

TEST_F(WeatherClients, TransportFailuresAndBadSettingsNameTheService) {
  // A port where nothing listens: the retries are used up, then the transport's error is said.
  auto nws = NwsClient::create(settings("http://127.0.0.1:9"));
  ASSERT_TRUE(nws) << nws.error();
  auto refused = (*nws)->point(40.7789, -73.9692);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("weather service: cannot connect to 127.0.0.1")) << refused.error();
  // Three attempts have two waits between them; there is none after the last.
  EXPECT_EQ(waits.size(), 2u);

  (*nws)->stop();
  // Once stopped, the client gives this error instead of another connection failure.
  auto stopped = (*nws)->point(40.7789, -73.9692);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "weather service: stopped");

  struct Case {
    std::string base;
    double per_second;
    std::string_view starts;
  };
  const Case cases[] = {{"http://api.weather.gov", 1, "weather service: plain http is only"},
                        {"ftp://127.0.0.1", 1, "weather service: `ftp://127.0.0.1` is not an https address"},
                        {"https://api.weather.gov", 0, "weather service: the request budget"}};
  for (const auto& c : cases) {
    auto s = settings(c.base);
    s.per_second = c.per_second;
    auto made = NwsClient::create(s);
    ASSERT_FALSE(made) << c.base;
    EXPECT_TRUE(made.error().starts_with(c.starts)) << made.error();
  }
}

// The key contains "+" and "/", which must be percent-encoded in a query. It therefore exists in
// two spellings, k3y+s3cret/1 and k3y%2Bs3cret%2F1, and an error text must hide both.
TEST_F(WeatherClients, OpenMeteoAsksInFahrenheitAtUtcHoursAndKeepsItsKeySecret) {
  StandIn meteo({"/v1/forecast", "/v1/ensemble"});
  const std::string key = "k3y+s3cret/1";
  auto made = OpenMeteoClient::create(settings(meteo.base("/v1"), key));
  ASSERT_TRUE(made) << made.error();
  auto& client = **made;
  const std::vector<std::string> models = {"gfs_seamless", "ecmwf_ifs025"};

  // With several models each series has the model's name at the end of its key. The results come
  // back in the order the models were asked for, so index 1 is ecmwf_ifs025.
  meteo.script(net::json_reply(R"({"utc_offset_seconds":0,"hourly":{"time":[1797638400],
    "temperature_2m_gfs_seamless":[41.5],"temperature_2m_ecmwf_ifs025":[null]}})"));
  auto forecast = client.forecast(40.7789, -73.9692, models, 3);
  ASSERT_TRUE(forecast) << forecast.error();
  ASSERT_EQ(forecast->size(), 2u);
  EXPECT_DOUBLE_EQ((*forecast)[0].temperature_f[0], 41.5);
  // A null hour is kept as NaN, so the values still line up with the times.
  EXPECT_TRUE(std::isnan((*forecast)[1].temperature_f[0]));

  const std::vector<std::string> ensembles = {"ecmwf_ifs025"};
  // With one model the keys carry no model name. The plain key counts as a member beside 01 and
  // 02, which makes three.
  meteo.script(net::json_reply(R"({"hourly":{"time":[1797638400],"temperature_2m":[40],
    "temperature_2m_member01":[41],"temperature_2m_member02":[42]}})"));
  auto ensemble = client.ensemble(40.7789, -73.9692, ensembles, 10);
  ASSERT_TRUE(ensemble) << ensemble.error();
  ASSERT_EQ(ensemble->size(), 1u);
  EXPECT_EQ((*ensemble)[0].members.size(), 3u);

  auto seen = meteo.seen();
  ASSERT_EQ(seen.size(), 2u);
  // The commas between models stay as they are while the key's reserved characters are encoded.
  EXPECT_EQ(seen[0].target,
            "/v1/forecast?latitude=40.7789&longitude=-73.9692&hourly=temperature_2m&models=gfs_seamless,ecmwf_ifs025"
            "&temperature_unit=fahrenheit&timezone=GMT&timeformat=unixtime&forecast_days=3&apikey=k3y%2Bs3cret%2F1");
  EXPECT_EQ(seen[1].target,
            "/v1/ensemble?latitude=40.7789&longitude=-73.9692&hourly=temperature_2m&models=ecmwf_ifs025"
            "&temperature_unit=fahrenheit&timezone=GMT&timeformat=unixtime&forecast_days=10&apikey=k3y%2Bs3cret%2F1");
  EXPECT_EQ(seen[0].accept, "application/json");

  // A refusal that repeats the request, key and all: the reason is said, the key is not.
  meteo.script(
      net::json_reply(R"({"error":true,"reason":"Invalid apikey k3y+s3cret/1 in apikey=k3y%2Bs3cret%2F1"})", 400));
  auto refused = client.forecast(40.7789, -73.9692, models, 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Open-Meteo: Invalid apikey <apikey> in apikey=<apikey>");

  // An empty list of models is turned down before anything is sent, so the count below stays at 3:
  // two answers and the refusal, which was not retried.
  auto unnamed = client.ensemble(40.7789, -73.9692, {}, 3);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error(), "Open-Meteo: the ensemble API needs its models named");
  EXPECT_EQ(meteo.seen().size(), 3u);

  // Without a key none is sent.
  auto keyless = OpenMeteoClient::create(settings(meteo.base("/v1")));
  ASSERT_TRUE(keyless) << keyless.error();
  meteo.script(net::json_reply(R"({"hourly":{"time":[0],"temperature_2m":[1]}})"));
  ASSERT_TRUE((*keyless)->forecast(40.7789, -73.9692, std::vector<std::string>{"gfs_seamless"}, 1));
  EXPECT_EQ(meteo.seen().back().target.find("apikey"), std::string::npos) << meteo.seen().back().target;
}

TEST_F(WeatherClients, OpenMeteoPreviousRunsOfADateRange) {
  StandIn meteo({"/v1/forecast"});
  auto made = OpenMeteoClient::create(settings(meteo.base("/v1")));
  ASSERT_TRUE(made) << made.error();
  const std::vector<std::string> models = {"ncep_gfs_seamless", "ecmwf_ifs025"};
  meteo.script(net::json_reply(R"({"utc_offset_seconds":0,"hourly":{"time":[1797638400],
    "temperature_2m_previous_day1_ncep_gfs_seamless":[41.5],"temperature_2m_previous_day1_ecmwf_ifs025":[40]}})"));
  // With one lead there is one series per model. The lead stands before the model in the reply's
  // keys: temperature_2m_previous_day1_ecmwf_ifs025.
  auto runs = (*made)->previous_runs(40.7789, -73.9692, models, "2026-12-01", "2026-12-31", 1);
  ASSERT_TRUE(runs) << runs.error();
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[1].model, "ecmwf_ifs025");
  EXPECT_DOUBLE_EQ((*runs)[1].temperature_f[0], 40);
  ASSERT_EQ(meteo.seen().size(), 1u);
  EXPECT_EQ(meteo.seen()[0].target,
            "/v1/forecast?latitude=40.7789&longitude=-73.9692&hourly=temperature_2m_previous_day1"
            "&models=ncep_gfs_seamless,ecmwf_ifs025&temperature_unit=fahrenheit&timezone=GMT&timeformat=unixtime"
            "&start_date=2026-12-01&end_date=2026-12-31");

  // Asked wrongly, nothing is sent.
  struct Case {
    std::string_view first, last;
    int leads;
    std::string_view says;
  };
  // A range that runs backwards, a day that does not exist (30 February), and 8 leads where 7 is
  // the most.
  const Case cases[] = {{"2026-12-31", "2026-12-01", 3, "no days from `2026-12-31` to `2026-12-01`"},
                        {"2026-02-30", "2026-03-01", 3, "no days from"},
                        {"2026-12-01", "2026-12-31", 8, "1 to 7 days back"}};
  for (const auto& c : cases) {
    auto refused = (*made)->previous_runs(40.7789, -73.9692, models, c.first, c.last, c.leads);
    ASSERT_FALSE(refused);
    // Searched for anywhere in the text, as the wording around it is not what this test settles.
    EXPECT_NE(refused.error().find(c.says), std::string::npos) << refused.error();
  }
  EXPECT_EQ(meteo.seen().size(), 1u);
}

TEST_F(WeatherClients, NceiDailySummariesOfOneStation) {
  // The base is the whole address of the endpoint; the client adds just the query to it.
  StandIn ncei({"/access/services/data/v1"});
  auto made = NceiClient::create(settings(ncei.base("/access/services/data/v1")));
  ASSERT_TRUE(made) << made.error();
  // The rows come out of order, one value is padded with spaces, and 1 January has no TMIN. The
  // client must sort by date, read "  45" as 45 and accept the missing low.
  ncei.script(net::json_reply(R"([{"DATE":"2020-01-02","STATION":"USW00094728","TMAX":"  45","TMIN":"30"},
    {"DATE":"2020-01-01","STATION":"USW00094728","TMAX":"41"}])"));
  auto days = (*made)->daily("USW00094728", "2020-01-01", "2020-01-31");
  ASSERT_TRUE(days) << days.error();
  ASSERT_EQ(days->size(), 2u);
  EXPECT_EQ((*days)[0].date, "2020-01-01");
  EXPECT_EQ((*days)[1].tmax_f, 45.0);
  ASSERT_EQ(ncei.seen().size(), 1u);
  EXPECT_EQ(ncei.seen()[0].target,
            "/access/services/data/v1?dataset=daily-summaries&stations=USW00094728&startDate=2020-01-01"
            "&endDate=2020-01-31&dataTypes=TMAX,TMIN&units=standard&format=json");

  // The error is put together from the status, the message and each field's complaint, giving "400
  // Bad request; stations: unknown station".
  ncei.script(net::json_reply(
      R"({"errorMessage":"Bad request","errorCode":400,"errors":[{"field":"stations","message":"unknown station"}]})",
      400));
  auto refused = (*made)->daily("USW00000000", "2020-01-01", "2020-01-31");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "NCEI: 400 Bad request; stations: unknown station");

  auto backwards = (*made)->daily("USW00094728", "2020-02-01", "2020-01-31");
  ASSERT_FALSE(backwards);
  // Still the two requests from before: the backwards range was refused without asking the
  // service.
  EXPECT_EQ(ncei.seen().size(), 2u);
}

}  // namespace
}  // namespace moonwake::engine::sources::weather
