// Open-Meteo: the forecast API's hourly temperature_2m of deterministic models and the ensemble
// API's members, asked for in °F at UTC hours.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "engine/sources/weather/climatology.hpp"
#include "engine/sources/weather/service.hpp"
#include "engine/sources/weather/wire.hpp"
#include "shared/json.hpp"
#include "shared/text.hpp"

namespace moonwake::engine::sources::weather {

namespace {

// Serves both as the variable a request asks for and as the stem of the keys looked up in the
// reply, so the two cannot drift apart. The member prefix must go on starting with the same text.
constexpr std::string_view variable = "temperature_2m";
constexpr std::string_view member_prefix = "temperature_2m_member";

// The hourly block of a reply: its times and its columns, looked up by key.
struct Hourly {
  // Both pointers lead into the JSON document that the caller of read_hourly holds, so that
  // document must outlive this struct and stay unchanged. The units may be null; the columns are
  // not, once read_hourly has succeeded.
  const json::Value* columns = nullptr;
  const json::Value* units = nullptr;
  std::vector<Time> times;
};

// Checks what the three readers share and leaves the columns to them. Times keep the order of the
// reply, since the columns are matched to them by index.
Expected<Hourly, std::string> read_hourly(std::string_view body, json::Value& doc) {
  auto parsed = json::parse(body);
  if (!parsed) return unexpected("the reply is not JSON: " + parsed.error());
  // The document moves to the caller before any pointer into it is taken. Pointers into the local
  // result would dangle once this function returns.
  doc = std::move(*parsed);
  if (!doc.is_object()) return unexpected(".: expected a map, found " + doc.describe());
  Hourly h;
  h.columns = doc.find("hourly");
  if (h.columns == nullptr || !h.columns->is_object()) return unexpected("hourly: missing");
  h.units = doc.find("hourly_units");
  // iso8601 times are local to the reply's zone; unixtime ones are UTC whatever the zone.
  std::chrono::seconds offset{0};
  // A reply without an offset is read as UTC.
  if (const json::Value* o = doc.find("utc_offset_seconds"); o != nullptr && o->is_number()) {
    offset = std::chrono::seconds(o->kind == json::Value::Kind::Float ? static_cast<std::int64_t>(o->float_value)
                                  : o->kind == json::Value::Kind::Int ? o->int_value
                                                                      : static_cast<std::int64_t>(o->uint_value));
  }
  const json::Value* time = h.columns->find("time");
  if (time == nullptr || time->kind != json::Value::Kind::Array) return unexpected("hourly.time: missing");
  for (std::size_t i = 0; i < time->items.size(); ++i) {
    const json::Value& t = time->items[i];
    if (t.kind == json::Value::Kind::Int || t.kind == json::Value::Kind::UInt) {
      std::int64_t s = t.kind == json::Value::Kind::Int ? t.int_value : static_cast<std::int64_t>(t.uint_value);
      h.times.push_back(Time{std::chrono::seconds(s)});
    } else if (t.kind == json::Value::Kind::String) {
      // "2026-12-19T18:00", without seconds or zone.
      std::string text = t.string;
      // Sixteen characters is a time that ends at the minutes, so seconds are added. The Z then
      // has the local time parsed as if it were UTC, and the real offset is taken off below.
      if (text.size() == 16) text += ":00";
      auto at = parse_rfc3339(text + "Z");
      if (!at) return unexpected("hourly.time[" + std::to_string(i) + "]: `" + t.string + "` is not a time");
      // With an offset of 3600, a local 18:00 becomes 17:00 UTC; with -18000 it becomes 23:00.
      h.times.push_back(*at - offset);
    } else {
      return unexpected("hourly.time[" + std::to_string(i) + "]: expected a time, found " + t.describe());
    }
  }
  return h;
}

Expected<std::vector<double>, std::string> column(const Hourly& h, const std::string& key) {
  const json::Value* values = h.columns->find(key);
  if (values == nullptr || values->kind != json::Value::Kind::Array) return unexpected("hourly." + key + ": missing");
  // Value i belongs to time i, so a column of another length cannot be matched up and is refused.
  if (values->items.size() != h.times.size()) {
    return unexpected("hourly." + key + ": " + std::to_string(values->items.size()) + " values for " +
                      std::to_string(h.times.size()) + " times");
  }
  // A reply that names another unit is refused rather than converted. One that gives no unit for
  // this key is accepted as °F, the unit the requests ask for.
  if (h.units != nullptr && h.units->is_object()) {
    if (const json::Value* unit = h.units->find(key);
        unit != nullptr && unit->kind == json::Value::Kind::String && unit->string != "°F") {
      return unexpected("hourly_units." + key + ": `" + unit->string + "`, not °F");
    }
  }
  std::vector<double> out;
  out.reserve(values->items.size());
  for (std::size_t i = 0; i < values->items.size(); ++i) {
    const json::Value& v = values->items[i];
    switch (v.kind) {
      // NaN holds the place of a missing hour, because dropping it would shift every later value
      // to the wrong time. Whoever reads a series must test for it.
      case json::Value::Kind::Null: out.push_back(std::numeric_limits<double>::quiet_NaN()); break;
      case json::Value::Kind::Float: out.push_back(v.float_value); break;
      case json::Value::Kind::Int: out.push_back(static_cast<double>(v.int_value)); break;
      case json::Value::Kind::UInt: out.push_back(static_cast<double>(v.uint_value)); break;
      default:
        return unexpected("hourly." + key + "[" + std::to_string(i) + "]: expected a number, found " + v.describe());
    }
  }
  return out;
}

// The model ids a request names; none asks for the service's default.
std::vector<std::string> named(std::span<const std::string> models) {
  // The name labels the series in the result and is tried as a key suffix. It is not sent: an
  // empty list leaves the models parameter out of the request.
  if (models.empty()) return {"best_match"};
  return {models.begin(), models.end()};
}

// With one model the service writes plain keys, with several each key ends in "_<model>".
std::vector<std::string> suffixes(const std::string& model, std::size_t models) {
  // For one model the plain key is tried first and the suffixed one after it. With several, a
  // plain key would not say whose it is, so it is not tried.
  if (models <= 1) return {"", "_" + model};
  return {"_" + model};
}

// Ids are joined with commas in a request and appended to keys in the reply, so a character
// outside this set could split the list or miss its column.
bool model_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

// Gives one series per model in the order asked for, each with its own copy of the times. A model
// without a column fails the whole reply, so callers can rely on having them all.
Expected<std::vector<ModelSeries>, std::string> read_forecast(std::string_view body,
                                                              std::span<const std::string> models) {
  json::Value doc;
  auto hourly = read_hourly(body, doc);
  if (!hourly) return unexpected(hourly.error());
  std::vector<ModelSeries> out;
  for (const std::string& model : named(models)) {
    std::optional<std::vector<double>> values;
    std::string error;
    for (const std::string& suffix : suffixes(model, models.size())) {
      std::string key = std::string(variable) + suffix;
      // A missing key leads on to the next suffix, but a key that exists and cannot be read fails
      // at once, without trying the other.
      if (hourly->columns->find(key) == nullptr) continue;
      auto read = column(*hourly, key);
      if (!read) return unexpected(read.error());
      values = std::move(*read);
      break;
    }
    if (!values) return unexpected("hourly: no temperature_2m for `" + model + "`");
    out.push_back(ModelSeries{model, hourly->times, std::move(*values)});
  }
  return out;
}

// Finds each model's control run first, by the plain variable's key, then gathers the numbered
// members with the same suffix. A model that has members but no control column counts as missing.
Expected<std::vector<EnsembleSeries>, std::string> read_ensemble(std::string_view body,
                                                                 std::span<const std::string> models) {
  json::Value doc;
  auto hourly = read_hourly(body, doc);
  if (!hourly) return unexpected(hourly.error());
  std::vector<EnsembleSeries> out;
  for (const std::string& model : named(models)) {
    std::optional<EnsembleSeries> series;
    for (const std::string& suffix : suffixes(model, models.size())) {
      std::string control = std::string(variable) + suffix;
      if (hourly->columns->find(control) == nullptr) continue;
      auto first = column(*hourly, control);
      if (!first) return unexpected(first.error());
      // temperature_2m_member01<suffix>, …: by number, whatever order the keys come in.
      std::map<int, std::string> members;
      for (const auto& [key, value] : hourly->columns->members) {
        if (!key.starts_with(member_prefix)) continue;
        std::string_view rest = std::string_view(key).substr(member_prefix.size());
        std::size_t digits = 0;
        while (digits < rest.size() && digits < 4 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        // What follows the digits must be exactly this model's suffix. With several models,
        // \"temperature_2m_member01_ncep_gefs025\" leaves \"_ncep_gefs025\" and goes to that model
        // alone; with one model and plain keys, nothing may follow.
        if (digits == 0 || rest.substr(digits) != suffix) continue;
        int n = 0;
        // Numbers start at 1. If two keys give the same number, such as \"1\" and \"01\", the
        // first one met is kept.
        if (parse_decimal(rest.substr(0, digits), n) == DecimalText::Ok && n > 0) members.emplace(n, key);
      }
      // The control run goes in as member 0 and the others follow by rising number. A number the
      // reply leaves out closes up, so an index equals a member's number only when none is
      // missing.
      series = EnsembleSeries{model, hourly->times, {std::move(*first)}};
      for (const auto& [n, key] : members) {
        auto values = column(*hourly, key);
        // A member that cannot be read fails the reply instead of being left out, so the ensemble
        // does not shrink unnoticed.
        if (!values) return unexpected(values.error());
        series->members.push_back(std::move(*values));
      }
      break;
    }
    if (!series) return unexpected("hourly: no temperature_2m for `" + model + "`");
    out.push_back(std::move(*series));
  }
  return out;
}

// Used for both the request and the lookup; a lead of 2 gives \"temperature_2m_previous_day2\".
std::string previous_variable(int lead) { return std::string(variable) + "_previous_day" + std::to_string(lead); }

// Gives a series for each model and lead, with the leads of one model together: two models and
// three leads make six series. The model's suffix comes after the day, as in
// \"temperature_2m_previous_day1_ecmwf_ifs025\", and one missing pair fails the reply.
Expected<std::vector<PreviousRunSeries>, std::string> read_previous_runs(std::string_view body,
                                                                         std::span<const std::string> models,
                                                                         int leads) {
  json::Value doc;
  auto hourly = read_hourly(body, doc);
  if (!hourly) return unexpected(hourly.error());
  std::vector<PreviousRunSeries> out;
  for (const std::string& model : named(models)) {
    for (int lead = 1; lead <= leads; ++lead) {
      std::optional<std::vector<double>> values;
      for (const std::string& suffix : suffixes(model, models.size())) {
        std::string key = previous_variable(lead) + suffix;
        if (hourly->columns->find(key) == nullptr) continue;
        auto read = column(*hourly, key);
        if (!read) return unexpected(read.error());
        values = std::move(*read);
        break;
      }
      if (!values) return unexpected("hourly: no " + previous_variable(lead) + " for `" + model + "`");
      out.push_back(PreviousRunSeries{model, lead, hourly->times, std::move(*values)});
    }
  }
  return out;
}

// The service's own reason is returned alone, without the status. Any other body gives the status
// and an excerpt, such as \"HTTP 502: Bad Gateway\".
std::string open_meteo_reason(const net::HttpReply& reply) {
  if (auto doc = json::parse(reply.body); doc && doc->is_object()) {
    if (const json::Value* reason = doc->find("reason");
        reason != nullptr && reason->kind == json::Value::Kind::String) {
      return reason->string;
    }
  }
  std::string out = "HTTP " + std::to_string(reply.status);
  if (!reply.body.empty()) out += ": " + excerpt(reply.body);
  return out;
}

namespace {

class OpenMeteo final : public OpenMeteoClient {
 public:
  OpenMeteo(std::unique_ptr<ServiceClient> service, std::optional<std::string> apikey)
      : service_(std::move(service)), apikey_(std::move(apikey)) {}

  Expected<std::vector<ModelSeries>, std::string> forecast(double latitude, double longitude,
                                                           std::span<const std::string> models, int days) override {
    auto path = request("/forecast", latitude, longitude, models, days, false);
    if (!path) return unexpected(std::move(path.error()));
    // The reader needs the model ids to find its columns, so a lambda carries them along. It
    // refers to the caller's list without copying it, which holds because fetch returns the parsed
    // result.
    return service_->fetch([&](std::string_view body) { return read_forecast(body, models); }, *path);
  }

  Expected<std::vector<EnsembleSeries>, std::string> ensemble(double latitude, double longitude,
                                                              std::span<const std::string> models, int days) override {
    // The last argument makes an empty model list an error here, whereas a forecast may go without
    // one.
    auto path = request("/ensemble", latitude, longitude, models, days, true);
    if (!path) return unexpected(std::move(path.error()));
    return service_->fetch([&](std::string_view body) { return read_ensemble(body, models); }, *path);
  }

  Expected<std::vector<PreviousRunSeries>, std::string> previous_runs(double latitude, double longitude,
                                                                      std::span<const std::string> models,
                                                                      std::string_view first, std::string_view last,
                                                                      int leads) override {
    if (leads < 1 || leads > 7) return unexpected(service_->failure("the previous runs reach 1 to 7 days back"));
    // Once both parse as ISO dates, comparing the text compares the days. Equal dates ask for a
    // single day.
    if (!engine::weather::parse_iso_date(first) || !engine::weather::parse_iso_date(last) || last < first) {
      return unexpected(service_->failure("no days from `" + std::string(first) + "` to `" + std::string(last) + "`"));
    }
    auto list = model_list(latitude, longitude, models, false);
    if (!list) return unexpected(std::move(list.error()));
    std::string hourly;
    // Each lead is a variable of its own: for two leads this gives
    // \"temperature_2m_previous_day1,temperature_2m_previous_day2\".
    for (int lead = 1; lead <= leads; ++lead) hourly += (lead > 1 ? "," : "") + previous_variable(lead);
    Query query;
    query.add("latitude", coordinate_text(latitude)).add("longitude", coordinate_text(longitude)).add("hourly", hourly);
    if (!list->empty()) query.add("models", *list);
    // These settings match what the readers expect: column refuses a unit other than °F, and
    // unixtime needs no offset. With GMT the first and last days are UTC days, not the station's
    // local ones.
    query.add("temperature_unit", "fahrenheit")
        .add("timezone", "GMT")
        .add("timeformat", "unixtime")
        .add("start_date", first)
        .add("end_date", last);
    // An empty key counts as none, so the parameter is left out rather than sent blank.
    if (apikey_ && !apikey_->empty()) query.add("apikey", *apikey_);
    std::string path = "/forecast" + query.text();
    return service_->fetch([&](std::string_view body) { return read_previous_runs(body, models, leads); }, path);
  }

  void stop() override { service_->stop(); }

 private:
  // The models' ids joined as the service takes them, after the place is checked.
  Expected<std::string, std::string> model_list(double latitude, double longitude,
                                                std::span<const std::string> models, bool models_required) {
    // NaN fails these negated tests too, so it cannot reach the query.
    if (!(std::abs(latitude) <= 90) || !(std::abs(longitude) <= 180)) {
      return unexpected(service_->failure("no place at " + std::to_string(latitude) + "," + std::to_string(longitude)));
    }
    if (models_required && models.empty())
      return unexpected(service_->failure("the ensemble API needs its models named"));
    // An empty result is a valid one: it tells the caller to leave the models parameter out. One
    // bad id refuses the whole list.
    std::string list;
    for (const std::string& model : models) {
      if (!model_id(model)) return unexpected(service_->failure("`" + model + "` is not a model id"));
      list += (list.empty() ? "" : ",") + model;
    }
    return list;
  }

  Expected<std::string, std::string> request(std::string_view endpoint, double latitude, double longitude,
                                             std::span<const std::string> models, int days, bool models_required) {
    // The place is tested here as well so that a bad place is reported ahead of a bad day count,
    // whichever way the request goes on. With one day or more, model_list makes the same test.
    if (days < 1) {
      if (!(std::abs(latitude) <= 90) || !(std::abs(longitude) <= 180)) {
        return unexpected(
            service_->failure("no place at " + std::to_string(latitude) + "," + std::to_string(longitude)));
      }
      return unexpected(service_->failure("a forecast needs at least one day"));
    }
    auto listed = model_list(latitude, longitude, models, models_required);
    if (!listed) return unexpected(std::move(listed.error()));
    const std::string& list = *listed;
    Query query;
    query.add("latitude", coordinate_text(latitude))
        .add("longitude", coordinate_text(longitude))
        .add("hourly", variable);
    if (!list.empty()) query.add("models", list);
    // The same unit, zone and time format as in previous_runs, since all the replies go through
    // read_hourly and column. The day count runs over UTC days.
    query.add("temperature_unit", "fahrenheit")
        .add("timezone", "GMT")
        .add("timeformat", "unixtime")
        .add("forecast_days", std::to_string(days));
    if (apikey_ && !apikey_->empty()) query.add("apikey", *apikey_);
    return std::string(endpoint) + query.text();
  }

  std::unique_ptr<ServiceClient> service_;
  std::optional<std::string> apikey_;
};

}  // namespace

Expected<std::unique_ptr<OpenMeteoClient>, std::string> OpenMeteoClient::create(ServiceSettings settings) {
  // The key is copied out first because the settings are moved into the service client on the next
  // line, and it is needed here to build the queries.
  std::optional<std::string> apikey = settings.apikey;
  auto service = ServiceClient::create("Open-Meteo", std::move(settings), "application/json", open_meteo_reason);
  if (!service) return unexpected(std::move(service.error()));
  return std::unique_ptr<OpenMeteoClient>(new OpenMeteo(std::move(*service), std::move(apikey)));
}

}  // namespace moonwake::engine::sources::weather
