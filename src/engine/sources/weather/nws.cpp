// The weather service (api.weather.gov): a point's grid, the grid's forecast layers and a
// station's observations, as GeoJSON.
#include <algorithm>
#include <cmath>

#include "engine/sources/weather/service.hpp"
#include "engine/sources/weather/wire.hpp"
#include "shared/json.hpp"
#include "shared/text.hpp"

namespace moonwake::engine::sources::weather {

namespace {

// The structs down to Observations mirror the JSON of the replies. Each has a read_value overload
// beside it that maps the service's key names to the members, and a nested struct needs its own
// overload too.
struct PointProperties {
  std::string grid_id;
  std::int32_t grid_x = 0;
  std::int32_t grid_y = 0;
  std::optional<std::string> time_zone;
};
void read_value(const json::Value& v, const std::string& path, PointProperties& out) {
  json::Object o(v, path);
  o.field("gridId", out.grid_id);
  o.field("gridX", out.grid_x);
  o.field("gridY", out.grid_y);
  o.field("timeZone", out.time_zone);
}

// The time is text of the form \"2026-12-19T18:00:00+00:00/PT3H\", a start and a length, which
// read_layer splits. The value may be null.
struct LayerValue {
  std::string valid_time;
  std::optional<double> value;
};
void read_value(const json::Value& v, const std::string& path, LayerValue& out) {
  json::Object o(v, path);
  o.field("validTime", out.valid_time);
  o.field("value", out.value);
}

// One unit stands for the whole layer, unlike an observation, where each quantity names its own.
struct Layer {
  std::string uom;
  std::vector<LayerValue> values;
};
void read_value(const json::Value& v, const std::string& path, Layer& out) {
  json::Object o(v, path);
  o.field("uom", out.uom);
  o.field("values", out.values);
}

// The layers are optional here so that read_gridpoint can say itself which one is missing.
struct GridProperties {
  std::optional<std::string> update_time;
  std::optional<Layer> max_temperature;
  std::optional<Layer> temperature;
};
void read_value(const json::Value& v, const std::string& path, GridProperties& out) {
  json::Object o(v, path);
  o.field("updateTime", out.update_time);
  o.field("maxTemperature", out.max_temperature);
  o.field("temperature", out.temperature);
}

struct Quantity {
  std::string unit_code;
  std::optional<double> value;
  std::optional<std::string> quality_control;
};
void read_value(const json::Value& v, const std::string& path, Quantity& out) {
  json::Object o(v, path);
  o.field("unitCode", out.unit_code);
  o.field("value", out.value);
  o.field("qualityControl", out.quality_control);
}

struct ObservationProperties {
  std::string timestamp;
  std::optional<Quantity> temperature;
};
void read_value(const json::Value& v, const std::string& path, ObservationProperties& out) {
  json::Object o(v, path);
  o.field("timestamp", out.timestamp);
  o.field("temperature", out.temperature);
}

// The GeoJSON wrapper around whatever properties a reply carries; the geometry is not read.
template <class Properties>
struct Feature {
  Properties properties;
};
template <class Properties>
void read_value(const json::Value& v, const std::string& path, Feature<Properties>& out) {
  json::Object(v, path).field("properties", out.properties);
}

struct Observations {
  std::vector<Feature<ObservationProperties>> features;
};
void read_value(const json::Value& v, const std::string& path, Observations& out) {
  json::Object(v, path).field("features", out.features);
}

// A value in the unit the service names ("wmoUnit:degC", or the older "unit:degC") in °F.
std::optional<double> fahrenheit(std::string_view unit, double value) {
  // Everything up to the first colon goes, and a unit without a prefix is taken as it stands. 20
  // degC and 293.15 K both give 68. An unknown unit gives no value, which the callers turn into an
  // error rather than guess.
  if (auto colon = unit.find(':'); colon != std::string_view::npos) unit.remove_prefix(colon + 1);
  if (unit == "degF") return value;
  if (unit == "degC") return value * 9.0 / 5.0 + 32.0;
  if (unit == "K") return (value - 273.15) * 9.0 / 5.0 + 32.0;
  return std::nullopt;
}

// Turns a layer into intervals in °F, ordered by start. Gaps and overlaps between intervals are
// not looked for, so a reader must not assume that one ends where the next begins.
Expected<std::vector<Interval>, std::string> read_layer(const Layer& layer, std::string_view name) {
  std::vector<Interval> out;
  for (std::size_t i = 0; i < layer.values.size(); ++i) {
    const LayerValue& v = layer.values[i];
    std::string where = std::string(name) + ".values[" + std::to_string(i) + "]";
    // A null value is passed over before its time is parsed, so a bad time beside it is no error.
    // It leaves a gap in the intervals.
    if (!v.value) continue;
    // Without a slash the position is npos, so the substr below takes the whole text as the start;
    // the length is then empty, and the entry is refused.
    auto slash = v.valid_time.find('/');
    auto start = parse_rfc3339(std::string_view(v.valid_time).substr(0, slash));
    auto length =
        slash == std::string::npos ? std::nullopt : parse_duration(std::string_view(v.valid_time).substr(slash + 1));
    if (!start || !length) return unexpected(where + ".validTime: `" + v.valid_time + "` is not a time and a duration");
    // The unit is looked at per value, so a layer with no values gives an empty list whatever its
    // unit says.
    auto f = fahrenheit(layer.uom, *v.value);
    if (!f) return unexpected(std::string(name) + ".uom: unknown unit `" + layer.uom + "`");
    out.push_back(Interval{*start, *length, *f});
  }
  std::stable_sort(out.begin(), out.end(), [](const Interval& a, const Interval& b) { return a.start < b.start; });
  return out;
}

// Such an id goes straight into a request path, where a slash or question mark would change which
// resource is asked for.
bool plain_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

// Reads the ISO 8601 durations made of days, hours, minutes and seconds. \"P1DT6H\" is 86400 +
// 21600 = 108000 seconds. Years, months and weeks are refused: before the T the one unit accepted
// is D, so the M of \"P1M\" is not mistaken for minutes.
std::optional<std::chrono::seconds> parse_duration(std::string_view text) {
  if (!text.starts_with('P')) return std::nullopt;
  text.remove_prefix(1);
  std::chrono::seconds total{0};
  bool in_time = false;
  bool any = false;
  std::string_view units = "D";
  while (!text.empty()) {
    // The T changes the accepted units from days to hours, minutes and seconds. A second T is
    // refused, and so is one with nothing after it, as in \"P1DT\".
    if (text.front() == 'T') {
      if (in_time) return std::nullopt;
      in_time = true;
      units = "HMS";
      text.remove_prefix(1);
      if (text.empty()) return std::nullopt;
      continue;
    }
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Refuses a unit without a number, a number without a unit, and fractions, since a point is no
    // unit. Nine digits is the limit that keeps the sum in range: 999999999 days is about 8.6e13
    // seconds, well inside 64 bits.
    if (digits == 0 || digits > 9 || digits == text.size()) return std::nullopt;
    long long n = 0;
    if (parse_decimal(text.substr(0, digits), n) != DecimalText::Ok) return std::nullopt;
    char unit = text[digits];
    // In \"PT30M2H\" the M is found at index 1 of \"HMS\", which leaves \"S\", so the H that
    // follows is no longer found and the text is refused.
    auto at = units.find(unit);
    if (at == std::string_view::npos) return std::nullopt;
    units.remove_prefix(at + 1);  // each unit once, largest first
    switch (unit) {
      case 'D': total += std::chrono::days(n); break;
      case 'H': total += std::chrono::hours(n); break;
      case 'M': total += std::chrono::minutes(n); break;
      case 'S': total += std::chrono::seconds(n); break;
    }
    any = true;
    text.remove_prefix(digits + 1);
  }
  // \"P\" alone and \"PT0S\" both end here, so a caller that gets a duration can count on it being
  // above zero.
  if (!any || total.count() <= 0) return std::nullopt;
  return total;
}

// A point without a time zone is still usable and gets an empty one.
Expected<GridPoint, std::string> read_point(std::string_view body) {
  auto point = read_body<Feature<PointProperties>>(body);
  if (!point) return unexpected(point.error());
  const PointProperties& p = point->properties;
  return GridPoint{p.grid_id, p.grid_x, p.grid_y, p.time_zone.value_or("")};
}

Expected<GridForecast, std::string> read_gridpoint(std::string_view body) {
  auto grid = read_body<Feature<GridProperties>>(body);
  if (!grid) return unexpected(grid.error());
  const GridProperties& p = grid->properties;
  GridForecast out;
  // A missing update time is accepted and leaves the field empty, but one that is present and
  // cannot be parsed fails the reply.
  if (p.update_time) {
    out.updated = parse_rfc3339(*p.update_time);
    if (!out.updated) return unexpected("properties.updateTime: `" + *p.update_time + "` is not a time");
  }
  // Both layers are needed, though either may be empty. When both are missing the message names
  // maxTemperature.
  if (!p.max_temperature || !p.temperature) {
    return unexpected(std::string("properties: missing layer `") +
                      (p.max_temperature ? "temperature" : "maxTemperature") + "`");
  }
  auto highs = read_layer(*p.max_temperature, "properties.maxTemperature");
  if (!highs) return unexpected(highs.error());
  auto hourly = read_layer(*p.temperature, "properties.temperature");
  if (!hourly) return unexpected(hourly.error());
  out.max_temperature = std::move(*highs);
  out.temperature = std::move(*hourly);
  return out;
}

// Gives the readings in time order, with one for each moment. A feature without a usable
// temperature is skipped before its time is read, but a bad time or unit on a usable one fails the
// whole reply.
Expected<std::vector<Observation>, std::string> read_observations(std::string_view body) {
  auto collection = read_body<Observations>(body);
  if (!collection) return unexpected(collection.error());
  std::vector<Observation> out;
  for (std::size_t i = 0; i < collection->features.size(); ++i) {
    const ObservationProperties& p = collection->features[i].properties;
    // A missing value, or one the quality control rejected, is no reading.
    if (!p.temperature || !p.temperature->value || p.temperature->quality_control == "X") continue;
    std::string where = "features[" + std::to_string(i) + "].properties";
    auto at = parse_rfc3339(p.timestamp);
    if (!at) return unexpected(where + ".timestamp: `" + p.timestamp + "` is not a time");
    auto f = fahrenheit(p.temperature->unit_code, *p.temperature->value);
    if (!f) return unexpected(where + ".temperature.unitCode: unknown unit `" + p.temperature->unit_code + "`");
    out.push_back(Observation{*at, *f});
  }
  // The sort must come before the erase, because std::unique compares neighbours only. As the sort
  // is stable, the reading kept for a repeated time is the one that came first in the reply.
  std::stable_sort(out.begin(), out.end(), [](const Observation& a, const Observation& b) { return a.at < b.at; });
  out.erase(
      std::unique(out.begin(), out.end(), [](const Observation& a, const Observation& b) { return a.at == b.at; }),
      out.end());
  return out;
}

// Words an error body with a title and a detail as \"404 Not Found: no such station\". With the
// detail alone it reads \"404: no such station\".
std::string nws_problem(const net::HttpReply& reply) {
  std::string out = std::to_string(reply.status);
  auto doc = json::parse(reply.body);
  if (doc && doc->is_object()) {
    const json::Value* title = doc->find("title");
    const json::Value* detail = doc->find("detail");
    bool has_title = title != nullptr && title->kind == json::Value::Kind::String && !title->string.empty();
    bool has_detail = detail != nullptr && detail->kind == json::Value::Kind::String && !detail->string.empty();
    if (has_title || has_detail) {
      if (has_title) out += " " + title->string;
      if (has_detail) out += ": " + detail->string;
      return out;
    }
  }
  // Without a title or detail to show, the start of the raw body stands in.
  if (!reply.body.empty()) out += ": " + excerpt(reply.body);
  return out;
}

namespace {

class Nws final : public NwsClient {
 public:
  explicit Nws(std::unique_ptr<ServiceClient> service) : service_(std::move(service)) {}

  Expected<GridPoint, std::string> point(double latitude, double longitude) override {
    // Written as a negated test so that NaN, for which every comparison is false, is refused along
    // with values out of range.
    if (!(std::abs(latitude) <= 90) || !(std::abs(longitude) <= 180)) {
      return unexpected(service_->failure("no point at " + std::to_string(latitude) + "," + std::to_string(longitude)));
    }
    return service_->fetch(read_point, "/points/" + coordinate_text(latitude) + "," + coordinate_text(longitude));
  }

  Expected<GridForecast, std::string> gridpoint(const GridPoint& grid) override {
    // The grid's office came from an earlier reply and becomes part of the path, so it is checked
    // like an id given by the caller.
    if (!plain_id(grid.office) || grid.x < 0 || grid.y < 0) {
      return unexpected(
          service_->failure("no grid `" + grid.office + "` " + std::to_string(grid.x) + "," + std::to_string(grid.y)));
    }
    return service_->fetch(read_gridpoint,
                           "/gridpoints/" + grid.office + "/" + std::to_string(grid.x) + "," + std::to_string(grid.y));
  }

  Expected<std::vector<Observation>, std::string> observations(std::string_view station, Time start,
                                                               Time end) override {
    if (!plain_id(station)) return unexpected(service_->failure("no station `" + std::string(station) + "`"));
    using std::chrono::floor;
    using std::chrono::seconds;
    Query query;
    // Both ends are cut down to whole seconds, so 12:00:05.9 is sent as 12:00:05. The start can
    // only move earlier, which keeps a reading taken right at the start.
    query.add("start", format_rfc3339(floor<seconds>(start))).add("end", format_rfc3339(floor<seconds>(end)));
    return service_->fetch(read_observations, "/stations/" + std::string(station) + "/observations" + query.text());
  }

  void stop() override { service_->stop(); }

 private:
  std::unique_ptr<ServiceClient> service_;
};

}  // namespace

// nws_problem goes along so that the service's refusals are worded from its own error format.
Expected<std::unique_ptr<NwsClient>, std::string> NwsClient::create(ServiceSettings settings) {
  auto service = ServiceClient::create("weather service", std::move(settings), "application/geo+json", nws_problem);
  if (!service) return unexpected(std::move(service.error()));
  return std::unique_ptr<NwsClient>(new Nws(std::move(*service)));
}

}  // namespace moonwake::engine::sources::weather
