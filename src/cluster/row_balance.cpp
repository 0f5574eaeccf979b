#include "cluster/row_balance.h"

#include <algorithm>
#include <numeric>

namespace cokmap::cluster {

// Fitted to single-thread runs of 90 000 nodes with 10 neighbours each:
// 3.9, 17 and 44 microseconds a node for NV = 1, 3 and 5 (systems of order
// 11, 33 and 55: assembly and results, which grow with the square of the
// order, outweigh the solve at these sizes), about 0.1 for a skipped node.
double nodeCost(int32_t neighbours, int32_t variables) {
  if (neighbours < leastNeighbours) return 0.04;
  const double order = double(variables) * double(neighbours + 1);
  return 1.0 + 0.006 * order * order;
}

std::vector<double> estimateRowCosts(const NeighbourIndex& index, const RowCostSampling& sampling) {
  const DerivedModel& model = index.model();
  const GridGeometry& grid = model.grid();
  const int32_t rows = std::max(grid.rowCount, 0);
  const int32_t columns = std::max(grid.columnCount, 0);
  std::vector<double> costs(static_cast<std::size_t>(rows), 0.0);
  if (rows == 0 || columns == 0) return costs;

  const int32_t perRow = std::max(1, std::min(columns, sampling.columnsPerRow));
  const int64_t searches = int64_t(rows) * perRow;
  const int32_t rowStride = static_cast<int32_t>(
      std::max<int64_t>(1, (searches + sampling.searchLimit - 1) / sampling.searchLimit));
  NeighbourScratch scratch;
  NeighbourList list;
  for (int32_t first = 1; first <= rows; first += rowStride) {
    // The middle row of each block of rowStride rows stands for the block.
    const int32_t last = std::min(rows, first + rowStride - 1);
    const int32_t row = first + (last - first) / 2;
    const float north = nodeNorth(grid, row);
    double sum = 0;
    for (int32_t s = 0; s < perRow; ++s) {
      const int32_t column =
          1 + static_cast<int32_t>((int64_t(2 * s + 1) * columns) / (2 * int64_t(perRow)));
      selectNeighbours(index, north, nodeWest(grid, column), list, scratch);
      sum += nodeCost(list.count, model.variableCount());
    }
    const double rowCost = sum / perRow * columns;
    for (int32_t r = first; r <= last; ++r) costs[static_cast<std::size_t>(r - 1)] = rowCost;
  }
  return costs;
}

std::vector<RowRange> splitRows(std::span<const double> rowCosts, int32_t shards) {
  const int32_t rows = static_cast<int32_t>(rowCosts.size());
  shards = std::clamp(shards, 1, std::max(rows, 1));
  // Every row costs a little (its walk, its share of the run's fixed work),
  // so a stretch of skipped rows is still split evenly.
  const double total = std::accumulate(rowCosts.begin(), rowCosts.end(), 0.0);
  const double floorCost = (total > 0 ? total : 1.0) * 1e-6 / std::max(rows, 1);
  std::vector<double> prefix(static_cast<std::size_t>(rows) + 1, 0.0);
  for (int32_t r = 1; r <= rows; ++r)
    prefix[r] =
        prefix[r - 1] + std::max(rowCosts[static_cast<std::size_t>(r - 1)], 0.0) + floorCost;

  std::vector<RowRange> ranges;
  int32_t previousLast = 0;
  for (int32_t s = 1; s < shards; ++s) {
    const double target = prefix[rows] * s / shards;
    auto it = std::lower_bound(prefix.begin() + 1, prefix.end(), target);
    int32_t last = static_cast<int32_t>(it - prefix.begin());
    // The cut nearer the share: after this row or before it.
    if (last > 1 && target - prefix[last - 1] < prefix[last] - target) --last;
    last = std::clamp(last, previousLast + 1, rows - (shards - s));
    ranges.push_back({previousLast + 1, last});
    previousLast = last;
  }
  ranges.push_back({previousLast + 1, rows});
  return ranges;
}

}  // namespace cokmap::cluster
