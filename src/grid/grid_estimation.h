#pragma once
// The walk over the grid: rows from north to south, columns from west to
// east. Each node with at least 3 neighbours gets its own system, solved
// when the deck's ART switch is 1, and its results and records; a node with
// fewer is skipped and leaves no trace.
//
// Nodes depend on nothing but the deck, so they may be estimated on several
// threads, by the walk of targets (grid/target_walk.h): the records still
// reach the channels in visiting order, from the calling thread, exactly as
// the sequential walk writes them, and a fault stops the run at the same
// operation.

#include <cstdint>
#include <memory>
#include <span>

#include "core/run_interrupted.h"
#include "grid/neighbourhood.h"
#include "grid/node_results.h"
#include "grid/node_system.h"
#include "grid/record_buffer.h"
#include "model/cokriging_system.h"
#include "model/derived_model.h"
#include "solver/solver.h"

namespace cokmap {

// Rows first..last of the grid, 1-based and inclusive; first 0 means every
// row. A shard of a run estimates only its rows, exactly as the whole walk
// estimates them.
struct RowRange {
  int32_t first = 0;
  int32_t last = 0;
  bool everyRow() const { return first == 0; }
};

// The nodes a worker takes at a time: enough that taking a chunk costs
// nothing beside estimating it, few enough that the writer is never long
// without work and a ring of chunks stays small.
inline constexpr int64_t nodesPerChunk = 256;

// What the walk does beyond the plain grid. The defaults are the program's.
struct GridSettings {
  // Threads that estimate nodes; 1 or less is the plain sequential walk.
  int32_t threads = 1;
  // Called on the calling thread after each node it estimates itself
  // (every node of a sequential walk), for tests that act between nodes;
  // it may throw to stop the walk.
  void (*afterNode)() = nullptr;
  // Read before each node: once set, the walk throws RunInterrupted naming
  // the last node visited, after every node before it has been written
  // whole (with threads: up to the first node not yet finished). The
  // program's run also reads it while the deck is read.
  const StopRequest* stopRequest = nullptr;
  // The rows whose nodes are visited; the others are passed over.
  RowRange rows;
};

// Everything one node needs, owned by whoever estimates it: the shared
// index, and this estimator's own scratch and system.
class NodeEstimator {
 public:
  // `estimators`: how many estimators run together (one per thread), for
  // the share of memory each keeps (NodeSystems).
  explicit NodeEstimator(const NeighbourIndex& index, int32_t estimators = 1);
  ~NodeEstimator();

  // Selects the neighbours (leaving out the points in `excluded`, sorted
  // 1-based numbers) and, unless the node is skipped, assembles, solves and
  // computes its results. Returns false for a skipped node.
  bool estimate(int32_t row, int32_t column, float north, float west,
                std::span<const int32_t> excluded = {});

  // Node (row, column) of the model's grid as estimate() does it; then the
  // next nodes of its row, up to `ahead` of them and as many as share the
  // substitution's lanes, as long as their ordered neighbour lists are its
  // own: they substitute beside it with its factors (substituteSystems),
  // and their results wait for takeAhead. What is done for them runs apart
  // from the traps: if it raised a fault flag nothing of it is kept and the
  // node substitutes alone, so every fault is met at its own node, in its
  // own operation, when the walk comes to it. The list found for the first
  // node that differs waits for that node too.
  bool estimateGridNode(int32_t row, int32_t column, int32_t ahead);
  // Whether node (row, column) was estimated ahead, the next in order of
  // those waiting; if so, result() and neighbours() are its own. Any other
  // node drops what waits.
  bool takeAhead(int32_t row, int32_t column);

  const NodeResult& result() const { return result_; }
  const NeighbourList& neighbours() const { return neighbours_; }
  const NodeSystems& systems() const { return systems_; }

 private:
  struct Ahead;
  // Estimates the followers of node (row, column) at `north`, whose
  // factors are `factors`; returns how many (0: the node substitutes alone).
  int32_t estimateFollowers(int32_t row, int32_t column, float north, int32_t ahead,
                            const SystemFactors& factors);
  // The results of the node at (row, column) from its solved system.
  void computeResult(int32_t row, int32_t column, float north, float west);

  const NeighbourIndex& index_;
  const DerivedModel& model_;
  NeighbourScratch scratch_;
  NeighbourList neighbours_;
  NodeSystems systems_;
  NodeResult result_;
  std::unique_ptr<Ahead> ahead_;  // made at the first follower
};

// Estimates every node of the index's model (of the settings' rows), writing
// the nodes' records in order, a chunk of nodes at a time; a fault, a
// failure or a stop leaves every node before it written whole.
void runGrid(const NeighbourIndex& index, OutputChannels& channels,
             const GridSettings& settings = {});

}  // namespace cokmap
