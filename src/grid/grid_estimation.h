#pragma once
// The walk over the grid: rows from north to south, columns from west to
// east. Each node with at least 3 neighbours gets its own system, solved
// when the deck's ART switch is 1, and its results and records; a node with
// fewer is skipped and leaves no trace.
//
// Nodes depend on nothing but the deck, so they may be estimated on several
// threads. The records still reach the channels in visiting order, from the
// calling thread, exactly as the sequential walk writes them; a node that
// raises a floating-point fault on a worker is estimated again on the
// calling thread, whose traps then stop the run at the same operation.

#include <cstdint>
#include <memory>
#include <span>

#include "grid/neighbourhood.h"
#include "grid/node_system.h"
#include "grid/node_results.h"
#include "model/cokriging_system.h"
#include "model/derived_model.h"
#include "solver/solver.h"

namespace cokmap {

// What the walk does beyond the plain grid. The defaults are the program's.
struct GridSettings {
  // Threads that estimate nodes; 1 or less is the plain sequential walk.
  int32_t threads = 1;
  // Called on the calling thread after each node of a sequential walk, for
  // harnesses that run with the traps masked and must stop at the node
  // whose flags are raised; it may throw to stop the walk.
  void (*afterNode)() = nullptr;
};

// Everything one node needs, owned by whoever estimates it: the shared
// index, and this estimator's own scratch and system.
class NodeEstimator {
 public:
  explicit NodeEstimator(const NeighbourIndex& index);

  // Selects the neighbours (leaving out the points in `excluded`, sorted
  // 1-based numbers) and, unless the node is skipped, assembles, solves and
  // computes its results. Returns false for a skipped node.
  bool estimate(int32_t row, int32_t column, float north, float west,
                std::span<const int32_t> excluded = {});
  const NodeResult& result() const { return result_; }
  const NeighbourList& neighbours() const { return neighbours_; }
  const NodeSystems& systems() const { return systems_; }

 private:
  const NeighbourIndex& index_;
  const DerivedModel& model_;
  NeighbourScratch scratch_;
  NeighbourList neighbours_;
  NodeSystems systems_;
  NodeResult result_;
};

// Estimates every node of the index's model, writing each node's records as
// it is finished.
void runGrid(const NeighbourIndex& index, ResultChannels& channels,
             const GridSettings& settings = {});

}  // namespace cokmap
