/*
 * Serves two weather reports as JSON. The analysis is a stored text that is parsed and returned
 * whole, with no check of its fields. The calibration is built at request time: the scores and the
 * newest fit are read over one connection, then the betting rule and the verdict are derived from
 * those same scores. Small helpers turn each part into a JSON value, and absent numbers become
 * null instead of zero.
 */
#include "api/routes/weather.hpp"

#include <chrono>

#include "api/request.hpp"
#include "engine/scanners/weather/calibration.hpp"
#include "shared/time.hpp"
#include "store/engine_state.hpp"
#include "store/query.hpp"

namespace moonwake::api::weather {

ApiResponse<json::Sorted> weather_analysis(const ApiState& state) {
  using json::Value;
  auto conn = state.db->acquire();
  auto stored = store::state_value(*conn, "weather_analysis");
  // Before a first analysis is stored, the reply is a success with an empty list, zero counts and
  // a null scan time, so a client can read these fields without a special case.
  if (!stored) {
    Value empty = Value::object();
    empty.set("cities", Value::array())
        .set("scanned_at", Value::null_value())
        .set("total_markets_scanned", Value::integer(0))
        .set("total_markets_skipped", Value::integer(0))
        .set("total_signals", Value::integer(0));
    return ApiResponse<json::Sorted>::success({std::move(empty)});
  }
  auto parsed = json::parse(*stored);
  // Stored text that is not valid JSON gives a failure, unlike a missing one.
  if (!parsed) return ApiResponse<json::Sorted>::failure("Failed to parse weather analysis");
  return ApiResponse<json::Sorted>::success({std::move(*parsed)});
}

namespace {

using json::Value;
namespace ew = engine::weather;

// Either score may be absent and is then written as null, which keeps "no score yet" apart from a
// real score of zero.
Value scores_value(const ew::Scores& s) {
  Value v = Value::object();
  v.set("brier", Value::optional_number(s.brier)).set("log_loss", Value::optional_number(s.log_loss));
  return v;
}

// Bins keep the order they were given in, and no bins give an empty array.
Value bins_value(const std::vector<ew::ReliabilityBin>& bins) {
  Value list = Value::array();
  for (const auto& b : bins) {
    Value v = Value::object();
    v.set("count", Value::integer(b.count))
        .set("mean_predicted", Value::number(b.mean_predicted))
        .set("observed", Value::number(b.observed));
    list.items.push_back(std::move(v));
  }
  return list;
}

// The fields stand in the order of the columns selected in newest_fit, which fills them by
// position; a change to one needs the same change to the other.
struct Fitted {
  std::optional<std::string> fitted_at;
  std::int64_t window_days = 0;
  std::int64_t days = 0;
};

// The newest fit the background fitting kept; none before the first.
Expected<std::optional<Fitted>, store::Error> newest_fit(store::Connection& conn) {
  // Two layers come back: an error when the query fails, and an empty optional when the table has
  // no row. The caller must test the outer one before it opens the inner one.
  return store::query_one<Fitted>(conn,
                                  "SELECT fitted_at, window_days, days FROM moonwake_weather_parameters "
                                  "ORDER BY fitted_at DESC LIMIT 1",
                                  {}, [](const store::Row& r) {
                                    return Fitted{r.text(0), r.int64(1), r.int64(2)};
                                  });
}

// Always writes all four fields. Without a fit the two counts are 0 and the time and age are null.
// A fit whose time cannot be read keeps its counts, with only the time and age null.
Value fitted_value(const std::optional<Fitted>& fit, Time now) {
  std::optional<double> age;
  std::optional<std::string> at;
  if (fit && fit->fitted_at) {
    auto when = parse_rfc3339(*fit->fitted_at);
    // The time may be stored in either form, so the SQL form is tried when the RFC 3339 one does
    // not parse.
    if (!when) when = parse_sql_datetime(*fit->fitted_at);
    if (when) {
      // The shown time is cut to whole seconds, while the age below is taken from the uncut time.
      at = format_rfc3339(std::chrono::floor<std::chrono::seconds>(*when));
      // Hours with a fraction: a fit made 90 minutes ago gives 1.5.
      age = std::chrono::duration<double, std::ratio<3600>>(now - *when).count();
    }
  }
  Value v = Value::object();
  v.set("age_hours", Value::optional_number(age))
      .set("days", Value::integer(fit ? fit->days : 0))
      .set("fitted_at", Value::optional_text(at))
      .set("window_days", Value::integer(fit ? fit->window_days : 0));
  return v;
}

}  // namespace

ApiResponse<json::Sorted> weather_calibration(const ApiState& state) {
  auto conn = state.db->acquire();
  auto calibration = ew::read_calibration(*conn);
  if (!calibration) return ApiResponse<json::Sorted>::failure("Failed to read the weather calibration");
  auto fit = newest_fit(*conn);
  // This catches a failed read only; a table without fits passes and is handled by fitted_value.
  if (!fit) return ApiResponse<json::Sorted>::failure("Failed to read the weather model's fit");
  // A reference into calibration, which must therefore stay alive until the reply is complete.
  const ew::Calibration& c = *calibration;

  // The rule gets the production flag as well as the scores, so the same calibration may be
  // answered differently in another mode.
  auto rule = ew::weather_auto_bet(state.production, c);
  Value auto_bet = Value::object();
  auto_bet.set("allowed", Value::boolean_value(rule.allowed)).set("reason", Value::optional_text(rule.reason));

  Value cities = Value::array();
  for (const auto& city : c.cities) {
    Value v = Value::object();
    v.set("key", Value::text(city.key))
        .set("name", Value::text(city.name))
        .set("settled_markets", Value::integer(static_cast<std::int64_t>(city.settled_markets)))
        .set("settled_events", Value::integer(static_cast<std::int64_t>(city.settled_events)))
        .set("model", scores_value(city.model))
        .set("market", scores_value(city.market));
    cities.items.push_back(std::move(v));
  }

  // Stays null until the calibration has a difference, so the client sees either null or an object
  // with all six fields.
  Value difference = Value::null_value();
  if (c.difference) {
    difference = Value::object();
    difference.set("events", Value::integer(static_cast<std::int64_t>(c.difference->events)))
        .set("high", Value::number(c.difference->high))
        .set("level", Value::number(c.difference->level))
        .set("low", Value::number(c.difference->low))
        .set("mean", Value::number(c.difference->mean))
        .set("weeks", Value::integer(static_cast<std::int64_t>(c.difference->blocks)));
  }

  Value reliability = Value::object();
  reliability.set("market", bins_value(c.market_reliability)).set("model", bins_value(c.model_reliability));

  Value data = Value::object();
  data.set("auto_bet", std::move(auto_bet))
      .set("cities", std::move(cities))
      .set("difference", std::move(difference))
      .set("events_needed", Value::integer(static_cast<std::int64_t>(ew::events_needed)))
      .set("fitted", fitted_value(*fit, now()))
      .set("market", scores_value(c.market))
      .set("model", scores_value(c.model))
      .set("reliability", std::move(reliability))
      .set("settled_events", Value::integer(static_cast<std::int64_t>(c.settled_events)))
      .set("settled_markets", Value::integer(static_cast<std::int64_t>(c.settled_markets)))
      .set("verdict", Value::text(ew::verdict(c)));
  return ApiResponse<json::Sorted>::success({std::move(data)});
}

Router router() {
  return {{Method::Get, "/api/v1/weather/analysis", Token::Required, Body::None, without_input(weather_analysis)},
          {Method::Get, "/api/v1/weather/calibration", Token::Required, Body::None,
           without_input(weather_calibration)}};
}

}  // namespace moonwake::api::weather
