// The weather model's record, written by each scan in the transaction that keeps its forecasts:
// what each source said of a city's climate day and when it was issued, the predictive
// distribution, and per market the model's YES probability beside the market's bid and ask. A
// row is written only when it differs from the last one of its kind, so that a value holds from
// its row until the next; a market's last scan before it closed is kept on its own row, where
// scoring reads it once the market settles.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/scanners/weather/model.hpp"
#include "shared/expected.hpp"
#include "shared/time.hpp"
#include "store/pool.hpp"

namespace moonwake::engine::weather {

struct ArchivedInput {
  std::string source;  // as the analysis names it
  InputKind kind = InputKind::ModelMax;
  double high = 0;  // °F, as the source said it
  Time issued_at{};
  std::optional<std::size_t> members;  // an ensemble's
  std::optional<double> spread;
};

struct ArchivedMarket {
  std::string ticker;
  std::string event_ticker;
  Time close_time{};
  std::optional<double> yes_prob;  // the model's
  std::optional<double> yes_bid;
  std::optional<double> yes_ask;
  // The YES ask over the sum of the event's asks at this scan: the market's own probability.
  std::optional<double> market_prob;
};

struct ArchivedDay {
  std::string city_key;
  std::string target_date;  // YYYY-MM-DD
  int lead_days = 0;
  Predictive forecast;
  std::vector<ArchivedInput> inputs;
  std::vector<ArchivedMarket> markets;
};

struct ArchiveWrites {
  std::size_t inputs = 0;
  std::size_t predictions = 0;
  std::size_t market_scans = 0;
};

// How long a market's scan by scan record is kept after its close. Its last scan before the
// close stays with the market, and the sources' readings and the distributions stay whole: the
// prices of every scan of every market are what would outgrow the store.
inline constexpr std::chrono::days market_scans_kept_for{90};

// The asks normalised over one event's markets: each YES ask divided by their sum; none for
// every market when any of them has no ask, since the rest do not sum to the event.
std::vector<std::optional<double>> normalised_asks(const std::vector<std::optional<double>>& asks);

Expected<ArchiveWrites, store::Error> archive_scan(store::Connection& tx, Time scanned_at,
                                                   const std::vector<ArchivedDay>& days);

}  // namespace moonwake::engine::weather
