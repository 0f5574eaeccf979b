/*
 * Estimates the nodes of a grid or a list of points with a variant estimator, both through
 * walkTargets. Each worker owns a VariantTargets, which keeps the covariates it read last, so a
 * read must come before the estimate that uses them. The grid job collects each chunk in an Output
 * and copies it in target order into one row buffer, which goes to the sink when its last column
 * is filled. The point job needs no such step: each target writes to its own slots, and the counts
 * are added up after the walk.
 */
#include "estimate/variant_targets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/fault_trap.h"
#include "estimate/node_bands.h"
#include "grid/grid_estimation.h"
#include "grid/target_walk.h"
#include "mapping/undefined_nodes.h"
#include "variants/covariate_raster.h"
#include "variants/variant_estimator.h"

namespace cokmap::estimate {

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Why a target has no value in any band (None: it has them).
using Outcome = variants::TargetProblem;

// One thread's estimator and covariate readers.
class VariantTargets {
 public:
  // target_ takes its size from estimator_, so estimator_ must stay declared before it: members
  // are initialized in order of declaration.
  VariantTargets(const NeighbourIndex& index, const NeighbourhoodPolicy& policy,
                 const VariantWalk& walk, int32_t threads)
      : estimator_(index, policy, walk.variant, walk.dataCovariates, threads),
        outsideAsNodata_(walk.outsideAsNodata),
        nv_(index.model().variableCount()),
        target_(estimator_.covariates().size()) {
    // Without covariates rows_ stays empty, and both read methods return at once.
    if (!target_.empty()) rows_.emplace(walk.variant.drift, walk.deckCrs);
  }

  // The covariates along the grid's row at `north` (nodes `west`); again
  // only when the row changes.
  void readRow(int32_t row, float north, std::span<const float> west) {
    // row_ starts at -1 and grid rows at 1, so the first call reads.
    if (!rows_ || row == row_) return;
    rows_->read(north, west, values_);
    // Set after the read, so that a read that throws is not remembered as done.
    row_ = row;
  }
  // The covariates of one point.
  void readPoint(float north, float west) {
    if (!rows_) return;
    const float xs[] = {west};
    rows_->read(north, xs, values_);
    // No grid row has number 0, so a readRow after this reads afresh.
    row_ = 0;
  }

  // The target at column `at` of what was read last, into `bands` (2 NV + 1
  // values); returns its outcome and sets `unsampled` (bit K - 1). `where()`
  // names the target, called only for the error of a missing covariate.
  template <class Where>
  Outcome estimate(float north, float west, size_t at, const Where& where, std::span<float> bands,
                   uint8_t& unsampled) {
    // NaN goes in first, so that every early return below leaves the target as nodata in all its
    // bands.
    std::fill(bands.begin(), bands.end(), nan);
    unsampled = 0;
    for (size_t c = 0; c < target_.size(); ++c) {
      target_[c] = values_[c][at];
      if (std::isnan(target_[c])) {
        if (!outsideAsNodata_)
          throw MissingTargetCovariate(rows_->message(where(), west, north, c));
        return Outcome::MissingCovariate;
      }
    }
    const UncheckedArithmetic unchecked;  // no arithmetic of the program's
    if (!estimator_.estimate(north, west, target_)) return estimator_.problem();
    const TargetEstimate& result = estimator_.result();
    const auto count = static_cast<size_t>(nv_);
    for (size_t k = 0; k < count; ++k) {
      const VariableEstimate& v = result.variables[k];
      if (!v.estimable) {
        // For k = 1 this sets the bit of value 2, variable 2's. Its estimate and variance stay
        // NaN, while the other variables and the total are still written.
        unsampled = static_cast<uint8_t>(unsampled | 1u << k);
        continue;
      }
      // With 3 variables the estimates fill bands 0 to 2, the variances 3 to 5, and the total goes
      // to band 6.
      bands[k] = v.estimate;
      bands[count + k] = v.variance;
    }
    bands[2 * count] = result.totalVariance;
    return Outcome::None;
  }

 private:
  variants::VariantEstimator estimator_;
  bool outsideAsNodata_;
  int32_t nv_;
  std::optional<variants::CovariateRows> rows_;
  std::vector<std::vector<double>> values_;
  int32_t row_ = -1;
  std::vector<double> target_;
};

// A target raises one of the four totals. The tallies per variable change for estimated targets
// alone, and unsampledNodes must already have nv entries.
void count(VariantCounts& counts, Outcome outcome, uint8_t unsampled, int32_t nv) {
  switch (outcome) {
    case Outcome::None:
      ++counts.estimatedNodes;
      for (int32_t k = 1; k <= nv; ++k)
        counts.unsampledNodes[static_cast<size_t>(k - 1)] += mapping::lacksVariable(unsampled, k);
      break;
    case Outcome::TooFewNeighbours: ++counts.tooFewNeighbours; break;
    case Outcome::SingularSystem: ++counts.singularSystems; break;
    case Outcome::MissingCovariate: ++counts.outsideCovariate; break;
  }
}

std::string nodeName(int32_t row, int32_t column) {
  return "node (row " + std::to_string(row) + ", column " + std::to_string(column) + ")";
}

// The grid as a walk of targets, rows gathered on the calling thread.
class VariantGridJob {
 public:
  // Grid, sink, index and walk are kept by reference and must outlive the job; the policy is
  // copied.
  VariantGridJob(const NeighbourIndex& index, const mapping::DeckGrid& grid, GridRowSink& sink,
                 const VariantWalk& walk, const NeighbourhoodPolicy& policy)
      : index_(index), grid_(grid), sink_(sink), walk_(walk), policy_(policy) {
    nv_ = grid.variableCount;
    bands_ = bandCountOf(nv_, true);
    columns_ = static_cast<size_t>(grid.columnCount);
    row_.resize(bands_ * columns_);
    states_.resize(columns_);
    counts_.unsampledNodes.assign(static_cast<size_t>(nv_), 0);
  }

  struct Worker {
    Worker(VariantGridJob& job, int32_t threads)
        : targets(job.index_, job.policy_, job.walk_, threads) {}
    VariantTargets targets;
  };
  // The results of a run of consecutive targets: deliver finds target n as first + n, so no target
  // may be left out between two visits. A `first` of -1 marks an output that has had no visit yet.
  struct Output {
    int64_t first = -1;
    std::vector<float> values;
    std::vector<Outcome> outcomes;
    std::vector<uint8_t> unsampled;
    void clear() {
      first = -1;
      values.clear();
      outcomes.clear();
      unsampled.clear();
    }
  };

  void visit(Worker& worker, int64_t t, Output& out) {
    if (out.first < 0) out.first = t;
    // Targets count from 0 along the rows: with 5 columns, t = 7 is row 2, column 3.
    const auto i = static_cast<int32_t>(t / grid_.columnCount) + 1;
    const auto j = static_cast<int32_t>(t % grid_.columnCount) + 1;
    const float north = grid_.north[static_cast<size_t>(i - 1)];
    const float west = grid_.west[static_cast<size_t>(j - 1)];
    worker.targets.readRow(i, north, grid_.west);
    const size_t at = out.values.size();
    // The span passed below is taken after this resize, which may move the storage.
    out.values.resize(at + bands_);
    uint8_t unsampled = 0;
    const Outcome outcome = worker.targets.estimate(
        north, west, static_cast<size_t>(j - 1), [i, j] { return nodeName(i, j); },
        std::span<float>(out.values.data() + at, bands_), unsampled);
    out.outcomes.push_back(outcome);
    out.unsampled.push_back(unsampled);
  }

  // Outputs must arrive in target order, one at a time, since there is a single row buffer. A row
  // may be spread over two outputs, because row_ and states_ keep their contents between calls.
  void deliver(Output& out) {
    for (size_t n = 0; n < out.outcomes.size(); ++n) {
      const int64_t t = out.first + static_cast<int64_t>(n);
      const auto column = static_cast<size_t>(t % grid_.columnCount);
      const bool estimated = out.outcomes[n] == Outcome::None;
      states_[column] = mapping::nodeState(estimated, out.unsampled[n]);
      for (size_t band = 0; band < bands_; ++band)
        row_[band * columns_ + column] = out.values[n * bands_ + band];
      count(counts_, out.outcomes[n], out.unsampled[n], nv_);
      // With 5 columns, t = 9 fills column index 4 and so hands over row 2.
      if (column + 1 == columns_)
        sink_.takeRow(static_cast<int32_t>(t / grid_.columnCount) + 1, row_, states_);
    }
  }

  const VariantCounts& counts() const { return counts_; }

 private:
  const NeighbourIndex& index_;
  const mapping::DeckGrid& grid_;
  GridRowSink& sink_;
  const VariantWalk& walk_;
  NeighbourhoodPolicy policy_;
  int32_t nv_ = 0;
  size_t bands_ = 0;
  size_t columns_ = 0;
  std::vector<float> row_;
  std::vector<uint8_t> states_;
  VariantCounts counts_;
};

// The points as a walk of targets, each into its own place.
class VariantPointJob {
 public:
  VariantPointJob(const NeighbourIndex& index, std::span<const double> x, std::span<const double> y,
                  const VariantWalk& walk, const NeighbourhoodPolicy& policy)
      : index_(index), x_(x), y_(y), walk_(walk), policy_(policy) {
    nv_ = index.model().variableCount();
    bands_ = bandCountOf(nv_, true);
    // Everything is allocated before the walk, so visits on several threads write to separate
    // elements and no vector grows under them.
    values_.assign(x.size() * bands_, nan);
    outcomes_.assign(x.size(), Outcome::None);
    unsampled_.assign(x.size(), 0);
  }
  struct Worker {
    Worker(VariantPointJob& job, int32_t threads)
        : targets(job.index_, job.policy_, job.walk_, threads) {}
    VariantTargets targets;
  };
  using Output = NoOutput;

  void visit(Worker& worker, int64_t t, Output&) {
    const auto at = static_cast<size_t>(t);
    const auto north = static_cast<float>(y_[at]);
    const auto west = static_cast<float>(x_[at]);
    worker.targets.readPoint(north, west);
    // The column is 0 because readPoint reads a single position. Points are named from 1 in the
    // error, while t counts from 0.
    outcomes_[at] = worker.targets.estimate(
        north, west, 0, [t] { return "point " + std::to_string(t + 1); },
        std::span<float>(values_.data() + at * bands_, bands_), unsampled_[at]);
  }

  // Meaningful once the walk has ended: the visits keep no shared tallies, and this goes through
  // the stored outcomes instead.
  VariantCounts counts() const {
    VariantCounts counts;
    counts.unsampledNodes.assign(static_cast<size_t>(nv_), 0);
    for (size_t at = 0; at < outcomes_.size(); ++at)
      count(counts, outcomes_[at], unsampled_[at], nv_);
    return counts;
  }
  std::vector<float>& values() { return values_; }

 private:
  const NeighbourIndex& index_;
  std::span<const double> x_, y_;
  const VariantWalk& walk_;
  NeighbourhoodPolicy policy_;
  int32_t nv_ = 0;
  size_t bands_ = 0;
  std::vector<float> values_;
  std::vector<Outcome> outcomes_;
  std::vector<uint8_t> unsampled_;
};

TargetWalkSettings variantWalkSettings(const WalkSettings& settings, int64_t chunk) {
  TargetWalkSettings walk;
  walk.threads = settings.threads;
  walk.chunkTargets = chunk;
  walk.progress = settings.progress;
  walk.progressInterval = std::chrono::milliseconds(200);
  // The estimates run under UncheckedArithmetic, so there is no trapped fault for the walk to deal
  // with.
  walk.faultRule = false;
  walk.stopRequest = settings.stopRequest;
  return walk;
}

// Zero takes the plural, as does every number but 1.
std::string counted(int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

VariantCounts estimateVariantGridRows(const NeighbourIndex& index, const mapping::DeckGrid& grid,
                                      GridRowSink& sink, const VariantWalk& variant,
                                      const WalkSettings& settings) {
  VariantGridJob job(index, grid, sink, variant, settings.policy);
  // Whole rows a chunk, so that a worker reads each row's covariates once.
  const int64_t columns = std::max(grid.columnCount, 1);
  // Rounds up to whole rows: if nodesPerChunk were 250, a grid of 100 columns would get (250 + 99)
  // / 100 = 3 rows. The inner max keeps the upper bound from falling below 1 in a grid without
  // rows, which std::clamp does not allow.
  const int64_t rows =
      std::clamp<int64_t>((nodesPerChunk + columns - 1) / columns, 1, std::max(grid.rowCount, 1));
  walkTargets(job, grid.nodeCount(), variantWalkSettings(settings, rows * columns));
  return job.counts();
}

std::vector<float> estimateVariantPoints(const NeighbourIndex& index, std::span<const double> x,
                                         std::span<const double> y, const VariantWalk& variant,
                                         const WalkSettings& settings, VariantCounts& counts) {
  VariantPointJob job(index, x, y, variant, settings.policy);
  walkTargets(job, static_cast<int64_t>(x.size()), variantWalkSettings(settings, 64));
  counts = job.counts();
  // values() returns a reference, so without the move the whole vector would be copied.
  return std::move(job.values());
}

std::string variantCountClauses(const VariantCounts& counts, const std::string& one,
                                const std::string& many) {
  // Each clause brings its own leading "; ", so the result can be appended to a sentence as it is,
  // and is empty when all three counts are zero. One target with too few neighbours gives "; 1
  // node with fewer than 3 neighbours (nodata)".
  std::string clauses;
  auto add = [&](int64_t n, const std::string& why) {
    if (n > 0) clauses += "; " + counted(n, one, many) + " " + why + " (nodata)";
  };
  add(counts.tooFewNeighbours, "with fewer than 3 neighbours");
  add(counts.singularSystems,
      "whose system the neighbours cannot resolve (a drift constant over them, more drift "
      "terms than they resolve, or coincident points)");
  add(counts.outsideCovariate, "without a covariate value (outside its raster or on nodata)");
  return clauses;
}

}  // namespace cokmap::estimate
