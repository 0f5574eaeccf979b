// cokmap-deck --drift: the variograms of the residuals of each variable's
// least-squares trend, the drift and the samples' covariates recorded in the
// deck's comments and read back, and the errors that leave nothing written.
#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "deckmaker/command_line.h"
#include "deckmaker/deck_error.h"
#include "deckmaker/deck_maker.h"
#include "deckmaker/drift_residuals.h"
#include "input/deck_file.h"
#include "support/process.h"
#include "variants/deck_drift.h"

namespace cokmap::deckmaker {
namespace {

using cokmap::testing::ScratchDirectory;
using cokmap::testing::writeFile;

// 30 scattered samples: `wobble` a smooth field, `slope` a covariate, and
// `trend` = 3 + 0.02 x - 0.01 y + 5 slope exactly; `lead` the trend plus
// the wobble.
std::string trendCsv() {
  std::ostringstream csv;
  csv.precision(17);
  csv << "id,east,north,slope,trend,lead,wobble\n";
  for (int k = 0; k < 30; ++k) {
    const double x = 100 + 37.0 * (k % 6) + 3.0 * (k % 4);
    const double y = 200 + 41.0 * (k / 6) + 5.0 * (k % 3);
    const double slope = std::cos(0.3 * k) + 0.01 * k;
    const double trend = 3 + 0.02 * x - 0.01 * y + 5 * slope;
    const double wobble = std::sin(0.05 * x) * 3 + std::cos(0.04 * y) * 2;
    csv << k + 1 << ',' << x << ',' << y << ',' << slope << ',' << trend << ',' << trend + wobble
        << ',' << wobble << '\n';
  }
  return csv.str();
}

DeckOptions driftOptions(const ScratchDirectory& dir, const std::string& vars,
                         const std::vector<std::string>& drift) {
  writeFile(dir.path() / "samples.csv", trendCsv());
  DeckOptions o;
  o.source.path = (dir.path() / "samples.csv").string();
  o.source.xField = "east";
  o.source.yField = "north";
  o.source.variables = parseVariableList(vars);
  o.deckPath = (dir.path() / "out.dat").string();
  o.cell = std::array<double, 2>{20, 20};
  o.quiet = true;
  o.independent = true;
  o.drift = variants::parseDrift(drift, static_cast<int32_t>(o.source.variables.size()));
  return o;
}

bool samePoints(const InputDeck& a, const InputDeck& b) {
  if (a.points.size() != b.points.size()) return false;
  for (std::size_t p = 0; p < a.points.size(); ++p)
    if (a.points[p].x != b.points[p].x || a.points[p].y != b.points[p].y ||
        a.points[p].values != b.points[p].values)
      return false;
  return true;
}

double largestGamma(const VariogramReport& report) {
  double largest = 0;
  for (const VariogramBin& bin : report.bins) largest = std::max(largest, std::fabs(bin.gamma));
  return largest;
}

TEST(DeckMakerDrift, VariogramsAreThoseOfTheResidualsOfTheTrend) {
  ScratchDirectory dir;
  // Without a drift the trend dominates lead's variogram; with it, lead's
  // residuals are the wobble's, and those of the exact trend nothing.
  const DeckPlan raw = planDeck(driftOptions(dir, "trend,lead,wobble", {}));
  const DeckPlan drift = planDeck(driftOptions(dir, "trend,lead,wobble", {"x,y,slope"}));
  ASSERT_EQ(drift.reports.size(), 6u);  // 3 directs, 3 pair sums
  EXPECT_GT(largestGamma(raw.reports[0]), 1.0);
  EXPECT_LT(largestGamma(drift.reports[0]), 1e-20 * largestGamma(raw.reports[0]));
  const auto& lead = drift.reports[1].bins;
  const auto& wobble = drift.reports[2].bins;
  ASSERT_EQ(lead.size(), wobble.size());
  for (std::size_t b = 0; b < lead.size(); ++b) {
    EXPECT_EQ(lead[b].pairCount, wobble[b].pairCount);
    EXPECT_NEAR(lead[b].gamma, wobble[b].gamma, 1e-12 * wobble[b].gamma) << b;
    EXPECT_NE(raw.reports[1].bins[b].gamma, lead[b].gamma) << b;
  }
  // The pair sum of lead and wobble: twice the wobble's residuals.
  const auto& sum = drift.reports[5].bins;
  for (std::size_t b = 0; b < sum.size(); ++b)
    EXPECT_NEAR(sum[b].gamma, 4 * wobble[b].gamma, 1e-11 * wobble[b].gamma) << b;
  // A variable without terms keeps its values: its variogram to the bit.
  const DeckPlan some = planDeck(driftOptions(dir, "trend,lead,wobble", {"2:x,y,slope"}));
  for (std::size_t b = 0; b < raw.reports[2].bins.size(); ++b)
    EXPECT_EQ(some.reports[2].bins[b].gamma, raw.reports[2].bins[b].gamma);
  // The deck's data are the values, not the residuals.
  EXPECT_TRUE(samePoints(drift.asRead, raw.asRead));
}

TEST(DeckMakerDrift, CommentsRecordTheDriftAndTheSamplesCovariates) {
  ScratchDirectory dir;
  const DeckOptions options = driftOptions(dir, "lead,wobble", {"1:slope", "2:x,y"});
  const DeckPlan plan = planDeck(options);
  EXPECT_NE(plan.deckText.find("variograms of the residuals of --drift 1:slope --drift 2:x,y"),
            std::string::npos);
  const variants::DeckDrift read = variants::driftOfDeckText(plan.deckText, "out.dat");
  EXPECT_EQ(read.spec, options.drift);
  EXPECT_EQ(read.variableCount, 2);
  ASSERT_EQ(read.pointCount, 30);
  ASSERT_EQ(read.covariates.values.size(), 1u);
  for (int p = 0; p < 30; ++p)
    EXPECT_EQ(read.covariates.values[0][static_cast<std::size_t>(p)], std::cos(0.3 * p) + 0.01 * p)
        << "point " << p + 1;
  // The program reads the same tables as without the drift.
  const DeckPlan none = planDeck(driftOptions(dir, "lead,wobble", {}));
  EXPECT_TRUE(samePoints(plan.asRead, none.asRead));
  EXPECT_TRUE(variants::driftOfDeckText(none.deckText, "out.dat").spec.empty());
}

// A GeoTIFF of 1 x 1 cells over X 100 to 150, Y 200 to 300, all of them 1:
// the samples at X beyond 150 lie outside it.
std::string smallRaster(const std::filesystem::path& path) {
  GDALAllRegister();
  GDALDatasetH dataset =
      GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 50, 100, 1, GDT_Float32, nullptr);
  double transform[6] = {100, 1, 0, 300, 0, -1};
  GDALSetGeoTransform(dataset, transform);
  std::vector<float> ones(50 * 100, 1.0f);
  EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Write, 0, 0, 50, 100, ones.data(), 50,
                         100, GDT_Float32, 0, 0),
            CE_None);
  GDALClose(dataset);
  return path.string();
}

TEST(DeckMakerDrift, RefusesACovariateWithoutValuesAndWritesNothing) {
  ScratchDirectory dir;
  writeFile(dir.path() / "samples.csv", trendCsv());
  const std::string raster = smallRaster(dir.path() / "elev.tif");
  const std::string samples = (dir.path() / "samples.csv").string();
  const std::string deck = (dir.path() / "out.dat").string();
  struct Case {
    std::vector<std::string> drift;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--drift", "elevation"},
       2,
       "--drift: " + samples +
           ": covariate 'elevation' is not a field of the samples and is given no raster "
           "(elevation=RASTER)"},
      {{"--drift", "elev=" + raster},
       2,
       "--drift: " + samples +
           ": data point 3 (X 180, Y 210): no value of covariate 'elev', outside the raster " +
           raster + " (X 100 to 150, Y 200 to 300)"},
      {{"--drift", "3x"}, 2, "--drift '3x': '3x' is not a term"},
      {{"--drift", "2:x"}, 2, "--drift '2:x': variable 2 is not in the deck (1 to 1)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--x", "east", "--y", "north", "--vars", "lead"};
    arguments.insert(arguments.end(), c.drift.begin(), c.drift.end());
    arguments.insert(arguments.end(), {samples, deck});
    std::ostringstream output, error;
    EXPECT_EQ(deckMain(arguments, output, error), c.status) << c.drift.back();
    EXPECT_NE(error.str().find(c.message), std::string::npos) << error.str();
    EXPECT_FALSE(std::filesystem::exists(deck)) << c.drift.back();
  }
}

// A GeoTIFF of 10 x 10 cells over X 90 to 390, Y 180 to 480, over all of
// trendCsv's samples, the value of no plane in the coordinates.
void coveringRaster(const std::filesystem::path& path) {
  GDALAllRegister();
  GDALDatasetH dataset =
      GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 30, 30, 1, GDT_Float32, nullptr);
  double transform[6] = {90, 10, 0, 480, 0, -10};
  GDALSetGeoTransform(dataset, transform);
  std::vector<float> values;
  for (int row = 0; row < 30; ++row)
    for (int column = 0; column < 30; ++column)
      values.push_back(static_cast<float>(std::sin(0.3 * column) + 0.002 * row * row));
  EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Write, 0, 0, 30, 30, values.data(), 30,
                         30, GDT_Float32, 0, 0),
            CE_None);
  GDALClose(dataset);
}

// The deck and its raster travel together: cokmap-deck records a relative
// raster path from the deck's directory, the commands that read the deck
// find it from there wherever they run, and their own --drift takes its
// path from where they run, as every path on a command line.
TEST(DeckMakerDrift, TheDeckFindsItsRasterFromItsOwnDirectory) {
  namespace fs = std::filesystem;
  using cokmap::testing::runProcess;
  ScratchDirectory dir;
  const fs::path made = dir.path() / "made";  // the project, renamed once the deck is made
  fs::create_directories(made / "data");
  fs::create_directories(made / "decks");
  fs::create_directories(dir.path() / "elsewhere");
  writeFile(made / "data" / "samples.csv", trendCsv());
  coveringRaster(made / "data" / "elev.tif");
  const auto deckOf = [&](const std::string& raster) {
    const auto run =
        runProcess(COKMAP_DECK_BINARY, made,
                   {{"-q", "--force", "--x", "east", "--y", "north", "--vars", "lead", "--cell",
                     "20", "--drift", "elev=" + raster, "data/samples.csv", "decks/deck.dat"},
                    {},
                    {}});
    EXPECT_EQ(run.status, 0) << run.error;
    const std::string text = cokmap::testing::readFile(made / "decks" / "deck.dat");
    return text.substr(0, text.find('\n'));
  };
  const std::string absolute = (made / "data" / "elev.tif").string();
  EXPECT_TRUE(deckOf(absolute).ends_with("--drift elev=" + absolute));
  EXPECT_TRUE(deckOf("data/elev.tif").ends_with("--drift elev=../data/elev.tif"));
  EXPECT_TRUE(deckOf("./data/../data/elev.tif").ends_with("--drift elev=../data/elev.tif"));

  const fs::path moved = dir.path() / "moved";
  fs::rename(made, moved);
  const std::string deck = "../moved/decks/deck.dat";
  struct Case {
    const char* binary;
    std::vector<std::string> options;
    int status;
    std::string message;  // in the summary, or in the error
  };
  const Case cases[] = {
      {COKMAP_ESTIMATE_BINARY,
       {"--outside-covariate", "nodata", "-o", "map.tif"},
       0,
       "drift elev=../moved/data/elev.tif (the deck's)"},
      {COKMAP_CV_BINARY, {"-o", "cv.csv"}, 0, "drift elev=../moved/data/elev.tif (the deck's)"},
      {COKMAP_ESTIMATE_BINARY,
       {"--drift", "elev=data/elev.tif", "-o", "given.tif"},
       2,
       "data/elev.tif: GDAL cannot read it as a raster"},
      {COKMAP_ESTIMATE_BINARY,
       {"--outside-covariate", "nodata", "--drift", "elev=../moved/data/elev.tif", "-o",
        "given.tif"},
       0,
       "drift elev=../moved/data/elev.tif\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--no-check", "--no-pictures"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(deck);
    const auto run = runProcess(c.binary, dir.path() / "elsewhere", {arguments, {}, {}});
    SCOPED_TRACE(c.options[c.options.size() - 1]);
    EXPECT_EQ(run.status, c.status) << run.error;
    EXPECT_NE((run.output + run.error).find(c.message), std::string::npos)
        << run.output << run.error;
  }

  // A raster the deck records and that is not there: the path tried, and
  // the deck that sent the reader there.
  fs::remove(moved / "data" / "elev.tif");
  const auto missing = runProcess(COKMAP_ESTIMATE_BINARY, dir.path() / "elsewhere",
                                  {{"-o", "none.tif", deck}, {}, {}});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.error.find("cokmap-estimate: " + deck +
                               ": the drift its comments record (raster paths from the deck's "
                               "directory): ../moved/data/elev.tif: GDAL cannot read it"),
            std::string::npos)
      << missing.error;
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere" / "none.tif"));
}

// `n` samples of one variable `z` spread over a square of `extent` from
// (x0, y0) at scattered places, with a covariate `c`; z and c of the
// place's fractions (u, v) of the square.
SampleTable trendTable(int n, double x0, double y0, double extent,
                       const std::function<double(double u, double v)>& z,
                       const std::function<double(double u, double v)>& c) {
  SampleTable table;
  table.source = "samples.csv";
  table.names = {"z"};
  for (int k = 0; k < n; ++k) {
    const double u = std::fmod(0.37 * k + 0.05 * (k % 4), 1.0);
    const double v = std::fmod(0.61 * k + 0.11 * (k % 3), 1.0);
    Sample s;
    s.x = x0 + extent * u;
    s.y = y0 + extent * v;
    s.values = {z(u, v)};
    s.covariates = {c(u, v)};
    s.label = "row " + std::to_string(k + 1);
    table.samples.push_back(s);
  }
  return table;
}

variants::CovariateTable covariatesOf(const SampleTable& table) {
  variants::CovariateTable covariates;
  covariates.values.emplace_back();
  for (const Sample& s : table.samples) covariates.values[0].push_back(s.covariates[0]);
  return covariates;
}

TEST(DeckMakerDrift, ResidualsOfASecondOrderTrendOnASmallFieldFarFromTheOrigin) {
  // A field of 100 m at northing 5e6: x, x2 and the constant are nearly
  // parallel in the coordinates as they are, yet the trend is determined.
  const auto quadratic = [](double u, double v) { return 3 + 2 * u - u * u + u * v + 0.5 * v * v; };
  const SampleTable table =
      trendTable(40, 500000, 5000000, 100, quadratic, [](double u, double) { return u; });
  const SampleTable residuals =
      driftResiduals(table, variants::parseDrift(std::vector<std::string>{"x,y,x2,xy,y2"}, 1),
                     covariatesOf(table));
  for (std::size_t p = 0; p < table.samples.size(); ++p)
    EXPECT_NEAR(residuals.samples[p].values[0], 0, 1e-5) << table.samples[p].label;
}

TEST(DeckMakerDrift, RefusesATrendItsSamplesDoNotDetermine) {
  const auto wobble = [](double u, double v) { return std::sin(7 * u) + std::cos(5 * v); };
  struct Case {
    int samples;
    std::function<double(double, double)> covariate;
    std::string drift;
    std::string message;
  };
  const std::string undetermined =
      "--drift: variable z: its samples do not determine the trend 1+x+c (a term constant "
      "over them, or terms that repeat one another)";
  const Case cases[] = {
      {4, [](double u, double) { return u; }, "x,y,c",
       "--drift: variable z has 4 values, too few for the 4 coefficients of its trend 1+x+y+c "
       "and a residual"},
      {30, [](double, double) { return 7.25; }, "x,c", undetermined},
      {30, [](double u, double) { return 1e5 * u + 0.1; }, "x,c", undetermined},
  };
  for (const Case& c : cases) {
    const SampleTable table = trendTable(c.samples, 181000, 333000, 1000, wobble, c.covariate);
    try {
      driftResiduals(table, variants::parseDrift(std::vector<std::string>{c.drift}, 1),
                     covariatesOf(table));
      ADD_FAILURE() << c.drift << ": no error";
    } catch (const DeckError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace cokmap::deckmaker
