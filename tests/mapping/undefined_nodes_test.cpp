// Cells that are not estimates: nodes where a variable has no sample among
// the kept neighbours, and fields printed as asterisks. Each is nodata with
// its own legend entry in the pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "draw/draw.h"
#include "mapping/deck_grid.h"
#include "mapping/map_pictures.h"
#include "mapping/map_support.h"
#include "mapping/result_files.h"
#include "mapping/undefined_nodes.h"
#include "support/process.h"

namespace cokmap::mapping::testing {
namespace {

using cokmap::testing::ProcessOptions;
using cokmap::testing::readFile;
using cokmap::testing::runProcess;
using cokmap::testing::ScratchDirectory;
using cokmap::testing::writeFile;

// The deck's data as (x, y, has variable 2), read independently of the
// program: values, then Y, then X, after the five records of the header.
struct Sample {
  double x, y;
  bool second;
};
std::vector<Sample> samplesOf(const std::string& deck) {
  std::istringstream in(deck);
  std::string line;
  for (int header = 0; header < 5; ++header) std::getline(in, line);
  std::vector<Sample> samples;
  double a, b, y, x;
  while (in >> a >> b >> y >> x && !(x == 0 && y == 0)) samples.push_back({x, y, b != 0});
  return samples;
}

// Whether the 10 nearest samples of (x, y) all lack variable 2: nothing
// when the 10th and 11th are at one distance (the deck's order decides).
std::optional<bool> tenNearestLackTheSecond(const std::vector<Sample>& samples, double x,
                                            double y) {
  std::vector<std::pair<double, bool>> byDistance;
  for (const Sample& s : samples) byDistance.push_back({std::hypot(s.x - x, s.y - y), s.second});
  std::sort(byDistance.begin(), byDistance.end());
  if (byDistance[9].first == byDistance[10].first) return std::nullopt;
  for (int n = 0; n < 10; ++n)
    if (byDistance[n].second) return false;
  return true;
}

// Variable 2 is sampled at 4 points in the north-east corner only: the
// 10 nearest points of 15 of the 36 nodes have none of it.
TEST(UndefinedNodes, AVariableWithoutSampleAmongTheNeighboursIsNodataInItsBands) {
  ScratchDirectory scratch;
  const fs::path deck = scratch.path() / "deck.dat";
  fs::copy_file(fs::path(COKMAP_TEST_DATA) / "guard" / "heterotopic.dat", deck);
  ASSERT_EQ(runProcess(COKMAP_BINARY, scratch.path(), {{deck.string()}, {}, {}}).status, 0);
  const CommandResult result = runMap({deck.string(), scratch.path().string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("36 estimated, 0 skipped by the run (nodata), 0 fields of asterisks "
                            "(nodata); 15 nodes where variable 2 has no sample among the "
                            "neighbours (nodata)\n"),
            std::string::npos)
      << result.out;

  const Raster raster = readRaster(scratch.path() / "cokmap.tif");
  ASSERT_EQ(raster.values.size(), 5u);
  const std::vector<Sample> samples = samplesOf(readFile(deck));
  const DeckGrid grid = loadDeckGrid(deck.string());
  int32_t lacking = 0, compared = 0;
  for (int32_t row = 1; row <= grid.rowCount; ++row) {
    for (int32_t column = 1; column <= grid.columnCount; ++column) {
      SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
      const auto cell = static_cast<size_t>((row - 1) * grid.columnCount + column - 1);
      const bool nodata = raster.values[1][cell] == -FLT_MAX;
      lacking += nodata;
      // Variable 1 is estimated everywhere; variable 2's estimate, its
      // variance and the total go together.
      EXPECT_NE(raster.values[0][cell], -FLT_MAX);
      EXPECT_NE(raster.values[2][cell], -FLT_MAX);
      EXPECT_EQ(raster.values[3][cell] == -FLT_MAX, nodata);
      EXPECT_EQ(raster.values[4][cell] == -FLT_MAX, nodata);
      const auto expected =
          tenNearestLackTheSecond(samples, grid.west[column - 1], grid.north[row - 1]);
      if (expected) {
        ++compared;
        EXPECT_EQ(nodata, *expected);
      }
    }
  }
  EXPECT_EQ(lacking, 15);
  EXPECT_GE(compared, 30);

  // The picture of variable 2 shows them in their own pattern, that of
  // variable 1 as values. Node (2, 1), at X 50, Y 450, lacks variable 2;
  // the pixel looked at is inside its cell and clear of the data points.
  ResultBands bands =
      readResultFiles(grid, scratch.path() / "CONTOR.DAT", scratch.path() / "VARI.DAT");
  blankUnsampledNodes(grid, bands);
  const draw::Frame frame = draw::mapFrame(bandMap(grid, bands, 1, nodataKinds(grid, bands, 1)));
  ASSERT_EQ(raster.values[1][static_cast<size_t>(grid.columnCount)], -FLT_MAX);
  const double x = frame.deviceX(grid.west[0] + 25);
  const double y = frame.deviceY(grid.north[1] + 30);
  EXPECT_TRUE(draw::isNodataColour(Png(scratch.path() / "estimate_2.png").at(x, y), 1));
  EXPECT_TRUE(draw::isNodataColour(Png(scratch.path() / "total_variance.png").at(x, y), 1));
  const draw::Rgb first = Png(scratch.path() / "estimate_1.png").at(x, y);
  for (int kind = 0; kind < draw::nodataKindCount; ++kind)
    EXPECT_FALSE(draw::isNodataColour(first, kind));
}

TEST(UndefinedNodes, FieldsOfAsterisksHaveTheirOwnPattern) {
  // Values near ten million: every estimate overflows its 10 columns.
  ScratchDirectory scratch;
  writeFile(scratch.path() / "deck.dat", tenMillionDeck);
  ASSERT_EQ(runProcess(COKMAP_BINARY, scratch.path(), ProcessOptions{{"deck.dat"}, {}, {}}).status,
            0);
  const fs::path deck = scratch.path() / "deck.dat";
  const CommandResult result = runMap({deck.string(), scratch.path().string()});
  ASSERT_EQ(result.status, 0) << result.err;
  const DeckGrid grid = loadDeckGrid(deck.string());
  const ResultBands bands =
      readResultFiles(grid, scratch.path() / "CONTOR.DAT", scratch.path() / "VARI.DAT");
  EXPECT_EQ(nodataKinds(grid, bands, 0), (std::vector<uint8_t>{nodataTooWide, nodataTooWide}));
  EXPECT_EQ(nodataKinds(grid, bands, 1), (std::vector<uint8_t>{nodataSkipped, nodataSkipped}));
  const draw::Frame frame = draw::mapFrame(bandMap(grid, bands, 0, nodataKinds(grid, bands, 0)));
  // Node (1, 1) at X 50, Y 50, away from the data points.
  const draw::Rgb cell =
      Png(scratch.path() / "estimate_1.png").at(frame.deviceX(80), frame.deviceY(80));
  EXPECT_TRUE(draw::isNodataColour(cell, 2)) << int(cell.red) << "," << int(cell.green);
  EXPECT_FALSE(draw::isNodataColour(cell, 0));
}

}  // namespace
}  // namespace cokmap::mapping::testing
