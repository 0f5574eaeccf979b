#pragma once
// Many experimental variograms of one set of samples from one visit of its
// pairs. Visiting every pair once per variogram costs a square root and a
// division per pair and variogram; here each pair's distance, bin and
// direction windows are worked out once, and its products are added to
// every variogram whose samples hold both ends. Each variogram's bins still
// receive their pairs in the order a visit of its own samples alone gives
// (i ascending, j ascending below i, over the samples that hold its
// variables, which keep the table's order), with the same arithmetic per
// pair, so the sums are the same to the bit.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "core/run_interrupted.h"
#include "deckmaker/variography.h"
#include "deckmaker/variography_work.h"

namespace cokmap::deckmaker {

struct SampleTable;

// The samples as the sweeps read them: coordinates, value columns and
// which variables each sample holds.
struct PairTable {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<std::vector<double>> columns;  // one value per sample each
  std::vector<uint32_t> present;             // per sample, bit k: variable k has a value
};

// One column per variable of `table` (NaN where missing), in table order.
PairTable pairTableOf(const SampleTable& table);

// Locations and columns without missing values, every sample holding
// variable 0.
PairTable pairTableOf(std::span<const Location> locations,
                      std::initializer_list<std::span<const double>> columns);

// A direction's window as gstat tests it, its sines worked out once.
struct DirectionWindow {
  bool everyPair = true;  // a window of a quarter turn or wider
  double sine = 0;        // of the axis' azimuth
  double cosine = 1;
  double cosTolerance = 0;
  // Whether the separation (dx, dy), of length norm = sqrt(dx*dx + dy*dy),
  // lies in the window; pairs at one place lie in every window.
  bool holds(double dx, double dy, double norm) const {
    if (everyPair || (dx == 0.0 && dy == 0.0)) return true;
    return !(std::fabs((dx * sine + dy * cosine) / norm) < cosTolerance);
  }
};

// Half the mean of (p_i - p_j)(q_i - q_j), p and q the columns `first` and
// `second`, over the pairs whose two samples both hold every variable of
// `variables` (bit k: variable k) and whose separation lies in window
// `window` (-1: every pair).
struct PairVariogram {
  int first = 0;
  int second = 0;
  uint32_t variables = 1;
  int window = -1;
};

// The bins of each variogram, in the order asked; binned as
// experimentalVariogram bins. `stop` is read before each sample's pairs;
// `progress` (when given) counts the pairs visited, after each sample's.
std::vector<std::vector<VariogramBin>> pairVariograms(const PairTable& table,
                                                      std::span<const PairVariogram> variograms,
                                                      std::span<const DirectionWindow> windows,
                                                      const BinSettings& bins,
                                                      const StopRequest* stop,
                                                      VariographyProgress* progress = nullptr);

}  // namespace cokmap::deckmaker
