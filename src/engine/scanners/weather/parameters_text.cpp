/*
 * Turns a set of model parameters into JSON text and back. Both directions take the names of the
 * input kinds from one table, so a kind is written and looked up under the same key. Reading lays
 * the text over a copy of the defaults, field by field, so a text written before a field existed
 * still loads.
 */
#include "engine/scanners/weather/parameters_text.hpp"

#include <array>

#include "shared/json.hpp"

namespace moonwake::engine::weather {

namespace {

// Indexed by the numeric value of InputKind, so the words must stand in the enum's order. They are
// also keys in texts already stored: after a rename, an old text's weight and bias for that kind
// would no longer be found and the defaults would stand.
constexpr std::array<std::string_view, input_kinds> kind_words = {"service_period_high", "service_hourly_max",
                                                                  "model_max", "ensemble_mean", "climatology"};

// A whole number in the text, such as a weight of 1, may be held as an integer, so all three
// number kinds are read. A null pointer, which is what a missing field gives, and a value of
// another type both yield nothing.
std::optional<double> number_of(const json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  if (v->kind == json::Value::Kind::Int) return static_cast<double>(v->int_value);
  if (v->kind == json::Value::Kind::UInt) return static_cast<double>(v->uint_value);
  return v->float_value;
}

}  // namespace

std::string parameters_text(const Parameters& p) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("inputs");
  w.begin_object();
  for (std::size_t i = 0; i < input_kinds; ++i) {
    w.key(kind_words[i]);
    w.begin_object();
    w.field("weight", p.inputs[i].weight);
    w.field("bias", p.inputs[i].bias);
    w.end_object();
  }
  w.end_object();
  w.field("bias", p.bias);
  w.field("spread_from", p.spread_from == SpreadFrom::Inputs ? "inputs" : "ensemble");
  w.key("spread_intercept");
  w.begin_array();
  for (double c : p.spread_intercept) w.number(c);
  w.end_array();
  w.field("spread_slope", p.spread_slope);
  w.field("default_ensemble_spread", p.default_ensemble_spread);
  w.field("min_sigma", p.min_sigma);
  w.end_object();
  return out;
}

Expected<Parameters, std::string> parse_parameters(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return unexpected("the parameters are not JSON: " + parsed.error());
  if (!parsed->is_object()) return unexpected(std::string("the parameters are not an object"));
  Parameters p = default_parameters();
  auto set = [](const json::Value* v, double& into) {
    if (auto n = number_of(v)) into = *n;
  };
  // A kind that is absent, or is not an object, keeps its default weight and bias, and the two are
  // overlaid separately.
  if (const auto* inputs = parsed->find("inputs"); inputs && inputs->is_object()) {
    for (std::size_t i = 0; i < input_kinds; ++i) {
      if (const auto* kind = inputs->find(kind_words[i]); kind && kind->is_object()) {
        set(kind->find("weight"), p.inputs[i].weight);
        set(kind->find("bias"), p.inputs[i].bias);
      }
    }
  }
  set(parsed->find("bias"), p.bias);
  // An unknown word is refused rather than defaulted, since it would change what σ is computed
  // from.
  if (const auto* from = parsed->find("spread_from"); from && from->kind == json::Value::Kind::String) {
    if (from->string != "inputs" && from->string != "ensemble") {
      return unexpected("unknown spread_from \"" + from->string + "\"");
    }
    p.spread_from = from->string == "inputs" ? SpreadFrom::Inputs : SpreadFrom::Ensemble;
  }
  // With two entries in the text, leads 0 and 1 are replaced and leads 2 and 3 keep the defaults.
  // Entries past the fourth are ignored.
  if (const auto* c = parsed->find("spread_intercept"); c && c->kind == json::Value::Kind::Array) {
    for (std::size_t i = 0; i < p.spread_intercept.size() && i < c->items.size(); ++i) {
      set(&c->items[i], p.spread_intercept[i]);
    }
  }
  set(parsed->find("spread_slope"), p.spread_slope);
  set(parsed->find("default_ensemble_spread"), p.default_ensemble_spread);
  set(parsed->find("min_sigma"), p.min_sigma);
  return p;
}

}  // namespace moonwake::engine::weather
