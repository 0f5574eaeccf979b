#include "estimate/target_estimates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fault_trap.h"
#include "estimate/node_bands.h"
#include "grid/grid_estimation.h"
#include "grid/policy_estimator.h"
#include "grid/target_walk.h"
#include "mapping/undefined_nodes.h"
#include "textio/fixed_field.h"

namespace cokmap::estimate {

TargetFault::TargetFault(int64_t target, const FloatingPointFault& fault)
    : target_(target),
      fault_(fault),
      message_("target " + std::to_string(target) + ": " + fault.what()) {}

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Whether the program prints `value` as asterisks in a fixed-point field
// of `width` columns and 3 decimals. Below ten thousand every value fits
// (at most "-10000.000"); above, the program's own field editing decides.
bool tooWide(float value, int32_t width) {
  if (std::fabs(value) < 10000) return false;
  return fixedField(value, width, 3).front() == '*';
}

// What one target gives: its node state (mapping::nodeState) and its
// bands, written where the caller says.
struct TargetBands {
  int32_t nv = 0;
  bool withVariances = false;  // the bands hold the variances
  // Every variance, also where the program forms none (the points' table).
  bool allVariances = false;
  // Under the program's rule, the width of the fields whose asterisks are
  // nodata; 0 for none.
  int32_t fieldWidth = 0;
};

// One thread's estimator of targets.
class TargetEstimator {
 public:
  TargetEstimator(const NeighbourIndex& index, const NeighbourhoodPolicy& policy, int32_t threads)
      : estimator_(index, policy, threads),
        deck_(index.model().input()),
        variances_(static_cast<size_t>(deck_.variableCount())) {}

  // The target at (west, north), grid node (row, column) or a point (0, 0),
  // into `bands` (NaN where there is no value); returns its node state and
  // counts its values too wide for their fields into `tooWideFields`.
  uint8_t estimate(int32_t row, int32_t column, float north, float west, const TargetBands& shape,
                   std::span<float> bands, int64_t& tooWideFields) {
    if (!estimator_.estimate(north, west, {}, row, column)) {
      std::fill(bands.begin(), bands.end(), nan);
      return mapping::nodeState(false, 0);
    }
    const TargetEstimate& result = estimator_.result();
    uint8_t unsampled = 0;
    for (int32_t k = 1; k <= shape.nv; ++k)
      if (!result.variables[k - 1].estimable)
        unsampled = static_cast<uint8_t>(unsampled | 1u << (k - 1));
    if (const NodeEstimator* program = estimator_.programEstimator()) {
      // The program's node, as the program forms it: every variance for
      // VARI.DAT, also of a variable that has no estimate.
      const NodeResult& node = program->result();
      programVariances(deck_, node, variances_);
      if (shape.allVariances && !deck_.options.resultFiles()) {
        const UncheckedArithmetic unchecked;  // no arithmetic of the program's
        for (int32_t k = 1; k <= shape.nv; ++k)
          variances_[static_cast<size_t>(k - 1)] = variableVariance(deck_, node, k);
      }
      nodeBandValues(node, variances_, shape.nv, shape.withVariances, bands);
      for (float& value : bands) {
        if (shape.fieldWidth == 0 || !tooWide(value, shape.fieldWidth)) continue;
        value = nan;
        ++tooWideFields;
      }
    } else {
      if (shape.allVariances) {
        const UncheckedArithmetic unchecked;
        estimator_.completeVariances();
      }
      const auto count = static_cast<size_t>(shape.nv);
      for (size_t k = 0; k < count; ++k) {
        bands[k] = result.variables[k].estimate;
        if (shape.withVariances) bands[count + k] = result.variables[k].variance;
      }
      bands[bandCountOf(shape.nv, shape.withVariances) - 1] = result.totalVariance;
    }
    blankUnsampled(unsampled, shape.nv, shape.withVariances, bands);
    return mapping::nodeState(true, unsampled);
  }

 private:
  PolicyEstimator estimator_;
  const InputDeck& deck_;
  std::vector<float> variances_;
};

// The grid as a walk of targets: each chunk's nodes in order, gathered
// into rows on the calling thread.
class GridJob {
 public:
  GridJob(const NeighbourIndex& index, const mapping::DeckGrid& grid, GridRowSink& sink,
          const NeighbourhoodPolicy& policy)
      : index_(index), grid_(grid), sink_(sink), policy_(policy) {
    const InputDeck& deck = index.model().input();
    shape_.nv = grid.variableCount;
    shape_.withVariances = deck.options.resultFiles();
    // CONTOR.DAT and VARI.DAT print 10 columns; the console, which the map
    // reads when the deck writes no result files, 9.
    if (policy.isProgramRule()) shape_.fieldWidth = shape_.withVariances ? 10 : 9;
    bands_ = bandCountOf(shape_.nv, shape_.withVariances);
    columns_ = static_cast<size_t>(grid.columnCount);
    row_.resize(bands_ * columns_);
    states_.resize(columns_);
    counts_.unsampledNodes.assign(static_cast<size_t>(shape_.nv), 0);
  }

  struct Worker {
    Worker(GridJob& job, int32_t threads) : estimator(job.index_, job.policy_, threads) {}
    TargetEstimator estimator;
  };
  struct Output {
    int64_t first = -1;         // the first target held
    std::vector<float> values;  // bands of each target, target after target
    std::vector<uint8_t> states;
    int64_t tooWideFields = 0;
    void clear() {
      first = -1;
      values.clear();
      states.clear();
      tooWideFields = 0;
    }
  };

  void visit(Worker& worker, int64_t t, Output& out) {
    if (out.first < 0) out.first = t;
    const auto i = static_cast<int32_t>(t / grid_.columnCount) + 1;
    const auto j = static_cast<int32_t>(t % grid_.columnCount) + 1;
    const size_t at = out.values.size();
    out.values.resize(at + bands_);
    out.states.push_back(worker.estimator.estimate(
        i, j, grid_.north[static_cast<size_t>(i - 1)], grid_.west[static_cast<size_t>(j - 1)],
        shape_, std::span<float>(out.values.data() + at, bands_), out.tooWideFields));
  }
  void failedAt(int64_t t) { failed_ = t; }

  // The chunk's nodes into the row, each full row to the sink; the sinks'
  // arithmetic (the pictures' ranges, over NaN) is not the program's.
  void deliver(Output& out) {
    const UncheckedArithmetic unchecked;
    counts_.tooWideFields += out.tooWideFields;
    for (size_t n = 0; n < out.states.size(); ++n) {
      const int64_t t = out.first + static_cast<int64_t>(n);
      const auto column = static_cast<size_t>(t % grid_.columnCount);
      const uint8_t state = out.states[n];
      states_[column] = state;
      for (size_t band = 0; band < bands_; ++band)
        row_[band * columns_ + column] = out.values[n * bands_ + band];
      if ((state & 1u) == 0) {
        ++counts_.skippedNodes;
      } else {
        ++counts_.estimatedNodes;
        for (int32_t k = 1; k <= shape_.nv; ++k)
          counts_.unsampledNodes[static_cast<size_t>(k - 1)] +=
              mapping::lacksVariable(static_cast<uint8_t>(state >> 1), k);
      }
      if (column + 1 == columns_)
        sink_.takeRow(static_cast<int32_t>(t / grid_.columnCount) + 1, row_, states_);
    }
  }

  const GridCounts& counts() const { return counts_; }
  int64_t failed() const { return failed_; }

 private:
  const NeighbourIndex& index_;
  const mapping::DeckGrid& grid_;
  GridRowSink& sink_;
  NeighbourhoodPolicy policy_;
  TargetBands shape_;
  size_t bands_ = 0;
  size_t columns_ = 0;
  std::vector<float> row_;
  std::vector<uint8_t> states_;
  GridCounts counts_;
  int64_t failed_ = 0;
};

// The points as a walk of targets, each into its own place.
class PointJob {
 public:
  PointJob(const NeighbourIndex& index, std::span<const double> x, std::span<const double> y,
           const NeighbourhoodPolicy& policy)
      : index_(index), x_(x), y_(y), policy_(policy) {
    shape_.nv = index.model().variableCount();
    shape_.withVariances = true;
    shape_.allVariances = true;
    bands_ = bandCountOf(shape_.nv, true);
    values_.assign(x.size() * bands_, nan);
  }
  struct Worker {
    Worker(PointJob& job, int32_t threads) : estimator(job.index_, job.policy_, threads) {}
    TargetEstimator estimator;
  };
  using Output = NoOutput;

  void visit(Worker& worker, int64_t t, Output&) {
    const auto at = static_cast<size_t>(t);
    int64_t unused = 0;
    worker.estimator.estimate(0, 0, static_cast<float>(y_[at]), static_cast<float>(x_[at]), shape_,
                              std::span<float>(values_.data() + at * bands_, bands_), unused);
  }
  void failedAt(int64_t t) { failed_ = t; }

  std::vector<float>& values() { return values_; }
  int64_t failed() const { return failed_; }

 private:
  const NeighbourIndex& index_;
  std::span<const double> x_, y_;
  NeighbourhoodPolicy policy_;
  TargetBands shape_;
  size_t bands_ = 0;
  std::vector<float> values_;
  int64_t failed_ = 0;
};

// The walk's settings: chunks of `chunk` targets, the progress passed on.
TargetWalkSettings walkSettings(const WalkSettings& settings, int64_t chunk) {
  TargetWalkSettings walk;
  walk.threads = settings.threads;
  walk.chunkTargets = chunk;
  walk.progress = settings.progress;
  walk.progressInterval = std::chrono::milliseconds(200);
  return walk;
}

}  // namespace

GridCounts estimateGridRows(const NeighbourIndex& index, const mapping::DeckGrid& grid,
                            GridRowSink& sink, const WalkSettings& settings) {
  GridJob job(index, grid, sink, settings.policy);
  // Whole rows a chunk, a few hundred nodes at least: a ring of them is
  // all that is held.
  const int64_t columns = std::max(grid.columnCount, 1);
  const int64_t rows =
      std::clamp<int64_t>((nodesPerChunk + columns - 1) / columns, 1, std::max(grid.rowCount, 1));
  try {
    walkTargets(job, grid.nodeCount(), walkSettings(settings, rows * columns));
  } catch (const FloatingPointFault& fault) {
    throw TargetFault(job.failed(), fault);
  }
  return job.counts();
}

std::vector<float> estimatePoints(const NeighbourIndex& index, std::span<const double> x,
                                  std::span<const double> y, const WalkSettings& settings) {
  PointJob job(index, x, y, settings.policy);
  try {
    walkTargets(job, static_cast<int64_t>(x.size()), walkSettings(settings, 64));
  } catch (const FloatingPointFault& fault) {
    throw TargetFault(job.failed(), fault);
  }
  return std::move(job.values());
}

}  // namespace cokmap::estimate
