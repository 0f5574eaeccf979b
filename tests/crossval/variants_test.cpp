// cokmap-cv with the co-kriging variants: each point left out whole and
// estimated with the drift, the known means or the blocks; on noise-free
// data that follow the drift, every error is nought; hold-out points take
// their covariates from the raster; the same table on any number of
// threads; inputs the deck cannot take refused with nothing written.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "crossval/crossval_command.h"
#include "crossval/cv_fixtures.h"

namespace cokmap::crossval {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using cokmap::testing::readFile;
using cokmap::testing::writeFile;

// 10 x 10 cells of 50 over (0, 0) to (500, 500), no plane in x and y.
double elevation(double x, double y) {
  // Rows count down from the north edge, as in the raster. The sample (30, 40) lies in row 9,
  // column 0, and gets 0.3 * 81 = 24.3. A point on a cell edge, such as (300, 220), belongs to the
  // cell to its east, and one on a horizontal edge to the cell to its south.
  const double row = std::floor((500 - y) / 50), column = std::floor(x / 50);
  return 0.1 * column + 0.3 * row * row;
}

// Writes `elevation` as an ASCII grid, north row first, taking each value at the cell's centre.
// Because the function is constant within a cell, the raster agrees with it everywhere in the
// cell. The values are multiples of 0.1 up to 25.2, so the stream's default precision prints them
// in full.
std::string elevationRaster() {
  std::ostringstream text;
  text << "ncols 10\nnrows 10\nxllcorner 0\nyllcorner 0\ncellsize 50\nNODATA_value -9999\n";
  for (int row = 0; row < 10; ++row) {
    for (int column = 0; column < 10; ++column)
      text << (column ? " " : "") << elevation(50 * column + 25, 475 - 50 * row);
    text << "\n";
  }
  return text.str();
}

struct Sample {
  double x, y;
};
// All fourteen points lie inside the raster's square, so each one has a covariate value.
const Sample samples[] = {{30, 40},   {120, 470}, {210, 130}, {260, 380}, {330, 60},
                          {370, 290}, {440, 460}, {480, 170}, {70, 260},  {160, 300},
                          {300, 220}, {410, 90},  {230, 250}, {90, 140}};

// Two variables: variable 1 a plane in x and y, variable 2 linear in the
// covariate; one spherical structure for both (their sum's sill is 3: a correlation of one half).
std::string deckText() {
  std::ostringstream text;
  // Nine significant digits are enough to bring back any 32-bit value, so printing adds no error
  // of its own to the noise-free data.
  text.precision(9);
  text << "0 2 0 1   undersampled, variables, result files, ART\n"
       << "4 4 400 400 100 100   grid\n"
       << "1 1 0 1 1000 0 1 2000\n2 1 0 1 1000 0 1 2000\n1 2 1 0 3 1000 0 1 2000\n";
  // Sample (30, 40) gets 2 + 0.3 + 0.8 = 3.1 for variable 1 and 1 + 3 * 24.3 = 73.9 for variable
  // 2, followed by y and then x.
  for (const Sample& s : samples)
    text << 2 + 0.01 * s.x + 0.02 * s.y << " " << 1 + 3 * elevation(s.x, s.y) << " " << s.y << " "
         << s.x << "\n";
  text << "0 0 0 0\n";
  return text.str();
}

// GoogleTest builds a new fixture for each test, so each has its own scratch directory, and a
// cv.csv found there was written by that test.
class VariantValidation : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(at("deck.dat"), deckText());
    writeFile(at("elev.asc"), elevationRaster());
  }
  fs::path at(const std::string& name) const { return scratch.path() / name; }
  // Puts the test's options between the common ones and the deck path. `table` lets one test keep
  // the tables of two runs apart.
  CommandRun run(std::vector<std::string> options, const std::string& table = "cv.csv",
                 int32_t threads = 1) {
    std::vector<std::string> arguments = {"-q",      "--no-pictures",   "--no-check",
                                          "--force", "--format",        "json",
                                          "-o",      at(table).string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(at("deck.dat").string());
    return runCommand(arguments, threads);
  }
  ScratchDirectory scratch;
};

TEST_F(VariantValidation, NoiseFreeDataOnTheirDriftLeaveNoError) {
  const std::string raster = at("elev.asc").string();
  // Variable 1 follows x and y, variable 2 the covariate.
  const CommandRun run = this->run({"--drift", "1:x,y", "--drift", "2:elev=" + raster});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"variant\": \"drift 1:x,y 2:elev=" + raster + "\""), std::string::npos)
      << run.out;
  const auto records = readCsv(readFile(at("cv.csv")));
  // The header plus one row for each of the two variables at each of the 14 samples: 29 records.
  ASSERT_EQ(records.size(), 1 + 2 * std::size(samples));
  for (std::size_t r = 1; r < records.size(); ++r) {
    ASSERT_FALSE(records[r][6].empty()) << r;               // estimate
    EXPECT_NEAR(std::stod(records[r][8]), 0.0, 2e-4) << r;  // error
  }
}

TEST_F(VariantValidation, HoldOutPointsTakeTheirCovariateFromTheRaster) {
  // At (250, 250) row and column are both 5, so the covariate is 0.5 + 7.5 = 8 and the held values
  // are a = 9.5 and b = 25.
  writeFile(at("held.csv"), "x,y,a,b\n250,250," + std::to_string(2 + 0.01 * 250 + 0.02 * 250) +
                                "," + std::to_string(1 + 3 * elevation(250, 250)) + "\n");
  const CommandRun run =
      this->run({"--names", "a,b", "--holdout", at("held.csv").string(), "--holdout-x", "x",
                 "--holdout-y", "y", "--drift", "elev=" + at("elev.asc").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto records = readCsv(readFile(at("cv.csv")));
  ASSERT_EQ(records.size(), 3u);
  // Record 0 is the header and record 1 is a. Only b is held to no error, since a is a plane in x
  // and y that elev alone does not describe.
  EXPECT_NEAR(std::stod(records[2][8]), 0.0, 2e-4);  // b follows elev
}

TEST_F(VariantValidation, HoldOutPointsWithoutACovariateStopOrAreNotEstimable) {
  // The second point, at x = 900, lies east of the raster's edge at 500 and has no covariate; the
  // first has one.
  writeFile(at("held.csv"), "x,y,a,b\n250,250,1,2\n900,250,1,2\n");
  const std::vector<std::string> holdout = {
      "--names",     "a,b", "--holdout", at("held.csv").string(),          "--holdout-x", "x",
      "--holdout-y", "y",   "--drift",   "elev=" + at("elev.asc").string()};
  const CommandRun stopped = run(holdout);
  EXPECT_EQ(stopped.status, 2);
  EXPECT_NE(stopped.err.find("hold-out point 2"), std::string::npos) << stopped.err;
  EXPECT_FALSE(fs::exists(at("cv.csv")));
  // The same points with the gap allowed: the run now succeeds and counts the point on the error
  // stream, even under -q.
  std::vector<std::string> nodata = holdout;
  nodata.insert(nodata.end(), {"--outside-covariate", "nodata"});
  const CommandRun counted = run(nodata);
  ASSERT_EQ(counted.status, 0) << counted.err;
  EXPECT_NE(counted.err.find("1 point without a covariate value (not estimable)"),
            std::string::npos)
      << counted.err;
}

TEST_F(VariantValidation, TheThreadCountChangesNoOutput) {
  // One case each for a drift, known means and blocks; the option's value, at index 1, labels the
  // trace.
  const std::vector<std::string> variants[] = {
      {"--drift", "x,y"}, {"--mean", "5,3"}, {"--block", "30x20"}};
  for (const auto& options : variants) {
    SCOPED_TRACE(options[1]);
    const CommandRun one = run(options, "one.csv", 1);
    const CommandRun four = run(options, "four.csv", 4);
    ASSERT_EQ(one.status, 0) << one.err;
    // The two runs write tables of different names, so equal summaries also require that neither
    // the table's path nor the thread count appears in them.
    EXPECT_EQ(one.out, four.out);
    EXPECT_EQ(readFile(at("one.csv")), readFile(at("four.csv")));
  }
}

TEST_F(VariantValidation, InputsTheDeckCannotTakeAreRefusedWithNothingWritten) {
  struct Case {
    std::vector<std::string> options;
    int status;
    const char* message;
  };
  // The deck has two variables, so three means are one too many, and elev comes without a raster
  // to read. In the last case, two samples of a variable cannot determine the three coefficients
  // of a plane (constant, x and y), so no target can be estimated.
  const Case cases[] = {
      {{"--mean", "1,2,3"}, 2, "--mean gives 3 means, but"},
      {{"--drift", "elev"}, 2, "elev"},
      {{"--keep-others", "--drift", "x,y"}, 2, "--keep-others validates ordinary co-kriging"},
      {{"--per-variable", "2", "--drift", "x,y"}, 2, "no target could be estimated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CommandRun run = this->run(c.options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Checked inside the loop, so a table is reported under the case that wrote it.
    EXPECT_FALSE(fs::exists(at("cv.csv")));
  }
}

}  // namespace
}  // namespace cokmap::crossval
