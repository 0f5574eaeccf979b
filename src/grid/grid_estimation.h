#pragma once
// The walk over the grid: rows from north to south, columns from west to
// east. Each node with at least 3 neighbours gets its own system, solved
// when the deck's ART switch is 1, and its results and records; a node with
// fewer is skipped and leaves no trace.

#include <cstdint>
#include <memory>

#include "grid/neighbourhood.h"
#include "grid/node_results.h"
#include "input/input_deck.h"
#include "model/cokriging_system.h"
#include "solver/solver.h"

namespace cokmap {

// Everything one node needs, owned by whoever estimates it: nodes depend on
// nothing but the deck, so each worker can have its own.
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
void runGrid(const InputDeck& deck, ResultChannels& channels);

}  // namespace cokmap
