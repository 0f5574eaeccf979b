#include "grid/grid_estimation.h"

#include "textio/real32.h"

namespace cokmap {

NodeEstimator::NodeEstimator(const InputDeck& deck)
    : deck_(deck), search_(deck), system_(std::make_unique<CokrigingSystem>()) {}

bool NodeEstimator::estimate(int32_t row, int32_t column, float north, float west) {
  search_.selectNeighbours(north, west, neighbours_);
  if (neighbours_.count <= 2) return false;
  CokrigingSystem& system = *system_;
  setSystemSizes(system, neighbours_.count, deck_.variableCount());
  assembleSystem(system, deck_, north, west,
                 std::span<const int32_t>(neighbours_.pointIndex.data(), neighbours_.count));
  if (deck_.options.solve()) solveSystem(system, weights_, scratch_);
  result_.row = row;
  result_.column = column;
  result_.north = north;
  result_.west = west;
  computeNodeResults(deck_, system, weights_, neighbours_, result_);
  return true;
}

float nodeNorth(const GridSpec& grid, int32_t row) {
  return f32(double(grid.originY) - double(row) * double(grid.incrementY));
}

float nodeWest(const GridSpec& grid, int32_t column) {
  return f32(double(column) * double(grid.incrementX) + double(grid.originX));
}

void runGrid(const InputDeck& deck, ResultChannels& channels) {
  NodeEstimator estimator(deck);
  const int32_t rows = deck.grid.rowCount;
  const int32_t columns = deck.grid.columnCount;
  for (int32_t i = 1; i <= rows; ++i) {
    const float north = nodeNorth(deck.grid, i);
    for (int32_t j = 1; j <= columns; ++j) {
      const float west = nodeWest(deck.grid, j);
      if (estimator.estimate(i, j, north, west)) writeNodeResults(deck, estimator.result(), channels);
    }
  }
}

}  // namespace cokmap
