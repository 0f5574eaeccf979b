#pragma once
// Row ranges of similar cost. A node's cost is mostly its system: a node
// with fewer than 3 neighbours is skipped after the neighbour search and
// costs next to nothing, an estimated one costs a base (search, results,
// records) and a part that grows with the square of its system's order.
// The program's own neighbour search counts each node's neighbours, on a
// sample of the nodes when the grid is large.

#include <cstdint>
#include <span>
#include <vector>

#include "grid/grid_estimation.h"
#include "grid/neighbourhood.h"

namespace cokmap::cluster {

struct RowCostSampling {
  int32_t columnsPerRow = 64;       // at most this many nodes of a row are searched
  int64_t searchLimit = 2'000'000;  // at most this many searches in all; rows are sampled beyond
};

// The relative cost of one node with `neighbours` eligible points.
double nodeCost(int32_t neighbours, int32_t variables);

// The estimated cost of each row, rows 1..rowCount at indices 0..rowCount-1.
std::vector<double> estimateRowCosts(const NeighbourIndex& index,
                                     const RowCostSampling& sampling = {});

// `shards` contiguous ranges covering rows 1..costs.size(), each at least
// one row, cut where the running cost crosses each equal share. `shards`
// must lie within 1..costs.size().
std::vector<RowRange> splitRows(std::span<const double> rowCosts, int32_t shards);

}  // namespace cokmap::cluster
