// The weather model: from what the sources say of one station's climate day to a predictive
// distribution of its settlement value, and from that to each market's probability.
//
// The distribution is a normal N(μ, σ²) in the way of ensemble model output statistics: μ is a
// weighted mean of the bias-corrected inputs, σ² = c + d·s² with s the ensemble members' spread
// (raw ensembles are too narrow, so c adds what past errors show beyond it). Every number the
// model runs on is in `Parameters`, the one place a fit from history writes.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moonwake::engine::weather {

// What kind of input a source is: each kind has its weight and bias.
enum class InputKind {
  ServicePeriodHigh,  // the weather service's daytime period high
  ServiceHourlyMax,   // the maximum of its hourly forecast over the climate day
  ModelMax,           // a deterministic model's maximum over the climate day
  EnsembleMean,       // the mean of an ensemble's members' maxima
  Climatology,        // the station's history for the calendar day
};
inline constexpr std::size_t input_kinds = 5;

struct InputParameters {
  double weight = 1;
  double bias = 0;  // added to the input: an hourly maximum reads low, so its bias is positive
};

// What s, the spread in σ² = c + d·s², is taken from: the ensemble's members, or (for a model
// fitted on history, which keeps no members) the live inputs' own spread.
enum class SpreadFrom { Ensemble, Inputs };

struct Parameters {
  std::array<InputParameters, input_kinds> inputs;
  double bias = 0;  // added to μ after the weighted mean: what a fit finds the inputs miss
  SpreadFrom spread_from = SpreadFrom::Ensemble;
  // σ² = c[lead] + d·s², by lead in days (0: the settlement day itself; the last entry serves
  // longer leads).
  std::array<double, 4> spread_intercept{};
  double spread_slope = 1;
  // The spread assumed when no ensemble is at hand.
  double default_ensemble_spread = 2;
  double min_sigma = 0.8;

  const InputParameters& of(InputKind kind) const { return inputs[static_cast<std::size_t>(kind)]; }
};

// Parameters by station and lead, as a fit from history leaves them, over the defaults.
struct ParameterSet {
  Parameters defaults;
  std::map<std::pair<std::string, int>, Parameters> fitted;  // by city key and lead in days
  std::optional<std::string> fitted_at;  // RFC 3339, when the fit ran
  int window_days = 0;                   // the days of history it looked back over
  std::size_t days = 0;                  // the days with a known high it fitted on
  // The station's and lead's fitted parameters, or the defaults (a lead past the last fitted
  // one takes the last).
  const Parameters& of(std::string_view city_key, int lead_days) const;
};

// The starting point until a fit from history replaces it:
// - the weather service's period high and the deterministic models weigh alike (1.0), each
//   ensemble's mean a little more (1.5: it averages many runs);
// - hourly maxima (the service's hourly forecast, a model's hourly temperature_2m) read about a
//   degree under the settlement value, which is the highest 2-minute average of the day: +1 °F;
// - the climatology weighs 0.5 against these, so with several live inputs its share of μ stays
//   small (a tenth or less with five of them);
// - σ² = c + s²: c of 1.2², 2.0², 2.6², 3.2² °F² at leads 0–3, so that a typical day-1 ensemble
//   spread of 1.5 °F gives σ ≈ 2.5 °F, the size of a day-ahead high's error.
const Parameters& default_parameters();

struct Input {
  std::string name;  // as the analysis shows it: "NWS", "Open-Meteo GFS", "NOAA-Historical (30y)"
  InputKind kind = InputKind::ModelMax;
  double value = 0;  // °F, as the source said it (before its bias)
};

struct Ensemble {
  std::size_t members = 0;
  double mean = 0;
  double spread = 0;  // standard deviation of the members' maxima
};

struct Predictive {
  double mu = 0;
  double sigma = 0;
  std::optional<double> floor;  // on the settlement day: the highest temperature already observed
  double cdf(double x) const;   // of the continuous maximum, truncated below the floor
};

// The weights each input takes in μ (in the inputs' order), for the analysis.
std::vector<double> weights(const Parameters& p, const std::vector<Input>& inputs);

// None without any input.
std::optional<Predictive> predict(const Parameters& p, const std::vector<Input>& inputs,
                                  const std::optional<Ensemble>& ensemble, int lead_days,
                                  std::optional<double> observed_max);

// The probability that the settlement value — the continuous maximum rounded to a whole °F,
// halves up — makes the market's YES true, from its strike type and strikes. None for a strike
// type without thresholds to read, or a strike it needs missing.
std::optional<double> yes_probability(const Predictive& f, std::string_view strike_type,
                                      std::optional<double> floor_strike, std::optional<double> cap_strike);

// How far the forecast can be trusted, in (0, 1): high when the live inputs agree and the day is
// near, lower as they spread apart (their standard deviation against 3 °F) and as the lead grows.
double confidence(const std::vector<Input>& inputs, int lead_days);

}  // namespace moonwake::engine::weather
