// The golden runs' printed numbers against an independent solution in
// double precision of every node's full co-kriging system.
//
// The program works in single precision and prints 3 decimals, so each
// number may differ from the oracle by the print rounding plus a few units
// of single-precision rounding of the numbers it is made of.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "grid/neighbourhood.h"
#include "grid/oracle.h"
#include "support/process.h"

namespace fs = std::filesystem;
using namespace cokmap;
using cokmap::testing::readFile;

namespace {

// Folders under tests/data.
const char* const goldenDecks[] = {
    "runs/grid_nv1_three_neighbours",
    "runs/grid_skip_two_points",
    "runs/grid_nv2_undersampled",
    "runs/grid_nv5_full_row",
    "runs/grid_replace_farthest_ties",
    "runs/grid_no_result_files",
    "runs/grid_art_off",
    "runs/fault_overflow_late_node",
    "conformance/nv2_gaussian",
    "conformance/undersampled_nv2",
};

struct Deviation {
  double worst = 0;
  std::string where;
  void note(double oracle, const std::optional<double>& printed, double tolerance,
            const std::string& what) {
    // A field of asterisks must be a number too wide for it.
    if (!printed) {
      EXPECT_GE(std::abs(oracle), 99999.9995) << what;
      return;
    }
    const double d = std::abs(*printed - oracle);
    EXPECT_LE(d, tolerance) << what << ": printed " << *printed << ", oracle " << oracle;
    if (d > worst) {
      worst = d;
      where = what;
    }
  }
};

class OracleTest : public ::testing::TestWithParam<const char*> {};

TEST_P(OracleTest, PrintedNumbersMatchTheDoubleSolution) {
  const fs::path folder = fs::path(COKMAP_TEST_DATA) / GetParam();
  const fs::path expected = folder / "expected";
  const InputDeck deck = oracle::prepareDeck(readFile(folder / "deck.dat"));
  const int32_t nv = deck.variableCount();
  const bool completed = readFile(expected / "exit") == "0\n";

  std::vector<oracle::Node> nodes = oracle::estimateGrid(deck);
  if (!deck.options.solve()) {
    // Nothing solves the systems: zero weights, each variance its SILL.
    for (auto& node : nodes) {
      double sills = 0;
      for (int32_t k = 1; k <= nv; ++k) {
        node.estimates[k - 1] = 0;
        node.variances[k - 1] = deck.variogram(k).sill;
        sills += deck.variogram(k).sill;
        for (auto& sums : node.weightSums) sums[k - 1] = 0;
      }
      node.totalVariance = sills;
    }
  }
  const auto printed =
      oracle::readPrinted(nv, readFile(expected / "stdout.bin"), deck.options.resultFiles(),
                          readFile(expected / "CONTOR.DAT"), readFile(expected / "VARI.DAT"),
                          readFile(expected / "WEIGHT.DAT"));

  // The same nodes, in visiting order; a run stopped by a fault holds the
  // nodes before it.
  if (completed)
    ASSERT_EQ(printed.size(), nodes.size());
  else
    ASSERT_LT(printed.size(), nodes.size());
  ASSERT_FALSE(printed.empty());

  double sillScale = 0;
  for (int32_t k = 1; k <= nv; ++k) sillScale += std::abs(deck.variogram(k).sill);
  // Half a printed unit, plus single-precision rounding: a few units of
  // 1e-6 relative to the magnitude of what the number is made of.
  const double slack = 5e-6;
  const double varianceTolerance = 0.0005 + slack * sillScale;
  const double weightTolerance = 0.0005 + slack * 10;

  Deviation estimates, variances, weights;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const auto& p = printed[i];
    const auto& o = nodes[i];
    const std::string node =
        "node (" + std::to_string(o.row) + "," + std::to_string(o.column) + ")";
    ASSERT_EQ(std::make_pair(p.row, p.column), std::make_pair(o.row, o.column)) << "node " << i;
    double dataScale = 0;
    for (int32_t point : o.neighbours)
      for (int32_t k = 0; k < nv; ++k)
        dataScale = std::max(dataScale, double(std::abs(deck.point(point).values[k])));
    const double estimateTolerance = 0.0005 + slack * dataScale;
    EXPECT_EQ(p.north, std::optional<double>(o.north)) << node;
    EXPECT_EQ(p.west, std::optional<double>(o.west)) << node;
    for (int32_t k = 0; k < nv; ++k)
      estimates.note(o.estimates[k], p.consoleEstimates[k], estimateTolerance,
                     node + " console estimate " + std::to_string(k + 1));
    variances.note(o.totalVariance, p.consoleTotal, varianceTolerance, node + " console total");
    if (!deck.options.resultFiles()) continue;
    for (int32_t k = 0; k < nv; ++k) {
      estimates.note(o.estimates[k], p.estimates[k], estimateTolerance,
                     node + " CONTOR estimate " + std::to_string(k + 1));
      variances.note(o.variances[k], p.variances[k], varianceTolerance,
                     node + " VARI variance " + std::to_string(k + 1));
      for (int32_t k2 = 0; k2 < nv; ++k2)
        weights.note(
            o.weightSums[k2][k], p.weightSums[k2][k], weightTolerance,
            node + " weight sum (" + std::to_string(k2 + 1) + "," + std::to_string(k + 1) + ")");
    }
    variances.note(o.totalVariance, p.totalVariance, varianceTolerance, node + " CONTOR total");
  }
  std::printf(
      "[ oracle   ] %s: %zu nodes, largest deviation: estimates %.5f (%s), variances %.5f (%s), "
      "weight sums %.5f\n",
      GetParam(), printed.size(), estimates.worst, estimates.where.c_str(), variances.worst,
      variances.where.c_str(), weights.worst);
}

INSTANTIATE_TEST_SUITE_P(Golden, OracleTest, ::testing::ValuesIn(goldenDecks),
                         [](const auto& info) {
                           std::string name = fs::path(info.param).filename().string();
                           return name;
                         });

// The replace rule decides which of three points at the same distance stay:
// the two in the full list, at positions 3 and 5, and the candidate that
// ties with them. Only the candidate and position 3 stay when the last of
// equal farthest entries is the one replaced and a tie replaces it.
TEST(ReplaceRule, TiesKeepTheHandDerivedNeighbours) {
  const fs::path folder = fs::path(COKMAP_TEST_DATA) / "runs/grid_replace_farthest_ties";
  const InputDeck deck = oracle::prepareDeck(readFile(folder / "deck.dat"));
  const std::vector<int32_t> kept{1, 2, 3, 4, 11, 6, 7, 8, 9, 10};

  EXPECT_EQ(oracle::neighboursOf(deck, 100, 100), kept);
  NeighbourList list;
  const DerivedModel model(deck);
  NeighbourScratch scratch;
  selectNeighbours(NeighbourIndex(model), 100.0f, 100.0f, list, scratch);
  ASSERT_EQ(list.count, 10);
  EXPECT_EQ(std::vector<int32_t>(list.pointIndex.begin(), list.pointIndex.begin() + 10), kept);

  // The golden estimate tells the rule apart from its two near misses:
  // replacing the first of the equal entries, and letting a tie drop.
  const auto printed =
      oracle::readPrinted(1, readFile(folder / "expected/stdout.bin"), false, "", "", "");
  ASSERT_EQ(printed.size(), 1u);
  const double estimate = *printed[0].consoleEstimates[0];
  const std::vector<int32_t> firstReplaced{1, 2, 11, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<int32_t> tieDropped{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_NEAR(oracle::estimateNode(deck, 1, 1, kept, 100, 100).estimates[0], estimate, 0.001);
  for (const auto& wrong : {firstReplaced, tieDropped})
    EXPECT_GT(std::abs(oracle::estimateNode(deck, 1, 1, wrong, 100, 100).estimates[0] - estimate),
              0.1);
}

}  // namespace
