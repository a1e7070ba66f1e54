// NCEI's Access Data Service: a station's GHCN-Daily highs and lows in °F.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/sources/weather/service.hpp"
#include "engine/sources/weather/wire.hpp"
#include "shared/json.hpp"

namespace moonwake::engine::sources::weather {

namespace {

// Tests the shape only, four digits, two and two with hyphens between, not the calendar:
// 2024-02-31 passes. The fixed width is what lets dates be compared as plain text further down.
bool date_text(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (d[i] < '0' || d[i] > '9') return false;
  }
  return true;
}

// A value as the service writes it: a number, or a number in a string padded with spaces; an
// empty string or a missing key is no value.
Expected<std::optional<double>, std::string> reading(const json::Value* v, const std::string& where) {
  // No value is a success with an empty optional, kept apart from the error that a malformed value
  // gives.
  if (v == nullptr || v->is_null()) return std::optional<double>{};
  switch (v->kind) {
    case json::Value::Kind::Float: return std::optional(v->float_value);
    case json::Value::Kind::Int: return std::optional(static_cast<double>(v->int_value));
    case json::Value::Kind::UInt: return std::optional(static_cast<double>(v->uint_value));
    case json::Value::Kind::String: {
      std::string_view text = v->string;
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      if (text.empty()) return std::optional<double>{};
      // The number must fill the whole trimmed text: \"  71 \" gives 71, while \"71F\" stops at
      // the F and is an error. The finite test is needed because from_chars also accepts \"nan\"
      // and \"inf\".
      double value = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return unexpected(where + ": `" + v->string + "` is not a number");
      }
      return std::optional(value);
    }
    default: return unexpected(where + ": expected a number, found " + v->describe());
  }
}

}  // namespace

// Takes the reply whole or not at all: one malformed row fails it, with the row's index in the
// message, so a gap in the result means the service had no value for that day.
Expected<std::vector<DailyRecord>, std::string> read_daily(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc) return unexpected("the reply is not JSON: " + doc.error());
  if (doc->kind != json::Value::Kind::Array) return unexpected(".: expected a sequence, found " + doc->describe());
  std::vector<DailyRecord> out;
  for (std::size_t i = 0; i < doc->items.size(); ++i) {
    const json::Value& row = doc->items[i];
    std::string where = "[" + std::to_string(i) + "]";
    if (!row.is_object()) return unexpected(where + ": expected a map, found " + row.describe());
    // Text shorter than ten characters fails the length test in date_text. \"2024-01-05T00:00:00\"
    // passes and is stored below as 2024-01-05.
    const json::Value* date = row.find("DATE");
    // Daily rows may carry a midnight time after the date.
    if (date == nullptr || date->kind != json::Value::Kind::String ||
        !date_text(std::string_view(date->string).substr(0, 10))) {
      return unexpected(where + ".DATE: not a date");
    }
    auto tmax = reading(row.find("TMAX"), where + ".TMAX");
    if (!tmax) return unexpected(tmax.error());
    auto tmin = reading(row.find("TMIN"), where + ".TMIN");
    if (!tmin) return unexpected(tmin.error());
    // A day with just one of the two is kept, with the other left empty, so callers must test
    // both.
    if (!*tmax && !*tmin) continue;
    out.push_back(DailyRecord{date->string.substr(0, 10), *tmax, *tmin});
  }
  // Year, month and day stand in that order at fixed width, so text order is date order. Rows with
  // the same date are all kept, in the order of the reply.
  std::stable_sort(out.begin(), out.end(), [](const DailyRecord& a, const DailyRecord& b) { return a.date < b.date; });
  return out;
}

// Builds one line from the status and the JSON error body, such as \"400 Bad request; startDate:
// missing\". An entry with no text message is skipped, and one with no field name shows its
// message alone.
std::string ncei_refusal(const net::HttpReply& reply) {
  std::string out = std::to_string(reply.status);
  if (auto doc = json::parse(reply.body); doc && doc->is_object()) {
    const json::Value* message = doc->find("errorMessage");
    if (message != nullptr && message->kind == json::Value::Kind::String) {
      out += " " + message->string;
      if (const json::Value* errors = doc->find("errors");
          errors != nullptr && errors->kind == json::Value::Kind::Array) {
        for (const json::Value& e : errors->items) {
          const json::Value* field = e.is_object() ? e.find("field") : nullptr;
          const json::Value* text = e.is_object() ? e.find("message") : nullptr;
          if (text == nullptr || text->kind != json::Value::Kind::String) continue;
          out += "; ";
          if (field != nullptr && field->kind == json::Value::Kind::String) out += field->string + ": ";
          out += text->string;
        }
      }
      return out;
    }
  }
  // Reached when the body is not JSON or has no errorMessage text; an empty body leaves just the
  // status.
  if (!reply.body.empty()) out += ": " + excerpt(reply.body);
  return out;
}

namespace {

class Ncei final : public NceiClient {
 public:
  explicit Ncei(std::unique_ptr<ServiceClient> service) : service_(std::move(service)) {}

  Expected<std::vector<DailyRecord>, std::string> daily(std::string_view station, std::string_view first,
                                                        std::string_view last) override {
    // Capitals and digits only. A comma would turn the parameter into a list of stations, and
    // read_daily does not look at which station a row belongs to.
    bool plain = !station.empty() && std::all_of(station.begin(), station.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (!plain) return unexpected(service_->failure("no station `" + std::string(station) + "`"));
    // The text comparison holds because both dates have passed the shape test first. The same day
    // twice is a valid range of one day.
    if (!date_text(first) || !date_text(last) || last < first) {
      return unexpected(service_->failure("no days from `" + std::string(first) + "` to `" + std::string(last) + "`"));
    }
    Query query;
    // \"standard\" is what makes the values come back in °F. read_daily neither converts nor
    // checks the unit, so the two must change together.
    query.add("dataset", "daily-summaries")
        .add("stations", station)
        .add("startDate", first)
        .add("endDate", last)
        .add("dataTypes", "TMAX,TMIN")
        .add("units", "standard")
        .add("format", "json");
    return service_->fetch(read_daily, query.text());
  }

  void stop() override { service_->stop(); }

 private:
  std::unique_ptr<ServiceClient> service_;
};

}  // namespace

// A failure to set up the service client is passed on as it is, so a client that exists has a
// service to call.
Expected<std::unique_ptr<NceiClient>, std::string> NceiClient::create(ServiceSettings settings) {
  auto service = ServiceClient::create("NCEI", std::move(settings), "application/json", ncei_refusal);
  if (!service) return unexpected(std::move(service.error()));
  return std::unique_ptr<NceiClient>(new Ncei(std::move(*service)));
}

}  // namespace moonwake::engine::sources::weather
