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

#include "grid/neighbourhood.h"
#include "grid/node_results.h"
#include "input/input_deck.h"
#include "model/cokriging_system.h"
#include "solver/solver.h"

namespace cokmap {

// Everything one node needs, owned by whoever estimates it.
class NodeEstimator {
 public:
  explicit NodeEstimator(const InputDeck& deck);

  // Selects the neighbours and, unless the node is skipped, assembles,
  // solves and computes its results. Returns false for a skipped node.
  bool estimate(int32_t row, int32_t column, float north, float west);
  const NodeResult& result() const { return result_; }

 private:
  const InputDeck& deck_;
  NeighbourSearch search_;
  NeighbourList neighbours_;
  std::unique_ptr<CokrigingSystem> system_;
  WeightMatrix weights_;
  SolverScratch scratch_;
  NodeResult result_;
};

// NORTH of row i and WEST of column j, from the derived origin.
float nodeNorth(const GridSpec& grid, int32_t row);
float nodeWest(const GridSpec& grid, int32_t column);

// Estimates every node, writing each node's records as it is finished.
// `threads` of 1 or less is the plain sequential walk.
void runGrid(const InputDeck& deck, ResultChannels& channels, int32_t threads = 1);

}  // namespace cokmap
