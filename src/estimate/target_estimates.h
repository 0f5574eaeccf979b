#pragma once
// The deck's estimator over targets in order: the nodes of the grid row by
// row (north first, west to east), or a list of points, under a
// neighbourhood policy (grid/neighbourhood_policy.h), on any number of
// threads by the one walk of targets (grid/target_walk.h), with the same
// bytes at one and many. Under the program's rule each target gets the
// program's own arithmetic with the program's floating-point traps: a
// target whose estimate faults stops the walk there, as a grid node there
// stops the program.
//
// The rows of the grid go to a sink in order as they are finished, so
// nothing of the grid is held beyond a ring of chunks of rows: memory does
// not grow with the grid.

#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/run_error.h"
#include "core/run_interrupted.h"
#include "grid/neighbourhood.h"
#include "grid/neighbourhood_policy.h"
#include "mapping/deck_grid.h"

namespace cokmap::estimate {

// Target `target` (0-based, in the walk's order) raised `fault`.
class TargetFault : public std::exception {
 public:
  TargetFault(int64_t target, const FloatingPointFault& fault);
  int64_t target() const { return target_; }
  const FloatingPointFault& fault() const { return fault_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  int64_t target_;
  FloatingPointFault fault_;
  std::string message_;
};

// Takes the grid's rows in order: row `row` (1 the northern one) of every
// band, band b's column j at values[b * columns + (j - 1)], NaN where there
// is no value; and each node's state (mapping::nodeState).
class GridRowSink {
 public:
  virtual ~GridRowSink() = default;
  virtual void takeRow(int32_t row, std::span<const float> values,
                       std::span<const uint8_t> states) = 0;
};

struct GridCounts {
  int64_t estimatedNodes = 0;
  int64_t skippedNodes = 0;  // fewer than 3 neighbours: nodata in every band
  // Values too wide for the result files' fields (asterisks there): nodata.
  int64_t tooWideFields = 0;
  // Per variable (entry K - 1): the estimated nodes where K is not
  // estimable (no sample of K among the neighbours, or fewer than the
  // policy's smallest count), nodata in K's bands and the total variance.
  std::vector<int64_t> unsampledNodes;
};

// How a walk runs.
struct WalkSettings {
  NeighbourhoodPolicy policy;
  int32_t threads = 1;
  // Called on the calling thread with the targets done and their count,
  // now and then.
  std::function<void(int64_t done, int64_t count)> progress;
  // Read before each target of a variant's walk (variant_targets.h): once
  // set, the walk stops and throws RunInterrupted. Null: it cannot be
  // stopped.
  const StopRequest* stopRequest = nullptr;
};

// Estimates every node of `grid` (the geometry of the index's deck) and
// hands each row to `sink`: the bands of the map of a run of the deck
// (mapping::resultBandDescriptions), with its nodata: skipped nodes,
// variables that are not estimable, and, under the program's rule, values
// whose field in the result files (the console's when the deck writes
// none) would be asterisks. Throws TargetFault (the node t = (row - 1) *
// columns + column - 1).
GridCounts estimateGridRows(const NeighbourIndex& index, const mapping::DeckGrid& grid,
                            GridRowSink& sink, const WalkSettings& settings = {});

// The estimates at points (x[t], y[t]), rounded to single precision as
// the program holds coordinates: for each point, NV estimates, NV
// variances and the total variance at values[t * (2 NV + 1)], NaN where
// the point is not estimable (fewer than 3 neighbours, or no sample of the
// variable among them). Throws TargetFault (the point t).
std::vector<float> estimatePoints(const NeighbourIndex& index, std::span<const double> x,
                                  std::span<const double> y, const WalkSettings& settings = {});

}  // namespace cokmap::estimate
