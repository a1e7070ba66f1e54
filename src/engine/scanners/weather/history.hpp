// A station's past as the model would have seen it: from the Previous Runs API's series (what
// each model forecast one, two, three days ahead) and the station's daily TMAX, the inputs and
// the truth of every climate day at every lead. Nothing here reaches a service; nothing a case
// holds was unknown when its forecast would have been made.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/scanners/weather/fitting.hpp"
#include "engine/scanners/weather/inputs.hpp"
#include "engine/scanners/weather/model.hpp"
#include "engine/scanners/weather/stations.hpp"
#include "engine/sources/weather/feed.hpp"
#include "engine/sources/weather/readings.hpp"

namespace moonwake::engine::weather {

// The live model's name for the climatology input.
inline constexpr std::string_view history_climatology_name = "NOAA-Historical";

// The model as it runs on history: the defaults, the spread taken from the inputs (the past
// keeps no ensemble members).
Parameters history_parameters();

// One climate day at one lead.
struct HistoryCase {
  Day day;
  int lead_days = 1;
  // Each model's maximum that is known, in the models' order, then the climatology's mean.
  std::vector<Input> inputs;
  // Beside each of the models (in their order): its maximum, none where its series lacks the day.
  std::vector<std::optional<double>> model_max;
  // From the TMAX of the days before the forecast was made, within the calendar window.
  std::optional<ClimateNormal> climatology;
  std::optional<double> truth;  // the day's TMAX, °F

  TrainingCase training() const;  // only for a case with its truth
};

class StationHistory {
 public:
  // `runs` of any of the models (others are ignored), in any order; `daily` by date or not.
  StationHistory(const Station& station, std::span<const sources::weather::PreviousRunSeries> runs,
                 std::span<const sources::weather::DailyRecord> daily,
                 std::vector<sources::weather::NamedModel> models = sources::weather::default_models());

  const Station& station() const { return *station_; }
  const std::vector<sources::weather::NamedModel>& models() const { return models_; }

  std::optional<double> truth(Day day) const;
  // A model's maximum of temperature_2m_previous_day<lead> over the day's climate day.
  std::optional<double> model_max(std::size_t model, Day day, int lead_days) const;
  // The statistics of the TMAX of every day before `known_before` whose calendar day lies within
  // the climatology's window of `day`'s, in every year; none with fewer than two.
  std::optional<ClimateNormal> climatology(Day day, Day known_before) const;

  // The case of `day` forecast `lead_days` ahead (so on day − lead): its climatology from the
  // days before that. Without its truth when the record lacks the day.
  HistoryCase case_of(Day day, int lead_days) const;

  // The days a fit for `day` at `lead_days` may train on: [day − window − lead, day − lead),
  // every one of them over before `day`'s forecast is made.
  static std::pair<Day, Day> training_window(Day day, int lead_days, int window_days);
  // The cases of that window with a truth and at least one model's maximum, oldest first.
  std::vector<TrainingCase> training_cases(Day day, int lead_days, int window_days) const;

 private:
  static std::int64_t number(Day day);

  const Station* station_;
  std::vector<sources::weather::NamedModel> models_;
  // [model][lead − 1]: the maximum of each climate day, by day number.
  std::vector<std::vector<std::vector<std::pair<std::int64_t, double>>>> maxima_;
  std::vector<std::pair<std::int64_t, double>> truths_;  // by day number
  // Per calendar slot of a leap year: (day number, TMAX), oldest first.
  std::vector<std::vector<std::pair<std::int64_t, double>>> by_slot_;
};

}  // namespace moonwake::engine::weather
