// Nodes estimated ahead of the walk (the next nodes of a row that share a
// node's list, substituted beside it) give every node the results it gets
// alone, and a fault in one of them is met at that node, in its own turn.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/fault_trap.h"
#include "grid/grid_estimation.h"
#include "support/variogram.h"

using namespace cokmap;

namespace {

// What the walk of the grid met: each estimated node's results, in order,
// then the fault that stopped it (if one did) and the node it stopped at.
struct Walk {
  std::vector<NodeResult> results;
  std::optional<FaultKind> fault;
  int32_t faultRow = 0;
  int32_t faultColumn = 0;
};

Walk walk(const InputDeck& deck, bool ahead) {
  installFaultHandler();
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  NodeEstimator estimator(index);
  const GridGeometry& grid = model.grid();
  Walk met;
  FaultTrapScope traps;
  for (int32_t i = 1; i <= grid.rowCount && !met.fault; ++i)
    for (int32_t j = 1; j <= grid.columnCount && !met.fault; ++j) {
      const bool estimated =
          ahead
              ? estimator.takeAhead(i, j) || estimator.estimateGridNode(i, j, grid.columnCount - j)
              : estimator.estimate(i, j, nodeNorth(grid, i), nodeWest(grid, j));
      met.fault = takeFault();
      if (met.fault) {
        met.faultRow = i;
        met.faultColumn = j;
      } else if (estimated) {
        met.results.push_back(estimator.result());
      }
    }
  return met;
}

void expectSameWalk(const Walk& ahead, const Walk& alone) {
  ASSERT_EQ(ahead.results.size(), alone.results.size());
  for (std::size_t n = 0; n < alone.results.size(); ++n)
    ASSERT_EQ(std::memcmp(&ahead.results[n], &alone.results[n], sizeof(NodeResult)), 0)
        << "estimated node " << n;
  EXPECT_EQ(ahead.fault, alone.fault);
  EXPECT_EQ(ahead.faultRow, alone.faultRow);
  EXPECT_EQ(ahead.faultColumn, alone.faultColumn);
}

// A grid over scattered points, NV 1 to 5: the lists repeat along the rows.
InputDeck scatteredDeck(int32_t nv, int32_t model) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> coordinate(0, 200);
  InputDeck deck;
  deck.options.variableCount = nv;
  deck.options.resultFileSwitch = 1;
  deck.options.artSwitch = 1;
  deck.grid = {40, 40, 200, 200, 5, 5};
  for (int32_t k = 0; k < nv; ++k) {
    deck.variograms[k] = cokmap::testing::params(model, 0.1f, 2 + k, 90 + 10 * k);
    deck.variograms[k].influence = 45;
  }
  deck.pairCount = nv * (nv - 1) / 2;
  for (int32_t s = 0; s < deck.pairCount; ++s)
    deck.crossVariograms[s] = cokmap::testing::params(model, 0.3f, 5 + s, 100);
  for (int32_t p = 0; p < 60; ++p) {
    DataPoint point;
    point.x = coordinate(random);
    point.y = coordinate(random);
    for (int32_t k = 0; k < nv; ++k) point.values[k] = 1.0f + float(p % 7) + float(k);
    deck.points.push_back(point);
  }
  return deck;
}

TEST(EstimatedAhead, EveryNodeHasTheResultsOfItsOwnEstimate) {
  for (int32_t nv = 1; nv <= 5; ++nv)
    for (int32_t model : {1, 2, 3}) {
      SCOPED_TRACE("NV " + std::to_string(nv) + ", model " + std::to_string(model));
      const InputDeck deck = scatteredDeck(nv, model);
      const Walk alone = walk(deck, false);
      ASSERT_GT(alone.results.size(), 1000u);
      expectSameWalk(walk(deck, true), alone);
    }
}

// Three points on a line and a row of nodes running on past the last:
// every node has the same three neighbours, and the weight of the last
// point grows beyond 1 as the nodes leave the points behind, until its
// value (3E38) times that weight overflows. The nodes before that one
// substitute it beside them; the fault is met at it, when its turn comes.
TEST(EstimatedAhead, AFaultOfANodeEstimatedAheadIsMetInItsTurn) {
  InputDeck deck;
  deck.options.variableCount = 1;
  deck.options.resultFileSwitch = 1;
  deck.options.artSwitch = 1;
  deck.grid = {1, 40, 55, 170, 2, 10};  // nodes at Y 50, X 91 to 169
  deck.variograms[0] = cokmap::testing::params(2, 0, 1, 40);
  deck.variograms[0].influence = 200;
  for (auto [x, value] : {std::pair{80.0f, 0.0f}, {90.0f, 0.0f}, {100.0f, 3e38f}}) {
    DataPoint point;
    point.x = x;
    point.y = 50;
    point.values[0] = value;
    deck.points.push_back(point);
  }
  const Walk alone = walk(deck, false);
  ASSERT_EQ(alone.fault, FaultKind::Overflow);
  ASSERT_GT(alone.results.size(), 2u) << "nodes before the fault to estimate it with";
  expectSameWalk(walk(deck, true), alone);
}

}  // namespace
