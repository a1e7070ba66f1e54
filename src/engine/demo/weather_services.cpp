/*
 * Runs three local HTTP servers that answer like the National Weather Service, Open-Meteo and
 * NCEI, computing the temperatures of each reply from one shared, read-only WeatherWorld.
 * WeatherServices::start builds a router per service, and serve puts a server around it together
 * with a function that words refusals in that service's own error format. A handler checks the
 * request first, finds the station, and then writes its JSON through json_text. Current-weather
 * replies take the world's true temperature up to now and a model run's forecast after that. The
 * weather service's replies also contain links to their own server, whose address becomes known
 * only once it is listening.
 */
#include "engine/demo/weather_services.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <set>

#include "net/request_text.hpp"
#include "shared/json.hpp"
#include "shared/uuid.hpp"

namespace moonwake::engine::demo {

namespace {

using namespace std::chrono;
using net::Body;
using net::Method;
using net::Reply;
using net::Request;
using net::Token;
using weather::stations;

// The weather service's forecast office and grid cell of each station.
struct Grid {
  std::string_view key;
  std::string_view office;
  int x, y;
};
// station_of_grid goes from a cell to its station and grid_of goes back, so each key must equal a
// station's key. Office, x and y are compared together because a single column does not identify a
// row: chi and den both have x 74.
constexpr std::array<Grid, 8> grids = {{{"nyc", "OKX", 33, 37},
                                        {"chi", "LOT", 74, 70},
                                        {"mia", "MFL", 106, 51},
                                        {"lax", "LOX", 148, 41},
                                        {"aus", "EWX", 159, 88},
                                        {"den", "BOU", 74, 66},
                                        {"phl", "PHI", 49, 75},
                                        {"hou", "HGX", 66, 92}}};

// The pointer leads into the constant table, so it stays valid for the whole run. Null means that
// the station has no cell, which the points route answers with a 404.
const Grid* grid_of(const Station& s) {
  for (const auto& g : grids) {
    if (g.key == s.key) return &g;
  }
  return nullptr;
}

// The match is exact, including the case of the office letters; a cell next to a listed one finds
// nothing.
const Station* station_of_grid(std::string_view office, int x, int y) {
  for (const auto& g : grids) {
    if (g.office == office && g.x == x && g.y == y) return weather::station_by_key(g.key);
  }
  return nullptr;
}

// The station nearest a point, when one is within `most` degrees of it.
const Station* station_near(double latitude, double longitude, double most) {
  // best_d starts at the limit and shrinks with each closer station, so one test handles both the
  // limit and the minimum. Distance is counted in plain degrees: a point 0.1 off in latitude and
  // 0.2 in longitude is about 0.224 away, which passes a limit of 0.25 but not one of 0.05.
  const Station* best = nullptr;
  double best_d = most;
  for (const auto& s : stations()) {
    double d = std::hypot(s.latitude - latitude, s.longitude - longitude);
    if (d <= best_d) {
      best = &s;
      best_d = d;
    }
  }
  return best;
}

std::optional<double> number_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // strtod needs a terminating null, which a string_view does not promise, so the text is copied
  // first.
  std::string s(text);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The number must use up the whole text, so "40.7x" is refused. strtod also accepts "inf" and
  // "nan", which the finiteness test turns away before they reach comparisons that NaN would slip
  // through.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int> integer_of(std::string_view text) {
  auto v = number_of(text);
  // The test is on the value and not on its spelling: "7" and "7.0" both give 7, while "7.5" gives
  // nothing.
  if (!v || std::floor(*v) != *v) return std::nullopt;
  return static_cast<int>(*v);
}

std::vector<std::string> split(std::string_view text, char by) {
  std::vector<std::string> out;
  std::size_t from = 0;
  // The comparison includes the end of the text, so there is one more piece than there are
  // separators: "33,37" gives two, "a," gives "a" and an empty piece, and an empty text gives a
  // single empty piece. Callers count on this, since an empty model or variable name then fails
  // their lookup instead of vanishing.
  while (from <= text.size()) {
    std::size_t at = text.find(by, from);
    if (at == std::string_view::npos) at = text.size();
    out.emplace_back(text.substr(from, at - from));
    from = at + 1;
  }
  return out;
}

// The station of a gridpoint path's office and "x,y".
const Station* station_of_grid_path(std::string_view office, std::string_view xy_text) {
  // With any other number of parts than two, both coordinates stay empty, so a malformed path ends
  // as null just like an unknown cell and the routes need only one check.
  auto xy = split(xy_text, ',');
  auto x = xy.size() == 2 ? integer_of(xy[0]) : std::nullopt;
  auto y = xy.size() == 2 ? integer_of(xy[1]) : std::nullopt;
  return x && y ? station_of_grid(office, *x, *y) : nullptr;
}

using Query = std::vector<std::pair<std::string, std::string>>;

// The first value wins when a key is repeated. A key given with an empty value returns an empty
// string, not nullopt, so the value_or defaults of the callers apply only when the key is absent:
// "forecast_days=" is an error, whereas leaving it out means 7.
std::optional<std::string> get(const Query& q, std::string_view key) {
  for (const auto& [k, v] : q) {
    if (k == key) return v;
  }
  return std::nullopt;
}

double f_to_c(double f) { return (f - 32) / 1.8; }
// Halves go upward for negative values too: 70.5 gives 71 and -0.5 gives 0, where std::round would
// give -1.
int whole(double f) { return static_cast<int>(std::floor(f + 0.5)); }
// Used for Open-Meteo values after the unit conversion: 71 °F is 21.666… °C and becomes 21.7.
double tenths(double v) { return std::round(v * 10) / 10; }

// The callback runs before this returns, so it may capture the caller's locals by reference. It
// must close each object and array it opens, because nothing is closed for it here.
std::string json_text(const std::function<void(json::Writer&)>& write) {
  std::string out;
  out.reserve(4096);
  json::Writer w(out);
  write(w);
  return out;
}

void text_field(json::Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}

// "Sat, 19 Dec 2026 14:00:00 GMT"
std::string http_date(Time t) {
  std::time_t s = system_clock::to_time_t(time_point_cast<system_clock::duration>(t));
  // gmtime_r fills a local struct, whereas gmtime would share one buffer between the worker
  // threads that may be building replies at the same time.
  std::tm utc{};
  gmtime_r(&s, &utc);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return buf;
}

Time floor_hour(Time t) { return Time{floor<hours>(t)}; }

// --- The weather service ---------------------------------------------------------------------

constexpr std::string_view problems = "https://api.weather.gov/problems/";

// An RFC 7807 problem in the fields and order the service writes them.
Reply problem(unsigned status, std::string_view type, std::string_view title, std::string_view detail) {
  // One random id per reply, written both as the correlationId and as the end of the instance
  // address, so the two agree.
  std::string id = Uuid::random_v4().to_string();
  Reply r = net::json_reply(json_text([&](json::Writer& w) {
                              w.begin_object();
                              text_field(w, "correlationId", id);
                              text_field(w, "title", title);
                              text_field(w, "type", std::string(problems) + std::string(type));
                              w.key("status");
                              w.integer(status);
                              text_field(w, "detail", detail);
                              text_field(w, "instance", "https://api.weather.gov/requests/" + id);
                              w.end_object();
                            }),
                            status);
  // json_reply builds the reply first; the content type is replaced afterwards with the one for
  // problem documents.
  r.content_type = "application/problem+json";
  return r;
}

Reply geo_json(std::string body, Time modified, seconds max_age) {
  Reply r = net::json_reply(std::move(body));
  r.content_type = "application/geo+json";
  // The same age goes into both directives, in seconds: a caller's minutes(60) becomes
  // "max-age=3600, s-maxage=3600".
  r.headers.emplace_back("Cache-Control", "public, max-age=" + std::to_string(max_age.count()) + ", s-maxage=" +
                                              std::to_string(max_age.count()));
  r.headers.emplace_back("Last-Modified", http_date(modified));
  return r;
}

// The checks every route of the service makes first: its User-Agent rule and its refusal of
// query parameters it does not take.
std::optional<Reply> nws_refuses(const Request& r, std::initializer_list<std::string_view> takes) {
  // The header is tested before the query, so a request that fails both tests gets the 403. An
  // empty result means that the handler may go on.
  if (r.header("User-Agent").empty()) {
    return problem(403, "Forbidden", "Forbidden",
                   "A User-Agent header identifying your application and a way to contact you is required.");
  }
  // The first parameter outside the list is named in the reply and ends the check. A route that
  // passes an empty list, as the points route does, therefore refuses any parameter.
  for (const auto& [key, value] : net::parse_form(r.query)) {
    if (std::find(takes.begin(), takes.end(), key) == takes.end()) {
      return problem(400, "BadRequest", "Bad Request", "Query parameter \"" + key + "\" is not recognized");
    }
  }
  return std::nullopt;
}

void point_geometry(json::Writer& w, const Station& s) {
  w.key("geometry");
  w.begin_object();
  text_field(w, "type", "Point");
  w.key("coordinates");
  w.begin_array();
  // GeoJSON puts longitude before latitude, the reverse of the order in a /points/ path.
  w.number(s.longitude);
  w.number(s.latitude);
  w.end_array();
  w.end_object();
}

// A GeoJSON feature of the station up to its open properties: its id, geometry, @id and @type.
void begin_feature(json::Writer& w, const std::string& url, const Station& s, std::string_view type) {
  // Two objects are still open on return. The caller adds its own properties and must then end the
  // properties and the feature, in that order.
  w.begin_object();
  text_field(w, "id", url);
  text_field(w, "type", "Feature");
  point_geometry(w, s);
  w.key("properties");
  w.begin_object();
  text_field(w, "@id", url);
  text_field(w, "@type", type);
}

// Writes the path that the gridpoint routes parse again, such as /gridpoints/OKX/33,37, so a
// client can follow the link from a points reply back to the same station.
std::string grid_path(const Grid& g) {
  return "/gridpoints/" + std::string(g.office) + "/" + std::to_string(g.x) + "," + std::to_string(g.y);
}

// A layer's values: hourly values with equal consecutive hours merged (at most three), each an
// interval "start/PTnH".
void layer(json::Writer& w, std::string_view name, const std::vector<std::pair<Time, int>>& hourly_f) {
  w.key(name);
  w.begin_object();
  text_field(w, "uom", "wmoUnit:degC");
  w.key("values");
  w.begin_array();
  // The entries must be one hour apart, as the duration is just the number merged. Hours of 70,
  // 70, 70, 70 and 68 starting at midnight become 00:00/PT3H, 03:00/PT1H and 04:00/PT1H: the
  // fourth 70 starts a new interval because of the limit of three. j begins at i + 1, so each
  // interval has at least one hour and the loop moves on.
  for (std::size_t i = 0; i < hourly_f.size();) {
    std::size_t j = i + 1;
    while (j < hourly_f.size() && j - i < 3 && hourly_f[j].second == hourly_f[i].second) ++j;
    w.begin_object();
    text_field(w, "validTime", format_rfc3339_offset(hourly_f[i].first) + "/PT" + std::to_string(j - i) + "H");
    w.key("value");
    // The merge compares whole Fahrenheit degrees, which are exact integers; the conversion comes
    // only here and is not rounded, so 70 °F goes out as 21.11… and a client converting back
    // recovers 70.
    w.number(f_to_c(hourly_f[i].second));
    w.end_object();
    i = j;
  }
  w.end_array();
  w.end_object();
}

Reply gridpoint(const WeatherWorld& world, const Station& s, const Grid& g, Time now, const std::string& base) {
  // The newest run as of now serves the later hours, the period highs, updateTime and
  // Last-Modified alike, so one reply never mixes two runs.
  Time run = WeatherWorld::run_of(Source::Nws, now);
  Day today = weather::climate_day_of(s, now);
  // The series starts with the station's climate day and not with the current hour, so the hours
  // of today that have passed are included. Seven days of 24 hours make 168 values.
  Time from = weather::climate_day(s, today).start;
  constexpr int days_ahead = 7;
  Time until = from + hours(24 * days_ahead);
  std::vector<std::pair<Time, int>> hourly;
  for (Time t = from; t < until; t += hours(1)) {
    // Hours up to and including now show what happened; later hours show what the run predicts.
    // The values can therefore jump where the two meet.
    double f = t <= now ? world.temperature(s, t) : world.forecast_temperature(Source::Nws, s, t, run);
    // Rounding to whole degrees happens before layer sees the values, and it is what makes
    // neighbouring hours equal often enough to merge.
    hourly.emplace_back(t, whole(f));
  }
  std::string url = base + grid_path(g);
  return geo_json(json_text([&](json::Writer& w) {
                    w.begin_object();
                    text_field(w, "id", url);
                    text_field(w, "type", "Feature");
                    point_geometry(w, s);
                    w.key("properties");
                    w.begin_object();
                    text_field(w, "@id", url);
                    text_field(w, "@type", "wx:Gridpoint");
                    text_field(w, "updateTime", format_rfc3339_offset(run));
                    text_field(w, "validTimes", format_rfc3339_offset(from) + "/P" + std::to_string(days_ahead) + "D");
                    text_field(w, "forecastOffice", base + "/offices/" + std::string(g.office));
                    text_field(w, "gridId", g.office);
                    w.key("gridX");
                    w.integer(g.x);
                    w.key("gridY");
                    w.integer(g.y);
                    layer(w, "temperature", hourly);
                    // The period highs are daytime values, 07:00 to 19:00 local standard time.
                    w.key("maxTemperature");
                    w.begin_object();
                    text_field(w, "uom", "wmoUnit:degC");
                    w.key("values");
                    w.begin_array();
                    for (int d = 0; d < days_ahead; ++d) {
                      // The addition is done on sys_days so that it crosses month and year ends:
                      // 31 December plus one day is 1 January of the next year.
                      Day day{sys_days{today} + days(d)};
                      w.begin_object();
                      text_field(w, "validTime",
                                 format_rfc3339_offset(weather::climate_day(s, day).start + hours(7)) + "/PT12H");
                      w.key("value");
                      w.number(f_to_c(whole(world.forecast_high(Source::Nws, s, day, run))));
                      w.end_object();
                    }
                    w.end_array();
                    w.end_object();
                    w.end_object();
                    w.end_object();
                  }),
                  run, minutes(60));
}

Reply observations(const WeatherWorld& world, const Station& s, Time start, Time end, std::size_t limit, Time now,
                   const std::string& base) {
  std::string station_url = base + "/stations/" + std::string(s.icao);
  // Routine reports come at 51 minutes past each hour.
  Time last = floor_hour(std::min(end, now)) + minutes(51);
  // The newest report must not lie after the requested end or after now. At 14:55 the 14:51 report
  // is there; at 14:30 the sum is 14:51, still to come, so the list begins at 13:51.
  if (last > std::min(end, now)) last -= hours(1);
  return geo_json(json_text([&](json::Writer& w) {
                    w.begin_object();
                    text_field(w, "type", "FeatureCollection");
                    w.key("features");
                    w.begin_array();
                    std::size_t n = 0;
                    // Reports run from newest to oldest, so the limit drops the oldest ones. A
                    // report exactly at start is included, and a start after the newest report
                    // gives an empty list, not an error.
                    for (Time t = last; t >= start && n < limit; t -= hours(1), ++n) {
                      std::string id = station_url + "/observations/" + format_rfc3339_offset(t);
                      // Tenths of a degree Celsius, cut down so that no report is above the truth.
                      double c = std::floor(f_to_c(world.temperature(s, t)) * 10) / 10;
                      w.begin_object();
                      text_field(w, "id", id);
                      text_field(w, "type", "Feature");
                      point_geometry(w, s);
                      w.key("properties");
                      w.begin_object();
                      text_field(w, "@id", id);
                      text_field(w, "@type", "wx:ObservationStation");
                      text_field(w, "station", station_url);
                      text_field(w, "timestamp", format_rfc3339_offset(t));
                      w.key("temperature");
                      w.begin_object();
                      text_field(w, "unitCode", "wmoUnit:degC");
                      w.key("value");
                      // A true 71.0 °F is 21.666… °C, goes out as 21.6, and converts back to 70.88
                      // °F.
                      w.number(c);
                      text_field(w, "qualityControl", "V");
                      w.end_object();
                      w.key("maxTemperatureLast24Hours");
                      w.begin_object();
                      text_field(w, "unitCode", "wmoUnit:degC");
                      w.key("value");
                      w.null();
                      w.end_object();
                      w.end_object();
                      w.end_object();
                    }
                    w.end_array();
                    w.end_object();
                  }),
                  Time{floor<seconds>(last)}, minutes(5));
}

// --- Open-Meteo ------------------------------------------------------------------------------

Reply meteo_error(std::string_view reason) {
  // The status is 400 for the checks in the handlers; the refusal function in start overwrites it
  // with the status of the refusal it words.
  return net::json_reply(json_text([&](json::Writer& w) {
                           w.begin_object();
                           w.key("error");
                           w.boolean(true);
                           text_field(w, "reason", reason);
                           w.end_object();
                         }),
                         400);
}

// Several names may lead to one source. The requested name is kept beside the source it finds,
// because the keys of the reply are built from the name as the client wrote it.
struct Alias {
  std::string_view name;
  Source source;
};
// Model ids as the service takes them, old names and new.
constexpr std::array<Alias, 8> forecast_models = {{{"best_match", Source::Gfs},
                                                   {"gfs_seamless", Source::Gfs},
                                                   {"ncep_gfs_seamless", Source::Gfs},
                                                   {"ecmwf_ifs025", Source::Ecmwf},
                                                   {"icon_seamless", Source::Icon},
                                                   {"dwd_icon_seamless", Source::Icon},
                                                   {"gem_seamless", Source::Gem},
                                                   {"cmc_gem_seamless", Source::Gem}}};
// ecmwf_ifs025 stands in both tables but leads to the single model in one and to the ensemble in
// the other, so a lookup has to choose its table by endpoint.
constexpr std::array<Alias, 4> ensemble_models = {{{"ecmwf_ifs025", Source::EcmwfEnsemble},
                                                   {"ecmwf_ifs025_ensemble", Source::EcmwfEnsemble},
                                                   {"gfs025", Source::GfsEnsemble},
                                                   {"ncep_gefs025", Source::GfsEnsemble}}};

// How far ahead a model's runs reach.
int horizon_days(Source s) {
  // This limits the values, not the request: the ensemble endpoint accepts up to 35 forecast days,
  // and hours beyond the reach of a run come back as null.
  switch (s) {
    case Source::EcmwfEnsemble: return 15;
    case Source::GfsEnsemble: return 10;
    default: return 16;
  }
}

std::string iso_minute(Time t) {
  // The first 16 characters end at the minutes and leave no zone in the text; the reply states GMT
  // once in its header instead.
  std::string s = format_rfc3339(Time{floor<minutes>(t)});
  return s.substr(0, 16);  // 2026-12-19T00:00
}

// One series of hourly values under its key.
struct Series {
  // The function is called once for each time while the reply is being written. It may hold
  // references into the handler's call, so a Series must not outlive the request it was made for.
  std::string key;
  std::function<std::optional<double>(Time)> value;
};

// The query's temperature unit and time format, as Open-Meteo reads them.
struct HourlyFormat {
  bool fahrenheit = false;
  std::string timeformat;
};
// Both Open-Meteo handlers share these checks. The error is a finished reply that the caller
// returns as it is, and absent parameters mean celsius, GMT and iso8601.
Expected<HourlyFormat, Reply> hourly_format(const Query& q) {
  std::string unit = get(q, "temperature_unit").value_or("celsius");
  if (unit != "celsius" && unit != "fahrenheit") {
    return unexpected(meteo_error("Cannot initialize TemperatureUnit from invalid String value " + unit));
  }
  std::string zone = get(q, "timezone").value_or("GMT");
  // Only zones with no offset are accepted because hourly_reply writes an offset of 0 and the
  // handlers lay out their days from UTC midnight.
  if (zone != "GMT" && zone != "UTC") {
    return unexpected(meteo_error("The stand-in serves times in GMT only: timezone=GMT"));
  }
  std::string timeformat = get(q, "timeformat").value_or("iso8601");
  if (timeformat != "iso8601" && timeformat != "unixtime") {
    return unexpected(meteo_error("Cannot initialize Timeformat from invalid String value " + timeformat));
  }
  return HourlyFormat{unit == "fahrenheit", timeformat};
}

// An Open-Meteo reply of hourly series: its header, the units and the values beside each time.
Reply hourly_reply(const Station& s, const std::vector<Series>& series, const std::vector<Time>& times,
                   std::string_view timeformat, bool fahrenheit) {
  // The flag only chooses the label here. The values must already be in that unit, as the Series
  // functions convert them.
  std::string unit_text = fahrenheit ? "°F" : "°C";
  return net::json_reply(json_text([&](json::Writer& w) {
    w.begin_object();
    w.key("latitude");
    // These are the coordinates of the station found, not those asked for, so a client may see
    // them differ slightly from its request.
    w.number(std::round(s.latitude * 100) / 100);
    w.key("longitude");
    w.number(std::round(s.longitude * 100) / 100);
    w.key("generationtime_ms");
    w.number(0.5);
    w.key("utc_offset_seconds");
    w.integer(0);
    text_field(w, "timezone", "GMT");
    text_field(w, "timezone_abbreviation", "GMT");
    w.key("elevation");
    w.number(10.0);
    w.key("hourly_units");
    w.begin_object();
    text_field(w, "time", timeformat);
    // The units object repeats the keys of the hourly object, so both loops must go over the same
    // series.
    for (const auto& x : series) text_field(w, x.key, unit_text);
    w.end_object();
    w.key("hourly");
    w.begin_object();
    w.key("time");
    w.begin_array();
    for (Time t : times) {
      if (timeformat == "unixtime") {
        w.integer(duration_cast<seconds>(t.time_since_epoch()).count());
      } else {
        w.string(iso_minute(t));
      }
    }
    w.end_array();
    for (const auto& x : series) {
      w.key(x.key);
      w.begin_array();
      for (Time t : times) {
        auto v = x.value(t);
        // A missing value is written as null and not skipped: clients pair values with times by
        // position, and leaving one out would shift the rest of the array.
        if (v) {
          w.number(*v);
        } else {
          w.null();
        }
      }
      w.end_array();
    }
    w.end_object();
    w.end_object();
  }));
}

// Serves the forecast and the ensemble endpoint. All parameters are checked before any temperature
// is computed, and the first that fails decides the error. After that the series are set up as
// functions, and hourly_reply calls them for each hour.
Reply meteo(const WeatherWorld& world, const Request& r, Time now, bool ensemble) {
  Query q = net::parse_form(r.query);
  auto lat = number_of(get(q, "latitude").value_or(""));
  auto lon = number_of(get(q, "longitude").value_or(""));
  // An absent coordinate is read as an empty text, which is no number, so missing and malformed
  // values share this reply.
  if (!lat || !lon) return meteo_error("Parameter 'latitude' and 'longitude' must be numbers");
  if (std::abs(*lat) > 90 || std::abs(*lon) > 180) return meteo_error("Latitude must be in range of -90 to 90°. Given: " + std::to_string(*lat) + ".");
  std::string hourly = get(q, "hourly").value_or("");
  if (hourly.empty()) return meteo_error("Parameter 'hourly' is required in this stand-in");
  // A single unknown name refuses the whole request, and so does a trailing comma, since it leaves
  // an empty name.
  for (const auto& v : split(hourly, ',')) {
    if (v != "temperature_2m") {
      return meteo_error("Cannot initialize " + std::string(ensemble ? "EnsembleVariable" : "ForecastVariable") +
                         " from invalid String value " + v + " for key hourly");
    }
  }
  auto format = hourly_format(q);
  if (!format) return format.error();
  const bool fahrenheit = format->fahrenheit;
  const std::string timeformat = format->timeformat;
  // The forecast_days limit depends on the endpoint. Zero is accepted and leaves out today as
  // well, so with no past days the reply has empty arrays.
  int most_days = ensemble ? 35 : 16;
  auto forecast_days = integer_of(get(q, "forecast_days").value_or("7"));
  if (!forecast_days || *forecast_days < 0 || *forecast_days > most_days) {
    return meteo_error("Forecast days is invalid. Allowed range 0 to " + std::to_string(most_days) + ".");
  }
  auto past_days = integer_of(get(q, "past_days").value_or("0"));
  if (!past_days || *past_days < 0 || *past_days > 92) return meteo_error("Past days is invalid. Allowed range 0 to 92.");
  auto models_text = get(q, "models");
  // The forecast endpoint falls back to best_match when no model is named; the ensemble endpoint
  // has no default to fall back on.
  if (ensemble && (!models_text || models_text->empty())) return meteo_error("Parameter 'models' is required");
  std::vector<std::pair<std::string, Source>> models;
  for (const auto& name : split(models_text.value_or("best_match"), ',')) {
    std::optional<Source> found;
    // The two tables are arrays of different length and so of different type; as spans they can
    // share one conditional expression.
    for (const auto& a : ensemble ? std::span<const Alias>(ensemble_models) : std::span<const Alias>(forecast_models)) {
      if (a.name == name) found = a.source;
    }
    if (!found) return meteo_error("Cannot initialize MultiDomains from invalid String value " + name + " for key models");
    models.emplace_back(name, *found);
  }
  // The limit is wider than the 0.05 degrees of the points route, so a client may send coordinates
  // that are some way off the station.
  const Station* s = station_near(*lat, *lon, 0.25);
  if (s == nullptr) return meteo_error("No data is available for this location");

  // Conversion comes before rounding, so a Celsius value is rounded once, from the full Fahrenheit
  // figure.
  auto in_unit = [&](double f) { return tenths(fahrenheit ? f : f_to_c(f)); };
  // Days are counted from UTC midnight and today is the first forecast day. At 14:30 on 19
  // December, past_days=1 and forecast_days=2 cover 18 December 00:00 to 20 December 23:00, which
  // is 72 hours.
  Time first = Time{floor<days>(now)} - days(*past_days);
  Time end = Time{floor<days>(now)} + days(*forecast_days);
  // With one model the keys stay plain; with more, each key gets the model's name, without which
  // the models would overwrite each other in the hourly object.
  bool several = models.size() > 1;
  std::vector<Series> series;
  for (const auto& [name, source] : models) {
    Time run = WeatherWorld::run_of(source, now);
    Time reach = run + days(horizon_days(source));
    std::string suffix = several ? "_" + name : "";
    // The run and the source are copied because they change with each pass of the loop. The world
    // and what in_unit uses are held by reference, which works because the reply is written before
    // this function returns. A negative member asks for the model's single forecast.
    auto at = [&world, s, now, run, reach, source, in_unit](Time t, int member) -> std::optional<double> {
      if (t > reach) return std::nullopt;
      // Past hours take the true temperature, so all models and all ensemble members agree up to
      // now and spread only after it.
      if (t <= now) return in_unit(world.temperature(*s, t));
      double f = member < 0 ? world.forecast_temperature(source, *s, t, run)
                            : world.member_temperature(source, member, *s, t, run);
      return in_unit(f);
    };
    if (!ensemble) {
      series.push_back({"temperature_2m" + suffix, [at](Time t) { return at(t, -1); }});
      continue;
    }
    for (int m = 0; m < members(source); ++m) {
      char key[32];
      // The first member goes under the plain variable name and numbering starts with the second.
      // With two models asked for, member 7 of the first could be
      // temperature_2m_member07_ecmwf_ifs025: member number first, model last.
      if (m == 0) {
        std::snprintf(key, sizeof key, "temperature_2m");
      } else {
        std::snprintf(key, sizeof key, "temperature_2m_member%02d", m);
      }
      // m is captured by value, since the function is called only after the loop has moved on.
      series.push_back({key + suffix, [at, m](Time t) { return at(t, m); }});
    }
  }
  std::vector<Time> times;
  for (Time t = first; t < end; t += hours(1)) times.push_back(t);
  return hourly_reply(*s, series, times, timeformat, fahrenheit);
}

// The Previous Runs API: for each hour, what the run of N days before said of it.
// The archive begins when the service began keeping runs: GFS's 2 m temperature from March 2021,
// the other models from January 2024; hours before that are null, as are hours whose run of N
// days before has not yet been made.
Time archive_start(Source source) {
  Day first = source == Source::Gfs ? Day{year{2021}, March, std::chrono::day{23}}
                                    : Day{year{2024}, January, std::chrono::day{1}};
  return Time{sys_days{first}};
}


// Declared ahead of its definition, which stands with the NCEI code that also uses it.
std::optional<Day> parse_day(std::string_view text);

// The hours come from a start and an end date here, not from counts of days around now. Unlike in
// meteo, past hours too are answered from a forecast and never from the true temperature, because
// the point is to compare what was predicted.
Reply previous_runs(const WeatherWorld& world, const Request& r, Time now) {
  Query q = net::parse_form(r.query);
  auto lat = number_of(get(q, "latitude").value_or(""));
  auto lon = number_of(get(q, "longitude").value_or(""));
  if (!lat || !lon) return meteo_error("Parameter 'latitude' and 'longitude' must be numbers");
  std::string hourly = get(q, "hourly").value_or("");
  if (hourly.empty()) return meteo_error("Parameter 'hourly' is required in this stand-in");
  std::vector<std::pair<std::string, int>> variables;  // key and days back (0: the latest run)
  for (const auto& v : split(hourly, ',')) {
    // The suffix must be exactly one digit from 1 to 7. The length test is what refuses
    // temperature_2m_previous_day10, and the digit tests refuse day0 and day8.
    constexpr std::string_view prefix = "temperature_2m_previous_day";
    std::optional<int> back;
    if (v == "temperature_2m") {
      back = 0;
    } else if (v.starts_with(prefix) && v.size() == prefix.size() + 1 && v.back() >= '1' && v.back() <= '7') {
      back = v.back() - '0';
    }
    if (!back) return meteo_error("Cannot initialize ForecastVariable from invalid String value " + v + " for key hourly");
    variables.emplace_back(v, *back);
  }
  auto format = hourly_format(q);
  if (!format) return format.error();
  const bool fahrenheit = format->fahrenheit;
  const std::string timeformat = format->timeformat;
  auto first_day = parse_day(get(q, "start_date").value_or(""));
  auto last_day = parse_day(get(q, "end_date").value_or(""));
  if (!first_day || !last_day) return meteo_error("Parameter 'start_date' and 'end_date' must be dates YYYY-MM-DD");
  // Equal dates are allowed and mean one day of 24 hours.
  if (sys_days{*last_day} < sys_days{*first_day}) return meteo_error("End-date must be larger or equal than start-date");
  std::vector<std::pair<std::string, Source>> models;
  for (const auto& name : split(get(q, "models").value_or("best_match"), ',')) {
    std::optional<Source> found;
    for (const auto& a : forecast_models) {
      if (a.name == name) found = a.source;
    }
    if (!found) return meteo_error("Cannot initialize MultiDomains from invalid String value " + name + " for key models");
    models.emplace_back(name, *found);
  }
  const Station* s = station_near(*lat, *lon, 0.25);
  if (s == nullptr) return meteo_error("No data is available for this location");

  bool several = models.size() > 1;
  std::vector<Series> series;
  for (const auto& [name, source] : models) {
    for (const auto& [variable, back] : variables) {
      Source src = source;
      int days_back = back;
      series.push_back({variable + (several ? "_" + name : ""),
                        [&world, s, now, src, days_back, fahrenheit](Time t) -> std::optional<double> {
                          // Moving the hour back first picks the run that was newest that many
                          // days earlier. For 19 December 12:00 and 2 days back, it is the run
                          // that was newest at 12:00 on 17 December, and its forecast for the 19th
                          // is what is returned.
                          Time run = WeatherWorld::run_of(src, t - hours(24 * days_back));
                          // Both tests are on the run and not on the hour. An hour tomorrow at
                          // 06:00 still has a value for 1 day back when it is noon today, since
                          // that run exists, but has none for the plain variable when its run lies
                          // after now.
                          if (run < archive_start(src) || run > now) return std::nullopt;
                          double f = world.forecast_temperature(src, *s, t, run);
                          return tenths(fahrenheit ? f : f_to_c(f));
                        }});
    }
  }
  std::vector<Time> times;
  // The end date is included: the loop stops before midnight of the following day, so 18 to 19
  // December gives 48 hours.
  for (Time t = Time{sys_days{*first_day}}; t < Time{sys_days{*last_day} + days(1)}; t += hours(1)) times.push_back(t);
  return hourly_reply(*s, series, times, timeformat, fahrenheit);
}

// --- NCEI ------------------------------------------------------------------------------------

Reply ncei_error(std::string_view field, std::string_view message) {
  // The errors array holds one entry, since the checks in ncei stop at the first parameter that
  // fails.
  return net::json_reply(json_text([&](json::Writer& w) {
                           w.begin_object();
                           text_field(w, "errorMessage", "Bad Request");
                           w.key("errorCode");
                           w.integer(400);
                           w.key("errors");
                           w.begin_array();
                           w.begin_object();
                           text_field(w, "field", field);
                           text_field(w, "message", message);
                           w.end_object();
                           w.end_array();
                           w.end_object();
                         }),
                         400);
}

// A date, or the date of a full timestamp (the service takes both).
std::optional<Day> parse_day(std::string_view text) {
  // The length test turns away empty and short texts before the parser. Cutting at ten characters
  // lets "2026-12-19T00:00:00" pass as 2026-12-19; whatever follows the date is not looked at.
  return text.size() < 10 ? std::nullopt : weather::parse_iso_date(text.substr(0, 10));
}

Reply ncei(const WeatherWorld& world, const Request& r, Time now) {
  Query q = net::parse_form(r.query);
  std::string dataset = get(q, "dataset").value_or("");
  if (dataset.empty()) return ncei_error("dataset", "dataset is required");
  if (dataset != "daily-summaries") return ncei_error("dataset", "the stand-in serves only daily-summaries");
  auto first = parse_day(get(q, "startDate").value_or(""));
  if (!first) return ncei_error("startDate", "startDate must be a date of the form YYYY-MM-DD");
  auto last = parse_day(get(q, "endDate").value_or(""));
  if (!last) return ncei_error("endDate", "endDate must be a date of the form YYYY-MM-DD");
  if (sys_days{*last} < sys_days{*first}) return ncei_error("endDate", "endDate must be on or after startDate");
  // An absent format counts as csv and is refused, so a client has to ask for json explicitly.
  // Units have no default either.
  std::string format = get(q, "format").value_or("csv");
  if (format != "json") return ncei_error("format", "the stand-in serves only format=json");
  std::string units = get(q, "units").value_or("");
  if (units != "standard" && units != "metric") return ncei_error("units", "the stand-in serves units=standard or units=metric");
  std::set<std::string> types;
  for (const auto& t : split(get(q, "dataTypes").value_or("TMAX,TMIN"), ',')) types.insert(t);
  // Types other than these two are not an error; they add nothing to the rows. When dataTypes is
  // absent, both are given.
  bool tmax = types.count("TMAX") > 0, tmin = types.count("TMIN") > 0;
  std::vector<const Station*> wanted;
  // Rows follow the order of the stations in the request. An id that matches none is passed over,
  // so a request with only unknown ids gets an empty array with a normal status.
  for (const auto& id : split(get(q, "stations").value_or(""), ',')) {
    for (const auto& s : stations()) {
      if (s.ghcn == id) wanted.push_back(&s);
    }
  }
  auto value = [&](int f) {
    // Values are strings padded to a width of five: 71 °F is "   71" in standard units and " 21.7"
    // in metric ones. Clients have to strip the spaces before they parse a number.
    char buf[16];
    if (units == "standard") {
      std::snprintf(buf, sizeof buf, "%5d", f);
    } else {
      std::snprintf(buf, sizeof buf, "%5.1f", f_to_c(f));
    }
    return std::string(buf);
  };
  return net::json_reply(json_text([&](json::Writer& w) {
    w.begin_array();
    for (const Station* s : wanted) {
      // The record reaches the station's yesterday.
      sys_days yesterday = sys_days{weather::climate_day_of(*s, now)} - days(1);
      // The requested range is narrowed at both ends to what the record holds. When nothing is
      // left, from lies after to and the loop does not run, so a range wholly in the future gives
      // no rows.
      sys_days from = std::max(sys_days{*first}, sys_days{WeatherWorld::history_start});
      sys_days to = std::min(sys_days{*last}, yesterday);
      for (sys_days d = from; d <= to; d += days(1)) {
        auto h = world.history(*s, Day{d});
        // A day the history does not have is left out, so clients cannot assume that the rows are
        // consecutive.
        if (!h) continue;
        // A row needs at least one value that is both requested and present. With dataTypes=TMIN,
        // a day that has only a high gives no row rather than one with just a date.
        if (!(tmax && h->tmax_f) && !(tmin && h->tmin_f)) continue;
        w.begin_object();
        text_field(w, "DATE", weather::iso_date(Day{d}));
        text_field(w, "STATION", s->ghcn);
        // A missing value leaves its field out; it is written neither as null nor as an empty
        // string.
        if (tmax && h->tmax_f) text_field(w, "TMAX", value(*h->tmax_f));
        if (tmin && h->tmin_f) text_field(w, "TMIN", value(*h->tmin_f));
        w.end_object();
      }
    }
    w.end_array();
  }));
}

net::Route get_route(std::string path, net::Handler handler) {
  return net::Route{Method::Get, std::move(path), Token::Public, Body::None, std::move(handler)};
}

// The refusal function rewrites a plain refusal into the error format of the service, so clients
// find the same fields there as in an error from a handler.
Expected<std::unique_ptr<net::Server>, std::string> serve(net::Router router, net::RouteService::Refusal refusal) {
  auto service = std::make_shared<const net::RouteService>(net::RouteTable<net::Route>({std::move(router)}),
                                                           std::move(refusal));
  net::ServerOptions options;
  options.io_threads = 1;
  // Two workers can run handlers of the same server at once. What the handlers share must
  // therefore be constant while requests come in, and the now function must bear concurrent calls.
  options.workers = 2;
  return net::Server::start(std::move(service), std::move(options));
}

std::string plain_reason(const Reply& plain, std::string_view otherwise) {
  return plain.body.empty() ? std::string(otherwise) : plain.body;
}

}  // namespace

// The base is shared through a pointer because the routes are built before the port is known.
// Handlers read it for each request, and a copy of the text made here would stay empty.
net::Router nws_routes(std::shared_ptr<const WeatherWorld> world, WeatherServices::NowFunction now,
                       std::shared_ptr<const std::string> base) {
  return {
      get_route("/points/{point}",
                [world, now, base](const Request& r) {
                  if (auto no = nws_refuses(r, {})) return *no;
                  auto parts = split(r.params.at(0), ',');
                  auto lat = parts.size() == 2 ? number_of(parts[0]) : std::nullopt;
                  auto lon = parts.size() == 2 ? number_of(parts[1]) : std::nullopt;
                  if (!lat || !lon) {
                    // A path that is not two numbers gets NotFound; two numbers with no station
                    // close by get InvalidPoint further down, so a client can tell the cases
                    // apart.
                    return problem(404, "NotFound", "Not Found", "The requested resource was not found.");
                  }
                  const Station* s = station_near(*lat, *lon, 0.05);
                  // Guards against a null station before the grid lookup, and the test after it
                  // then covers both a point without a station and a station without a cell.
                  const Grid* g = s ? grid_of(*s) : nullptr;
                  if (g == nullptr) {
                    return problem(404, "InvalidPoint", "Data Unavailable For Requested Point",
                                   "Unable to provide data for requested point " + r.params.at(0));
                  }
                  std::string grid = *base + grid_path(*g);
                  std::string url = *base + "/points/" + r.params.at(0);
                  return geo_json(json_text([&](json::Writer& w) {
                                    // begin_feature leaves the properties and the feature open;
                                    // the two end_object calls at the bottom belong to it.
                                    begin_feature(w, url, *s, "wx:Point");
                                    text_field(w, "cwa", g->office);
                                    text_field(w, "forecastOffice", *base + "/offices/" + std::string(g->office));
                                    text_field(w, "gridId", g->office);
                                    w.key("gridX");
                                    w.integer(g->x);
                                    w.key("gridY");
                                    w.integer(g->y);
                                    text_field(w, "forecast", grid + "/forecast");
                                    text_field(w, "forecastHourly", grid + "/forecast/hourly");
                                    text_field(w, "forecastGridData", grid);
                                    text_field(w, "observationStations", grid + "/stations");
                                    text_field(w, "timeZone", s->time_zone);
                                    w.end_object();
                                    w.end_object();
                                  }),
                                  Time{floor<days>(now())}, hours(24));
                }),
      get_route("/gridpoints/{office}/{xy}",
                [world, now, base](const Request& r) {
                  if (auto no = nws_refuses(r, {"units"})) return *no;
                  const Station* s = station_of_grid_path(r.params.at(0), r.params.at(1));
                  if (s == nullptr) {
                    return problem(404, "InvalidGridpoint", "Invalid Gridpoint",
                                   "The requested gridpoint " + r.params.at(0) + "/" + r.params.at(1) +
                                       " is not valid.");
                  }
                  // grid_of is dereferenced without a test because the station was itself found
                  // through a row of the grid table.
                  return gridpoint(*world, *s, *grid_of(*s), now(), *base);
                }),
      get_route("/gridpoints/{office}/{xy}/stations",
                [now, base](const Request& r) {
                  if (auto no = nws_refuses(r, {"limit", "cursor"})) return *no;
                  const Station* s = station_of_grid_path(r.params.at(0), r.params.at(1));
                  if (s == nullptr) {
                    return problem(404, "InvalidGridpoint", "Invalid Gridpoint", "The requested gridpoint is not valid.");
                  }
                  std::string url = *base + "/stations/" + std::string(s->icao);
                  return geo_json(json_text([&](json::Writer& w) {
                                    w.begin_object();
                                    text_field(w, "type", "FeatureCollection");
                                    w.key("features");
                                    w.begin_array();
                                    // The feature is an element of the features array, so its two
                                    // objects must be closed before the array is ended.
                                    begin_feature(w, url, *s, "wx:ObservationStation");
                                    text_field(w, "stationIdentifier", s->icao);
                                    text_field(w, "name", s->station_name);
                                    text_field(w, "timeZone", s->time_zone);
                                    w.end_object();
                                    w.end_object();
                                    w.end_array();
                                    w.key("observationStations");
                                    w.begin_array();
                                    w.string(url);
                                    w.end_array();
                                    w.end_object();
                                  }),
                                  Time{floor<days>(now())}, hours(24));
                }),
      get_route("/stations/{id}/observations",
                [world, now, base](const Request& r) {
                  if (auto no = nws_refuses(r, {"start", "end", "limit"})) return *no;
                  const Station* s = nullptr;
                  for (const auto& st : stations()) {
                    // Station ids are compared exactly, so a lower-case id is not found.
                    if (st.icao == r.params.at(0)) s = &st;
                  }
                  if (s == nullptr) {
                    return problem(404, "NotFound", "Not Found", "Station " + r.params.at(0) + " not found");
                  }
                  Query q = net::parse_form(r.query);
                  // The clock is read once, so the default range and the cut-off for reports still
                  // to come refer to the same moment.
                  Time t_now = now();
                  std::optional<Time> start = t_now - days(3), end = t_now;
                  // A value that cannot be parsed replaces the default with nothing, which leads
                  // to the 400 below; it does not quietly fall back to the last three days.
                  if (auto v = get(q, "start")) start = parse_rfc3339(*v);
                  if (auto v = get(q, "end")) end = parse_rfc3339(*v);
                  if (!start || !end) {
                    return problem(400, "BadRequest", "Bad Request", "start and end must be ISO 8601 date-times");
                  }
                  // The default equals the maximum. The default range of three days has about 72
                  // hourly reports, so the limit matters only for longer ranges or when a client
                  // lowers it.
                  auto limit = integer_of(get(q, "limit").value_or("500"));
                  if (!limit || *limit < 1 || *limit > 500) {
                    return problem(400, "BadRequest", "Bad Request", "limit must be an integer from 1 to 500");
                  }
                  return observations(*world, *s, *start, *end, static_cast<std::size_t>(*limit), t_now, *base);
                }),
  };
}

// Three services that clients reach under separate base addresses share one server here; the first
// part of the path tells them apart. Forecast and ensemble run the same handler with a different
// flag.
net::Router open_meteo_routes(std::shared_ptr<const WeatherWorld> world, WeatherServices::NowFunction now) {
  return {
      get_route("/forecast-api/v1/forecast", [world, now](const Request& r) { return meteo(*world, r, now(), false); }),
      get_route("/ensemble-api/v1/ensemble", [world, now](const Request& r) { return meteo(*world, r, now(), true); }),
      get_route("/previous-runs-api/v1/forecast",
                [world, now](const Request& r) { return previous_runs(*world, r, now()); }),
  };
}

net::Router ncei_routes(std::shared_ptr<const WeatherWorld> world, WeatherServices::NowFunction now) {
  return {get_route("/access/services/data/v1", [world, now](const Request& r) { return ncei(*world, r, now()); })};
}

Expected<std::unique_ptr<WeatherServices>, std::string> WeatherServices::start(std::shared_ptr<const WeatherWorld> world,
                                                                                NowFunction now) {
  std::unique_ptr<WeatherServices> s(new WeatherServices());
  // Empty until the server has its port. The routes get a pointer to constant text, so only this
  // function can fill it in.
  auto base = std::make_shared<std::string>();
  auto nws = serve(nws_routes(world, now, base), [](Reply plain) {
    std::string reason = plain_reason(plain, "The request cannot be served.");
    // The two statuses with a problem type of their own are named; any other keeps its number
    // under a general type.
    switch (plain.status) {
      case 404: return problem(404, "NotFound", "Not Found", reason);
      case 405: return problem(405, "MethodNotAllowed", "Method Not Allowed", reason);
      default: return problem(plain.status, "Error", "Error", reason);
    }
  });
  if (!nws) return unexpected("cannot start the weather service's stand-in: " + nws.error());
  s->nws_ = std::move(*nws);
  s->urls_.nws = "http://127.0.0.1:" + std::to_string(s->nws_->port());
  // Before anyone has the port, so before the first request.
  *base = s->urls_.nws;

  auto meteo_server = serve(open_meteo_routes(world, now), [](Reply plain) {
    Reply r = meteo_error(plain_reason(plain, "The request cannot be served."));
    // meteo_error sets 400, so the status of the refusal is put back: a wrong method stays a 405
    // in Open-Meteo's format.
    r.status = plain.status;
    return r;
  });
  // Returning here destroys s, and its destructor stops the server that was already started.
  if (!meteo_server) return unexpected("cannot start Open-Meteo's stand-in: " + meteo_server.error());
  s->open_meteo_ = std::move(*meteo_server);
  std::string meteo_base = "http://127.0.0.1:" + std::to_string(s->open_meteo_->port());
  // These are bases without the last path segment, to which a client adds /forecast or /ensemble.
  // The address for NCEI below is already the complete path of its one route.
  s->urls_.open_meteo = meteo_base + "/forecast-api/v1";
  s->urls_.open_meteo_ensemble = meteo_base + "/ensemble-api/v1";
  s->urls_.open_meteo_previous_runs = meteo_base + "/previous-runs-api/v1";

  auto ncei_server = serve(ncei_routes(world, now), [](Reply plain) {
    Reply r = ncei_error("path", plain_reason(plain, "The request cannot be served."));
    r.status = plain.status;
    return r;
  });
  if (!ncei_server) return unexpected("cannot start NCEI's stand-in: " + ncei_server.error());
  s->ncei_ = std::move(*ncei_server);
  s->urls_.ncei = "http://127.0.0.1:" + std::to_string(s->ncei_->port()) + "/access/services/data/v1";
  return s;
}

WeatherServices::~WeatherServices() { stop(); }

// Callers may stop the servers before destruction. The pointers stay set, so the destructor then
// calls stop on each server once more.
void WeatherServices::stop() {
  for (auto* server : {&nws_, &open_meteo_, &ncei_}) {
    // A pointer is still null when start failed before reaching that server.
    if (*server) (*server)->stop();
  }
}

}  // namespace moonwake::engine::demo
