#include "estimate/target_walk.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fault_trap.h"
#include "estimate/node_bands.h"
#include "mapping/undefined_nodes.h"
#include "textio/fixed_field.h"

namespace cokmap::estimate {

TargetFault::TargetFault(int64_t target, const FloatingPointFault& fault)
    : target_(target),
      fault_(fault),
      message_("target " + std::to_string(target) + ": " + fault.what()) {}

namespace {

// Whether the program prints `value` as asterisks in a fixed-point field
// of `width` columns and 3 decimals. Below ten thousand every value fits
// (at most "-10000.000"); above, the program's own field editing decides.
bool tooWide(float value, int32_t width) {
  if (std::fabs(value) < 10000) return false;
  return fixedField(value, width, 3).front() == '*';
}

// One target at a time on the calling thread, the traps on while it
// lives: the program's estimate and what it leaves undefined.
class TrappedEstimator {
 public:
  explicit TrappedEstimator(const NeighbourIndex& index)
      : estimator_(index), deck_(index.model().input()) {
    if (deck_.options.undersampled()) points_ = mapping::mapPoints(deck_, index.model());
  }

  // Estimates the target at (west, north), grid node (row, column) or a
  // point (0, 0), with the variances into `variances` when the program
  // forms them; returns its node state (mapping::nodeState). Throws
  // TargetFault.
  uint8_t estimate(int64_t target, int32_t row, int32_t column, float north, float west,
                   std::span<float> variances) {
    try {
      const bool estimated = estimator_.estimate(row, column, north, west);
      if (estimated) programVariances(deck_, estimator_.result(), variances);
      throwIfFaulted();  // also for a skipped node, as the program checks it
      if (!estimated) return mapping::nodeState(false, 0);
      const uint8_t unsampled =
          points_.empty() ? uint8_t{0}
                          : mapping::variablesWithoutSample(estimator_.neighbours(), points_,
                                                            deck_.variableCount());
      return mapping::nodeState(true, unsampled);
    } catch (const FloatingPointFault& fault) {
      throw TargetFault(target, fault);
    }
  }
  const NodeResult& result() const { return estimator_.result(); }
  const InputDeck& deck() const { return deck_; }

 private:
  // The handler before the traps.
  bool handled_ = (installFaultHandler(), true);
  FaultTrapScope traps_;
  NodeEstimator estimator_;
  const InputDeck& deck_;
  std::vector<mapping::MapPoint> points_;  // an undersampled deck's, else empty
};

}  // namespace

GridCounts estimateGridRows(const NeighbourIndex& index, const mapping::DeckGrid& grid,
                            GridRowSink& sink, const RowProgress& progress) {
  TrappedEstimator estimator(index);
  const InputDeck& deck = estimator.deck();
  const int32_t nv = grid.variableCount;
  const bool withVariances = deck.options.resultFiles();
  // CONTOR.DAT and VARI.DAT print 10 columns; the console, which the map
  // reads when the deck writes no result files, 9.
  const int32_t width = withVariances ? 10 : 9;
  const size_t bands = bandCountOf(nv, withVariances);
  const auto columns = static_cast<size_t>(grid.columnCount);
  std::vector<float> row(bands * columns);
  std::vector<uint8_t> states(columns);
  std::vector<float> node(bands);
  std::vector<float> variances(static_cast<size_t>(nv));
  GridCounts counts;
  counts.unsampledNodes.assign(static_cast<size_t>(nv), 0);
  for (int32_t i = 1; i <= grid.rowCount; ++i) {
    for (size_t column = 0; column < columns; ++column) {
      const auto j = static_cast<int32_t>(column + 1);
      const int64_t target = int64_t{i - 1} * grid.columnCount + (j - 1);
      const uint8_t state =
          estimator.estimate(target, i, j, grid.north[i - 1], grid.west[column], variances);
      states[column] = state;
      if ((state & 1u) == 0) {
        ++counts.skippedNodes;
        std::fill(node.begin(), node.end(), std::numeric_limits<float>::quiet_NaN());
      } else {
        ++counts.estimatedNodes;
        nodeBandValues(estimator.result(), variances, nv, withVariances, node);
        for (float& value : node) {
          if (!tooWide(value, width)) continue;
          value = std::numeric_limits<float>::quiet_NaN();
          ++counts.tooWideFields;
        }
        const auto unsampled = static_cast<uint8_t>(state >> 1);
        blankUnsampled(unsampled, nv, withVariances, node);
        for (int32_t k = 1; k <= nv; ++k)
          counts.unsampledNodes[static_cast<size_t>(k - 1)] += mapping::lacksVariable(unsampled, k);
      }
      for (size_t band = 0; band < bands; ++band) row[band * columns + column] = node[band];
    }
    // The sinks' arithmetic (the pictures' ranges, over NaN) is not the
    // program's.
    const UncheckedArithmetic unchecked;
    sink.takeRow(i, row, states);
    if (progress) progress(i, grid.rowCount);
  }
  return counts;
}

std::vector<float> estimatePoints(const NeighbourIndex& index, std::span<const double> x,
                                  std::span<const double> y) {
  TrappedEstimator estimator(index);
  const InputDeck& deck = estimator.deck();
  const int32_t nv = deck.variableCount();
  const size_t bands = bandCountOf(nv, true);
  std::vector<float> values(x.size() * bands, std::numeric_limits<float>::quiet_NaN());
  std::vector<float> variances(static_cast<size_t>(nv));
  for (size_t t = 0; t < x.size(); ++t) {
    const uint8_t state = estimator.estimate(static_cast<int64_t>(t), 0, 0, static_cast<float>(y[t]),
                                             static_cast<float>(x[t]), variances);
    if ((state & 1u) == 0) continue;
    if (!deck.options.resultFiles()) {
      // No arithmetic of the program's: its faults do not count.
      const UncheckedArithmetic unchecked;
      for (int32_t k = 1; k <= nv; ++k)
        variances[static_cast<size_t>(k - 1)] = variableVariance(deck, estimator.result(), k);
    }
    const std::span<float> own(values.data() + t * bands, bands);
    nodeBandValues(estimator.result(), variances, nv, true, own);
    blankUnsampled(static_cast<uint8_t>(state >> 1), nv, true, own);
  }
  return values;
}

}  // namespace cokmap::estimate
