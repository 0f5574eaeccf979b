// Row ranges of similar cost for the shards of a run.

#include <gtest/gtest.h>

#include <numeric>

#include "cluster/row_balance.h"
#include "cluster_support.h"
#include "grid/neighbourhood.h"
#include "input/deck_file.h"
#include "model/derived_model.h"

namespace cokmap::testing {
namespace {

// Contiguous, each at least one row, covering 1..rows.
void expectCover(const std::vector<RowRange>& ranges, int32_t rows, int32_t shards) {
  ASSERT_EQ(static_cast<int32_t>(ranges.size()), shards);
  int32_t next = 1;
  for (const RowRange& range : ranges) {
    EXPECT_EQ(range.first, next);
    EXPECT_GE(range.last, range.first);
    next = range.last + 1;
  }
  EXPECT_EQ(next, rows + 1);
}

TEST(RowBalance, SplitsAtEqualSharesOfTheCost) {
  const struct {
    const char* name;
    std::vector<double> costs;
    int32_t shards;
    std::vector<RowRange> expected;
  } cases[] = {
      {"uniform", {1, 1, 1, 1, 1, 1}, 3, {{1, 2}, {3, 4}, {5, 6}}},
      {"one shard", {5, 0, 2}, 1, {{1, 3}}},
      {"a shard per row", {0, 9, 0}, 3, {{1, 1}, {2, 2}, {3, 3}}},
      // Skipped rows cost next to nothing: the costly rows are shared out.
      {"skipped north", {0, 0, 0, 0, 0, 0, 1, 1, 1, 1}, 2, {{1, 8}, {9, 10}}},
      {"all skipped", {0, 0, 0, 0}, 2, {{1, 2}, {3, 4}}},
      {"one heavy row", {1, 1, 10, 1, 1}, 3, {{1, 2}, {3, 3}, {4, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ranges = cluster::splitRows(c.costs, c.shards);
    expectCover(ranges, static_cast<int32_t>(c.costs.size()), c.shards);
    ASSERT_EQ(ranges.size(), c.expected.size());
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      EXPECT_EQ(ranges[k].first, c.expected[k].first) << "range " << k;
      EXPECT_EQ(ranges[k].last, c.expected[k].last) << "range " << k;
    }
  }
}

TEST(RowBalance, MoreShardsThanRowsGiveOneRowEach) {
  const std::vector<double> costs(4, 1.0);
  expectCover(cluster::splitRows(costs, 9), 4, 4);
}

// The neighbour search finds the rows whose nodes are all skipped.
TEST(RowBalance, RowsOfSkippedNodesCostAlmostNothing) {
  const InputDeck deck = readDeckFile(clusterDeck("skipped_rows.dat").string());
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  const auto costs = cluster::estimateRowCosts(index);
  ASSERT_EQ(costs.size(), 9u);
  for (const int32_t skipped : {2, 3, 4, 8})
    for (const int32_t estimated : {1, 5, 6, 7, 9})
      EXPECT_LT(costs[skipped - 1] * 10, costs[estimated - 1])
          << "rows " << skipped << ", " << estimated;
  EXPECT_DOUBLE_EQ(costs[0], costs[8]);  // same neighbours, same cost
}

// Beyond the search limit, rows are sampled: every row still gets a cost.
TEST(RowBalance, SampledRowsStillCoverTheGrid) {
  const InputDeck deck = readDeckFile(exampleDeck("jura.dat").string());
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  const auto full = cluster::estimateRowCosts(index);
  const auto sampled = cluster::estimateRowCosts(index, {8, 100});
  ASSERT_EQ(sampled.size(), full.size());
  const double fullTotal = std::accumulate(full.begin(), full.end(), 0.0);
  const double sampledTotal = std::accumulate(sampled.begin(), sampled.end(), 0.0);
  EXPECT_GT(sampledTotal, 0.5 * fullTotal);
  EXPECT_LT(sampledTotal, 1.5 * fullTotal);
}

}  // namespace
}  // namespace cokmap::testing
