// Co-kriging interpolates exactly: at a node that lies on a data point the
// estimates are that point's values and the variances vanish (a variance
// that cancels to zero may print as -.000). Checked on the shipped example
// decks, with grids moved onto some of their data points, and every
// variance of the shipped runs is non-negative up to that rounding.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "grid/oracle.h"
#include "support/process.h"

namespace fs = std::filesystem;
using namespace cokmap;
using cokmap::testing::ProcessOptions;
using cokmap::testing::ProcessResult;
using cokmap::testing::readFile;
using cokmap::testing::ScratchDirectory;
using cokmap::testing::writeFile;

namespace {

const fs::path examples = fs::path(COKMAP_TEST_DATA) / ".." / ".." / "examples";

struct DeckRun {
  ProcessResult process;
  std::vector<oracle::Printed> nodes;
};

DeckRun runDeck(const std::string& text, int32_t nv) {
  ScratchDirectory dir;
  writeFile(dir.path() / "deck.dat", text);
  ProcessOptions options;
  options.arguments = {"deck.dat"};
  DeckRun run;
  run.process = cokmap::testing::runProcess(COKMAP_BINARY, dir.path(), options);
  run.nodes =
      oracle::readPrinted(nv, run.process.output, true, readFile(dir.path() / "CONTOR.DAT"),
                          readFile(dir.path() / "VARI.DAT"), readFile(dir.path() / "WEIGHT.DAT"));
  return run;
}

// The deck with its grid record replaced by a 3 x 3 grid of 10 m cells whose
// centre node lies on (x, y).
std::string centredOn(const std::string& deck, float x, float y) {
  const std::size_t first = deck.find('\n') + 1;
  const std::size_t second = deck.find('\n', first) + 1;
  std::ostringstream grid;
  grid << std::setprecision(10) << "3 3 " << double(y) + 15 << ' ' << double(x) + 15 << " 10 10\n";
  return deck.substr(0, first) + grid.str() + deck.substr(second);
}

// A printed variance that is negative beyond the print rounding.
void expectNonNegative(const oracle::Printed& node, const std::string& deck) {
  const std::string where =
      deck + " node (" + std::to_string(node.row) + "," + std::to_string(node.column) + ")";
  for (std::size_t k = 0; k < node.variances.size(); ++k) {
    ASSERT_TRUE(node.variances[k]) << where;
    EXPECT_GE(*node.variances[k], -0.0005) << where << " variable " << k + 1;
  }
  ASSERT_TRUE(node.totalVariance) << where;
  EXPECT_GE(*node.totalVariance, -0.0005) << where << " total";
}

class ExampleDeckTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleDeckTest, NodesOnDataPointsReproduceTheData) {
  const std::string text = readFile(examples / GetParam());
  const InputDeck deck = oracle::prepareDeck(text);
  const int32_t nv = deck.variableCount();
  ASSERT_GT(deck.pointCount(), 100);
  for (int32_t p = 1; p <= deck.pointCount(); p += 23) {
    const DataPoint& point = deck.point(p);
    const std::string where = std::string(GetParam()) + " point " + std::to_string(p);
    const DeckRun run = runDeck(centredOn(text, point.x, point.y), nv);
    ASSERT_EQ(run.process.status, 0) << where << run.process.error;
    ASSERT_EQ(run.nodes.size(), 9u) << where;
    const oracle::Printed& centre = run.nodes[4];
    ASSERT_EQ(centre.row, 2);
    ASSERT_EQ(centre.column, 2);
    // Coordinates of six digits before the point overflow the console field.
    if (centre.west) {
      EXPECT_EQ(*centre.west, point.x) << where;
    }
    if (centre.north) {
      EXPECT_EQ(*centre.north, point.y) << where;
    }
    for (int32_t k = 0; k < nv; ++k) {
      ASSERT_TRUE(centre.estimates[k]) << where;
      // The print rounding, and single-precision rounding of the weights.
      EXPECT_NEAR(*centre.estimates[k], point.values[k], 0.0005 + 2e-6 * std::abs(point.values[k]))
          << where << " variable " << k + 1;
      EXPECT_NEAR(*centre.variances[k], 0.0, 0.0005) << where << " variable " << k + 1;
    }
    EXPECT_NEAR(*centre.totalVariance, 0.0, 0.0005) << where;
    for (const auto& node : run.nodes) expectNonNegative(node, where);
  }
}

TEST_P(ExampleDeckTest, EveryVarianceOfTheShippedGridIsNonNegative) {
  const std::string text = readFile(examples / GetParam());
  const DeckRun run = runDeck(text, oracle::prepareDeck(text).variableCount());
  ASSERT_EQ(run.process.status, 0) << run.process.error;
  ASSERT_GT(run.nodes.size(), 1000u);
  for (const auto& node : run.nodes) expectNonNegative(node, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleDeckTest, ::testing::Values("meuse.dat", "jura.dat"),
                         [](const auto& info) { return fs::path(info.param).stem().string(); });

}  // namespace
