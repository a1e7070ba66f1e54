// How a forecast is judged against what happened: proper scores of a normal predictive
// distribution and of probabilities, the histograms and tables that show calibration, and the
// paired comparison of two forecasters by event with a block bootstrap. Every function is
// deterministic: the same inputs give the same numbers, whatever the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace moonwake::engine::weather {

// The continuous ranked probability score of N(μ, σ²) at y, in y's units (closed form).
double crps_normal(double mu, double sigma, double y);
// The probability integral transform: where y falls in the forecast, Φ((y − μ)/σ).
double pit_normal(double mu, double sigma, double y);
// Whether y lies in the central interval of the forecast holding `share` of it (0.5, 0.8).
bool covered(double mu, double sigma, double y, double share);

double brier(double p, bool happened);
// −ln of the probability given to what happened, the probability kept within [1e-6, 1 − 1e-6].
double log_loss(double p, bool happened);

// Ten fractions summing to 1: the share of PIT values in each tenth of [0, 1] (1.0 in the last).
std::vector<double> pit_histogram(std::span<const double> pits, int bins = 10);

struct ReliabilityBin {
  double mean_predicted = 0;  // of the probabilities in the bin (its centre when empty)
  double observed = 0;        // the share that happened (0 when empty)
  std::int64_t count = 0;
};
// `bins` equal bins of the predicted probability over [0, 1] (1.0 in the last).
std::vector<ReliabilityBin> reliability(std::span<const double> predicted, std::span<const bool> happened,
                                        int bins = 10);

struct PairedDifference {
  std::size_t events = 0;
  std::size_t blocks = 0;  // the blocks (weeks) the events fall in: one alone gives no interval worth the name
  double mean = 0;  // of the per-event differences
  double low = 0;   // the interval's ends
  double high = 0;
  double level = 0.9;
};
// The mean of per-event differences (one per event, `day` its settlement day as a day number)
// and its `level` interval from a block bootstrap: days are cut into blocks of `block_days`
// consecutive days (weather regimes persist, so neighbouring days are not independent), blocks
// are drawn with replacement until as many events are drawn as there are, `resamples` times,
// with a generator of fixed `seed`; the interval is the percentiles of the resampled means.
// None without events.
std::optional<PairedDifference> block_bootstrap(std::span<const int> day, std::span<const double> difference,
                                                int block_days = 7, int resamples = 2000, std::uint64_t seed = 20261218,
                                                double level = 0.9);

// The exchange's six-market layout of a daily-high event, centred on `center` °F: a lower tail
// "less than a", four 2 °F brackets a..a+1, a+2..a+3, a+4..a+5, a+6..a+7 and an upper tail
// "greater than a+7", with a = round(center) − 4; strike types and strikes as the exchange writes
// them, so yes_probability reads them.
struct LayoutMarket {
  std::string strike_type;
  std::optional<double> floor_strike;
  std::optional<double> cap_strike;
};
std::vector<LayoutMarket> six_market_layout(double center);
// Whether a settlement value (a whole °F) makes the market's YES true.
bool settles_yes(const LayoutMarket& market, double settlement_value);

}  // namespace moonwake::engine::weather
