// The co-kriging variants of cokmap-estimate (--drift, --mean, --block):
// a trend that universal kriging and external drift recover exactly from
// noise-free data, simple kriging's mean far from the data, a 1 x 1 block
// equal to the point, every node of a system the neighbours cannot
// resolve nodata and counted, the same bytes on any number of threads, and
// the inputs refused with nothing written.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "estimate/estimate_support.h"
#include "mapping/map_support.h"
#include "support/process.h"

namespace cokmap::estimate {
namespace {

namespace fs = std::filesystem;
using cokmap::testing::readFile;
using cokmap::testing::ScratchDirectory;
using cokmap::testing::writeFile;
using testing::estimateCommand;

// The covariate: 10 x 10 cells of 50 over (0, 0) to (500, 500), a value
// that is no plane in the coordinates.
double elevation(int row, int column) { return 0.1 * column + 0.3 * row * row; }
double elevationAt(double x, double y) {
  return elevation(static_cast<int>(std::floor((500 - y) / 50)),
                   static_cast<int>(std::floor(x / 50)));
}

std::string elevationRaster(double x0 = 0) {
  std::ostringstream text;
  text << "ncols 10\nnrows 10\nxllcorner " << x0 << "\nyllcorner 0\ncellsize 50\n"
       << "NODATA_value -9999\n";
  for (int row = 0; row < 10; ++row) {
    for (int column = 0; column < 10; ++column)
      text << (column ? " " : "") << (row == 9 && column == 9 ? -9999 : elevation(row, column));
    text << "\n";
  }
  return text.str();
}

struct Sample {
  double x, y;
};
const Sample samples[] = {{30, 40},   {120, 470}, {210, 130}, {260, 380}, {330, 60},  {370, 290},
                          {440, 460}, {480, 170}, {70, 260},  {160, 300}, {300, 220}, {410, 90}};

// A deck of one variable whose values are `value` at the samples, on a 4 x
// 4 grid of 100 (nodes 50 to 350: a grid's nodes are the centres of its
// cells below and west of max Y and max X), spherical model without a
// nugget.
template <class Value>
std::string deckOf(Value value, const std::string& grid = "4 4 400 400 100 100") {
  std::ostringstream text;
  text.precision(9);
  text << "0 1 1 1   undersampled, variables, result files, ART\n"
       << grid << "   rows, columns, max Y, max X, increment X, increment Y\n"
       << "1 1 0 1 1000 0 1 2000\n";
  for (const Sample& s : samples) text << value(s.x, s.y) << " " << s.y << " " << s.x << "\n";
  text << "0 0 0\n";
  return text.str();
}

double plane(double x, double y) { return 2 + 0.01 * x + 0.02 * y; }
double onElevation(double x, double y) { return 1 + 3 * elevationAt(x, y); }

class VariantEstimates : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.path() / "plane.dat", deckOf(plane));
    writeFile(dir.path() / "elev.dat", deckOf(onElevation));
    writeFile(dir.path() / "elev.asc", elevationRaster());
  }
  fs::path at(const std::string& name) const { return dir.path() / name; }
  // The whole command on a deck of the scratch directory, into OUT.tif.
  testing::Outcome run(const std::string& deck, std::vector<std::string> options,
                       const std::string& out = "out.tif", int32_t threads = 1) {
    std::vector<std::string> arguments = {"-q", "--no-check", "--no-pictures", "-o",
                                          at(out).string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(at(deck).string());
    return estimateCommand(arguments, threads);
  }
  ScratchDirectory dir;
};

float value(const mapping::testing::Raster& raster, size_t band, int row, int column) {
  const float v = raster.values[band][static_cast<size_t>((row - 1) * raster.columns + column - 1)];
  return v == raster.nodata[band] ? std::nanf("") : v;
}

TEST_F(VariantEstimates, DriftRecoversNoiseFreeTrendsExactly) {
  struct Case {
    const char* deck;
    std::vector<std::string> options;
    double (*trend)(double, double);
  };
  const Case cases[] = {
      {"plane.dat", {"--drift", "x,y"}, plane},
      {"elev.dat", {"--drift", "elev=" + at("elev.asc").string()}, onElevation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    const testing::Outcome outcome = run(c.deck, c.options);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("16 estimated; drift "), std::string::npos) << outcome.out;
    const mapping::testing::Raster raster = mapping::testing::readRaster(at("out.tif"));
    ASSERT_EQ(raster.values.size(), 3u);  // estimate, variance, total
    for (int row = 1; row <= 4; ++row)
      for (int column = 1; column <= 4; ++column) {
        const double x = 100.0 * column - 50, y = 450.0 - 100.0 * row;
        EXPECT_NEAR(value(raster, 0, row, column), c.trend(x, y), 2e-4) << row << "," << column;
        EXPECT_GE(value(raster, 1, row, column), 0.0f);
      }
    fs::remove(at("out.tif"));
  }
}

TEST_F(VariantEstimates, SimpleKrigingFarFromTheDataGivesTheMeanAndTheSill) {
  // Beyond the range (1000) of every sample, within the influence (2000).
  writeFile(at("far.csv"), "x,y\n1700,250\n");
  const testing::Outcome outcome = estimateCommand(
      {"-q", "--no-check", "--at", at("far.csv").string(), "--x", "x", "--y", "y", "-o",
       at("far-out.csv").string(), "--mean", "7.5", at("plane.dat").string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readFile(at("far-out.csv")),
            "x,y,variable1_estimate,variable1_variance,total_variance\n1700,250,7.5,1,1\n");
}

TEST_F(VariantEstimates, OneByOneBlockIsThePointAndWiderBlocksLowerTheVariance) {
  ASSERT_EQ(run("plane.dat", {"--drift", "x,y"}, "point.tif").status, 0);
  ASSERT_EQ(
      run("plane.dat", {"--drift", "x,y", "--block", "60x40", "--block-points", "1"}, "one.tif")
          .status,
      0);
  const testing::Outcome wide =
      run("plane.dat", {"--drift", "x,y", "--block", "60x40"}, "block.tif");
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_NE(wide.out.find("; blocks 60 x 40, 4 x 4 Gauss-Legendre points"), std::string::npos)
      << wide.out;
  const testing::Outcome regular =
      run("plane.dat", {"--drift", "x,y", "--block", "60x40", "--block-quadrature", "regular"},
          "regular.tif");
  ASSERT_EQ(regular.status, 0) << regular.err;
  EXPECT_NE(regular.out.find("; blocks 60 x 40, 4 x 4 regular points"), std::string::npos)
      << regular.out;
  EXPECT_NE(readFile(at("regular.tif")), readFile(at("block.tif")));
  const auto point = mapping::testing::readRaster(at("point.tif"));
  const auto one = mapping::testing::readRaster(at("one.tif"));
  const auto block = mapping::testing::readRaster(at("block.tif"));
  EXPECT_EQ(point.values, one.values);
  for (size_t node = 0; node < 16; ++node)
    EXPECT_LT(block.values[1][node], point.values[1][node]) << node;
}

TEST_F(VariantEstimates, EveryThreadCountWritesTheSameBytes) {
  const std::vector<std::string> variants[] = {
      {"--drift", "x,y"},
      {"--drift", "elev=" + at("elev.asc").string(), "--outside-covariate", "nodata"},
      {"--mean", "3"},
      {"--block", "50", "--block-points", "3x2"}};
  writeFile(at("wide.dat"), deckOf(onElevation, "30 30 490 490 16 16"));
  for (const auto& options : variants) {
    SCOPED_TRACE(options[1]);
    ASSERT_EQ(run("wide.dat", options, "one.tif", 1).status, 0);
    ASSERT_EQ(run("wide.dat", options, "four.tif", 4).status, 0);
    EXPECT_EQ(readFile(at("one.tif")), readFile(at("four.tif")));
    fs::remove(at("one.tif"));
    fs::remove(at("four.tif"));
  }
}

TEST_F(VariantEstimates, NodesTheNeighboursCannotResolveAreNodataAndCounted) {
  // Four neighbours at most (influence 130), and six functions of the
  // second-order drift: no node's system is resolved. Those with fewer
  // than three neighbours are counted apart.
  std::string deck = deckOf(plane);
  deck.replace(deck.find("1 1 0 1 1000 0 1 2000"), 21, "1 1 0 1 1000 0 1 130");
  writeFile(at("near.dat"), deck);
  const testing::Outcome outcome = run("near.dat", {"--drift", "x,y,x2,xy,y2"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("; 0 estimated; "), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("whose system the neighbours cannot resolve"), std::string::npos)
      << outcome.out;
  const auto raster = mapping::testing::readRaster(at("out.tif"));
  for (const auto& band : raster.values)
    for (const float v : band) EXPECT_EQ(v, raster.nodata[0]);
}

TEST_F(VariantEstimates, TargetsWithoutACovariateStopTheRunOrAreNodata) {
  // The raster's south-east cell is nodata: the nodes (10, 25) and (10,
  // 495) of this 2 x 2 grid lie there and east of the raster.
  writeFile(at("edge.dat"), deckOf(onElevation, "1 2 20 520 25 20"));
  const std::string raster = "elev=" + at("elev.asc").string();
  const testing::Outcome stopped = run("edge.dat", {"--drift", raster});
  EXPECT_EQ(stopped.status, 2);
  EXPECT_NE(stopped.err.find("node (row 1, column 1)"), std::string::npos) << stopped.err;
  EXPECT_NE(stopped.err.find("nothing written"), std::string::npos) << stopped.err;
  EXPECT_FALSE(fs::exists(at("out.tif")));
  const testing::Outcome nodata =
      run("edge.dat", {"--drift", raster, "--outside-covariate", "nodata"});
  ASSERT_EQ(nodata.status, 0) << nodata.err;
  EXPECT_NE(nodata.out.find("2 nodes without a covariate value"), std::string::npos) << nodata.out;
}

TEST_F(VariantEstimates, TheDecksRecordedDriftIsTheDefaultAndNoDriftIsOrdinary) {
  // The drift cokmap-deck --drift records on the control record.
  std::string recorded = deckOf(plane);
  recorded.replace(recorded.find("ART"), 3, "ART; variograms of the residuals of --drift x,y");
  writeFile(at("recorded.dat"), recorded);
  const testing::Outcome drift = run("recorded.dat", {}, "recorded.tif");
  ASSERT_EQ(drift.status, 0) << drift.err;
  EXPECT_NE(drift.out.find("; drift x,y (the deck's)"), std::string::npos) << drift.out;
  ASSERT_EQ(run("plane.dat", {"--drift", "x,y"}, "given.tif").status, 0);
  EXPECT_EQ(readFile(at("recorded.tif")), readFile(at("given.tif")));
  // --no-drift, and --mean, which is no drift: ordinary co-kriging, the
  // program's bytes, as the deck without the comment gives them.
  ASSERT_EQ(run("recorded.dat", {"--no-drift"}, "none.tif").status, 0);
  ASSERT_EQ(run("plane.dat", {}, "ordinary.tif").status, 0);
  EXPECT_EQ(readFile(at("none.tif")), readFile(at("ordinary.tif")));
  const testing::Outcome simple = run("recorded.dat", {"--mean", "5"}, "simple.tif");
  EXPECT_EQ(simple.out.find("drift"), std::string::npos) << simple.out;
}

TEST_F(VariantEstimates, InputsTheDeckCannotTakeAreRefusedWithNothingWritten) {
  writeFile(at("east.asc"), elevationRaster(5000));
  struct Case {
    std::vector<std::string> options;
    const char* message;
  };
  const Case cases[] = {
      {{"--mean", "1,2"}, "--mean gives 2 means, but"},
      {{"--drift", "elev=" + at("east.asc").string()}, "point 1"},
      {{"--drift", "elev"}, "elev"},
      {{"--drift", "2:x"}, "--drift '2:x'"},
      {{"--drift", "elev=" + at("none.tif").string()}, "none.tif"},
      // Three drift functions, two points of each variable: no node could be estimated.
      {{"--drift", "x,y", "--per-variable", "2"}, "keeps at most 2 points of it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    const testing::Outcome outcome = run("plane.dat", c.options);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("nothing written"), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(at("out.tif")));
  }
}

TEST(VariantOptions, BadValuesAreUsageErrors) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"--mean", "1,x"}, "invalid value '1,x' for --mean"},
      {{"--mean", "1", "--drift", "x"}, "--mean is simple co-kriging"},
      {{"--block", "0"}, "invalid value '0' for --block"},
      {{"--block", "10x"}, "invalid value '10x' for --block"},
      {{"--block-points", "4"}, "--block-points needs --block"},
      {{"--block", "10", "--block-points", "0x3"}, "invalid value '0x3' for --block-points"},
      // The library's largest discretisation is the option's.
      {{"--block", "10", "--block-points", "4x65"}, "each from 1 to 64"},
      {{"--outside-covariate", "skip"}, "invalid value 'skip' for --outside-covariate"},
      {{"--block-quadrature", "regular"}, "--block-quadrature needs --block"},
      {{"--block", "10", "--block-quadrature", "simpson"},
       "invalid value 'simpson' for --block-quadrature"},
      {{"--drift", "x", "--no-drift"}, "--no-drift and --drift"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("deck.dat");
    const testing::Outcome outcome = estimateCommand(arguments);
    EXPECT_EQ(outcome.status, 2) << c.message;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
  }
}

}  // namespace
}  // namespace cokmap::estimate
