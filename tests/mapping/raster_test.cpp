// The raster as GDAL reads it back: georeferencing, bands, nodata and every
// pixel against the printed field it comes from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mapping/band_store.h"
#include "mapping/deck_grid.h"
#include "mapping/map_command.h"
#include "mapping/map_support.h"
#include "mapping/raster_output.h"
#include "mapping/result_files.h"
#include "support/process.h"

namespace cokmap::mapping::testing {
namespace {

using cokmap::testing::ProcessOptions;
using cokmap::testing::readFile;
using cokmap::testing::runProcess;
using cokmap::testing::ScratchDirectory;
using cokmap::testing::SmallDevice;
using cokmap::testing::writeFile;

// Every band of `raster` against CONTOR.DAT and VARI.DAT of a run with
// `nv` variables: node (row, column) of a record is pixel (row, column);
// every other pixel, and every field of asterisks, is nodata.
void expectPixelsFromResultFiles(const Raster& raster, const fs::path& directory, int nv) {
  // An estimate and a variance for each variable, then the total variance: nv = 2 gives 5 bands,
  // with the estimates at 0 and 1, the variances at 2 and 3 and the total at 4.
  const size_t bands = 2 * static_cast<size_t>(nv) + 1;
  ASSERT_EQ(raster.values.size(), bands);
  // Every pixel starts without a value, so a node that no record mentions is expected to be
  // nodata, just like a field of asterisks.
  std::vector<std::vector<std::optional<float>>> expected(
      bands, std::vector<std::optional<float>>(static_cast<size_t>(raster.rows) * raster.columns));
  const std::vector<std::string> estimates = lines(directory / "CONTOR.DAT");
  const std::vector<std::string> variances = lines(directory / "VARI.DAT");
  // VARI.DAT has nv lines for each line of CONTOR.DAT, in the same order of nodes. The index into
  // `variances` below relies on it, so a wrong count ends the comparison here.
  ASSERT_EQ(variances.size(), estimates.size() * static_cast<size_t>(nv));
  for (size_t record = 0; record < estimates.size(); ++record) {
    const std::string& line = estimates[record];
    // The row and the column take five characters each and count from 1.
    const int row = std::stoi(line.substr(0, 5));
    const int column = std::stoi(line.substr(5, 5));
    // With 2 columns, node (2, 1) is pixel (2 - 1) * 2 + 0 = 2.
    const size_t pixel = static_cast<size_t>(row - 1) * raster.columns + (column - 1);
    // The fields are 10 wide from column 10 on: with nv = 2 the estimates start at 10 and 20 and
    // the total variance at 30.
    for (int k = 0; k < nv; ++k) expected[k][pixel] = printedValue(line, 10 + 10 * k, 10);
    expected[2 * nv][pixel] = printedValue(line, 10 + 10 * nv, 10);
    for (int k = 0; k < nv; ++k) {
      const std::string& variance = variances[record * nv + k];
      // The row is printed in both files, so a variance line that belongs to another row shows up
      // here.
      EXPECT_EQ(std::stoi(variance.substr(16, 5)), row);
      expected[nv + k][pixel] = printedValue(variance, 72, 10);
    }
  }
  for (size_t band = 0; band < bands; ++band) {
    ASSERT_TRUE(raster.hasNodata[band]);
    for (size_t pixel = 0; pixel < expected[band].size(); ++pixel) {
      const float got = raster.values[band][pixel];
      if (expected[band][pixel]) {
        EXPECT_EQ(got, *expected[band][pixel]) << "band " << band + 1 << " pixel " << pixel;
      } else {
        // GDAL reports nodata as a double while the pixels were read as float, so it is narrowed
        // before the comparison.
        EXPECT_EQ(got, static_cast<float>(raster.nodata[band]))
            << "band " << band + 1 << " pixel " << pixel;
      }
    }
  }
}

// Checks the map of a plain run without options: the exact summary line, the georeferencing and
// each pixel.
TEST(Raster, GeoreferencingBandsDescriptionsAndNodata) {
  ScratchDirectory scratch;
  copyRun("grid_nv2_undersampled", scratch.path());
  const CommandResult result =
      runMap({(scratch.path() / "deck.dat").string(), scratch.path().string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
      result.out,
      "cokmap.tif: GTiff, 5 bands of 2 x 2 nodes; 4 estimated, 0 skipped by the run (nodata), "
      "0 fields of asterisks (nodata)\n");
  const Raster raster = readRaster(scratch.path() / "cokmap.tif");
  EXPECT_EQ(raster.columns, 2);
  EXPECT_EQ(raster.rows, 2);
  // Nodes at X 100, 300 and Y 300, 100 with increments of 200: the raster
  // runs from X 0 to 400 and from Y 400 down to 0.
  EXPECT_EQ(raster.geotransform, (std::vector<double>{0, 200, 0, 400, 0, -200}));
  EXPECT_EQ(raster.crsAuthorityCode, "");  // no --crs, no CRS
  EXPECT_EQ(raster.descriptions, (std::vector<std::string>{"estimate 1", "estimate 2", "variance 1",
                                                           "variance 2", "total variance"}));
  for (size_t band = 0; band < raster.nodata.size(); ++band) {
    EXPECT_TRUE(raster.hasNodata[band]);
    EXPECT_EQ(raster.nodata[band], nodataValue);
    // The nodata value narrows to exactly -FLT_MAX, which lets other tests compare pixels with
    // that constant.
    EXPECT_EQ(static_cast<float>(nodataValue), -FLT_MAX);
  }
  expectPixelsFromResultFiles(raster, scratch.path(), 2);
}

// The golden run's deck with names in its variogram records' comments.
void nameTheVariables(const fs::path& deck) {
  std::string text = readFile(deck);
  for (const auto& [record, name] : {std::pair{"1 1 1 11 400 0 1 250\n", "log(zinc), fitted"},
                                     {"2 1 .5 5.5 400 0 1 250\n", "MG1"}}) {
    // The record is looked up with its line end, so it is found only where nothing follows it on
    // the line yet.
    const size_t at = text.find(record);
    ASSERT_NE(at, std::string::npos);
    // The text goes in before the line end, which is the record's last character: "1 1 1 11 400 0
    // 1 250" is followed by "   variable 1: log(zinc), fitted". record[0] supplies the variable's
    // number.
    text.insert(at + std::string(record).size() - 1,
                std::string("   variable ") + record[0] + ": " + name);
  }
  writeFile(deck, text);
}

// Names come from three places in turn: the deck's comments, --names with one for each variable,
// and --names with too few.
TEST(Raster, TheDecksNamesNameTheBandsUnlessTheCommandLineDoes) {
  ScratchDirectory scratch;
  copyRun("grid_nv2_undersampled", scratch.path(), {"CONTOR.DAT", "VARI.DAT", "stdout.bin"});
  nameTheVariables(scratch.path() / "deck.dat");
  // The program reads past the names: the run is the golden one.
  ScratchDirectory rerun;
  // The rerun has a directory of its own, so its result files don't replace the golden ones they
  // are compared with.
  fs::copy_file(scratch.path() / "deck.dat", rerun.path() / "deck.dat");
  const auto run = runProcess(COKMAP_BINARY, rerun.path(), ProcessOptions{{"deck.dat"}, {}, {}});
  ASSERT_EQ(run.status, 0) << run.error;
  // Console output and result files match byte for byte, so the golden results in `scratch` also
  // belong to the deck with names.
  EXPECT_EQ(run.output, readFile(scratch.path() / "stdout.bin"));
  for (const char* file : {"CONTOR.DAT", "VARI.DAT"})
    EXPECT_EQ(readFile(rerun.path() / file), readFile(scratch.path() / file)) << file;

  const std::string deck = (scratch.path() / "deck.dat").string();
  CommandResult result = runMap({deck, scratch.path().string()});
  ASSERT_EQ(result.status, 0) << result.err;
  // The deck's comment reads "log(zinc), fitted", and the name ends at the comma.
  EXPECT_NE(result.out.find("5 bands of 2 x 2 nodes (log(zinc), MG1); "), std::string::npos)
      << result.out;
  EXPECT_EQ(readRaster(scratch.path() / "cokmap.tif").descriptions,
            (std::vector<std::string>{"estimate log(zinc)", "estimate MG1", "variance log(zinc)",
                                      "variance MG1", "total variance"}));
  // The files keep the variables' numbers.
  for (const char* file : {"estimate_1.png", "variance_2.png", "total_variance.png"})
    EXPECT_TRUE(fs::exists(scratch.path() / file)) << file;

  // The raster of the call above is still in the directory, hence --force. The deck still carries
  // its own names, so this shows that --names wins over them.
  result = runMap({deck, scratch.path().string(), "--force", "--no-pictures", "--names", "Zn,Mg"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readRaster(scratch.path() / "cokmap.tif").descriptions,
            (std::vector<std::string>{"estimate Zn", "estimate Mg", "variance Zn", "variance Mg",
                                      "total variance"}));
  // A short list is an error with status 2; the second name is not taken from the deck.
  result = runMap({deck, scratch.path().string(), "--force", "--names", "Zn"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "cokmap-map: --names gives 1 name for a deck of 2 variables\n");
}

// One variable on 3 rows x 10 columns of 100 x 40 (nodes at X 50 .. 950,
// Y 480, 440, 400), three points, every node estimated (influence 2000):
// the deck and the run in `directory`.
void runThreePointDeck(const fs::path& directory) {
  // The second record gives 3 rows, 10 columns, the largest Y and X, then the increments on X and
  // Y. Data lines are value, Y, X: "1 450 100" is the value 1 at X 100, Y 450.
  writeFile(directory / "deck.dat",
            "0 1 1 1\n3 10 500 1000 100 40\n1 1 0 1 300 0 1 2000\n"
            "1 450 100\n2 430 600\n3 400 900\n0 0 0\n");
  const auto run = runProcess(COKMAP_BINARY, directory, ProcessOptions{{"deck.dat"}, {}, {}});
  // A failed ASSERT returns from this helper only. Callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE so that they stop too.
  ASSERT_EQ(run.status, 0) << run.error;
}

// Cells of 100 x 40 reveal a mix-up of X and Y that square cells would hide.
TEST(Raster, UnequalIncrementsAndTheGeotransformFromThePrintedNodes) {
  // maxX 1000, 10 columns of 100: WEST(1) = 50, so the west edge is 0;
  // maxY 500, 3 rows of 40: NORTH(1) = 480, the north edge 500.
  ScratchDirectory scratch;
  ASSERT_NO_FATAL_FAILURE(runThreePointDeck(scratch.path()));
  const CommandResult result =
      runMap({(scratch.path() / "deck.dat").string(), scratch.path().string(), "--no-pictures",
              "--crs", "EPSG:32631"});
  ASSERT_EQ(result.status, 0) << result.err;
  const Raster raster = readRaster(scratch.path() / "cokmap.tif");
  EXPECT_EQ(raster.geotransform, (std::vector<double>{0, 100, 0, 500, 0, -40}));
  EXPECT_EQ(raster.crsAuthorityCode, "32631");
  expectPixelsFromResultFiles(raster, scratch.path(), 1);
}

// Maps one run twice, with and without the mask. A node within 150 of a data point must keep its
// value in each band, and any other must be nodata in each band.
TEST(Raster, NodesFartherThanTheMaskDistanceFromEveryDataPointAreNodata) {
  ScratchDirectory scratch;
  ASSERT_NO_FATAL_FAILURE(runThreePointDeck(scratch.path()));
  const std::string deck = (scratch.path() / "deck.dat").string();
  // The masked map goes to a directory of its own, so both rasters can be read side by side.
  fs::create_directory(scratch.path() / "masked");
  ASSERT_EQ(runMap({deck, scratch.path().string(), "--no-pictures"}).status, 0);
  const CommandResult result =
      runMap({deck, scratch.path().string(), "-o", (scratch.path() / "masked").string(),
              "--mask-distance", "150"});
  ASSERT_EQ(result.status, 0) << result.err;
  const Raster whole = readRaster(scratch.path() / "cokmap.tif");
  const Raster masked = readRaster(scratch.path() / "masked" / "cokmap.tif");
  // The distances worked out here, one node and one point at a time.
  const double points[3][2] = {{100, 450}, {600, 430}, {900, 400}};
  int far = 0;
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 10; ++column) {
      // Node (1, 1) is at X 50, Y 480, about 58 from the point (100, 450), and is kept. Node (1,
      // 4) at X 350 is about 252 from its nearest point and is masked.
      const double x = 50 + 100.0 * column;
      const double y = 480 - 40.0 * row;
      bool near = false;
      // The limit belongs to the kept side: a node at exactly 150 keeps its value.
      for (const auto& point : points) near = near || std::hypot(point[0] - x, point[1] - y) <= 150;
      far += near ? 0 : 1;
      const size_t pixel = static_cast<size_t>(row * 10 + column);
      for (size_t band = 0; band < masked.values.size(); ++band)
        EXPECT_EQ(masked.values[band][pixel],
                  near ? whole.values[band][pixel] : static_cast<float>(masked.nodata[band]))
            << "band " << band + 1 << ", node " << row + 1 << ", " << column + 1;
    }
  // Without a masked node the two rasters would be equal and the test would show nothing about the
  // mask.
  ASSERT_GT(far, 0);
  // The summary counts estimated nodes only. It can be compared with `far` because this deck's
  // influence of 2000 leaves no node unestimated.
  EXPECT_NE(result.out.find("; " + std::to_string(far) +
                            " estimated nodes farther than 150 from every data point (nodata)\n"),
            std::string::npos)
      << result.out;
}

TEST(Raster, SkippedNodesAreNodata) {
  ScratchDirectory scratch;
  copyRun("grid_skip_two_points", scratch.path());
  const CommandResult result =
      runMap({(scratch.path() / "deck.dat").string(), scratch.path().string(), "--no-pictures"});
  ASSERT_EQ(result.status, 0) << result.err;
  // A skipped node has no record in the result files, and the summary counts it apart from a field
  // that was printed as asterisks.
  EXPECT_NE(result.out.find("2 estimated, 1 skipped by the run (nodata), 0 fields of asterisks"),
            std::string::npos)
      << result.out;
  const Raster raster = readRaster(scratch.path() / "cokmap.tif");
  // One variable makes 2 * 1 + 1 = 3 bands, and a skipped node is nodata in all of them.
  ASSERT_EQ(raster.values.size(), 3u);
  for (const std::vector<float>& band : raster.values) EXPECT_EQ(band[1], -FLT_MAX);  // node (1, 2)
  expectPixelsFromResultFiles(raster, scratch.path(), 1);
}

TEST(Raster, FieldsOfAsterisksAreNodata) {
  // Values near ten million: every estimate overflows its 10 columns, the
  // variances fit.
  ScratchDirectory scratch;
  writeFile(scratch.path() / "deck.dat", tenMillionDeck);
  const auto run = runProcess(COKMAP_BINARY, scratch.path(), ProcessOptions{{"deck.dat"}, {}, {}});
  ASSERT_EQ(run.status, 0) << run.error;
  // Confirms the premise: the run must really have printed asterisks, or the rest would test
  // ordinary numbers.
  ASSERT_NE(readFile(scratch.path() / "CONTOR.DAT").find("**********"), std::string::npos);
  const CommandResult result =
      runMap({(scratch.path() / "deck.dat").string(), scratch.path().string(), "--no-pictures"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The asterisks are counted by field: two nodes with one lost estimate each make 2. Both nodes
  // still count as estimated, since their records exist.
  EXPECT_NE(result.out.find("2 estimated, 0 skipped by the run (nodata), 2 fields of asterisks"),
            std::string::npos)
      << result.out;
  const Raster raster = readRaster(scratch.path() / "cokmap.tif");
  EXPECT_EQ(raster.values[0], (std::vector<float>{-FLT_MAX, -FLT_MAX}));
  // Only the band of the lost field becomes nodata; the node keeps its other values.
  EXPECT_NE(raster.values[1][0], -FLT_MAX);  // the variance is a number
  expectPixelsFromResultFiles(raster, scratch.path(), 1);
}

// The grids come one band to a file, so each is compared with the matching band of a GeoTIFF made
// from the same run.
TEST(Raster, EsriAsciiGridsReadBackWithTheSameGeoreferencing) {
  ScratchDirectory scratch;
  copyRun("grid_nv2_undersampled", scratch.path());
  const fs::path out = scratch.path() / "out";
  fs::create_directory(out);
  const CommandResult result =
      runMap({(scratch.path() / "deck.dat").string(), scratch.path().string(), "--no-pictures",
              "--format", "AAIGrid", "--output", out.string(), "--crs", "EPSG:28992"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The reference raster is held in memory when readRaster returns, so it outlives the lambda's
  // scratch directory. It is made without --crs, which is why only its geotransform, values and
  // descriptions are compared.
  const Raster whole = [&] {
    ScratchDirectory tiff;
    copyRun("grid_nv2_undersampled", tiff.path());
    runMap({(tiff.path() / "deck.dat").string(), tiff.path().string(), "--no-pictures"});
    return readRaster(tiff.path() / "cokmap.tif");
  }();
  const std::vector<std::string> names = {"estimate_1", "estimate_2", "variance_1", "variance_2",
                                          "total_variance"};
  for (size_t band = 0; band < names.size(); ++band) {
    SCOPED_TRACE(names[band]);
    const fs::path file = out / (names[band] + ".asc");
    const Raster raster = readRaster(file);
    EXPECT_EQ(raster.geotransform, whole.geotransform);
    EXPECT_TRUE(sameCrs(raster, "EPSG:28992")) << raster.crsWkt;
    ASSERT_EQ(raster.values.size(), 1u);
    EXPECT_EQ(raster.values[0], whole.values[band]);
    EXPECT_EQ(raster.descriptions[0], whole.descriptions[band]);
    EXPECT_TRUE(raster.hasNodata[0]);
    // The corner keyword, the cell size, and the northern row first.
    const std::vector<std::string> text = lines(file);
    // Six header lines and two rows of nodes. The first row of values is therefore text[6].
    ASSERT_GE(text.size(), 8u);
    EXPECT_EQ(text[2], "xllcorner    0.000000000000");
    EXPECT_EQ(text[3], "yllcorner    0.000000000000");
    EXPECT_EQ(text[4], "cellsize     200.000000000000");
    // stof stops after the first number of the line, which is the node in the north-west corner.
    EXPECT_EQ(std::stof(text[6]), whole.values[band][0]);
    EXPECT_TRUE(fs::exists(out / (names[band] + ".prj")));
  }
  // No temporary or stray file is left: five grids with a .prj and an
  // .aux.xml (the band's description) each.
  size_t count = 0;
  // Names are checked as well as counted, since a leftover hidden file could make up for a missing
  // one in the total.
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    ++count;
  }
  // Five bands with three files each: the grid, its .prj and its .aux.xml.
  EXPECT_EQ(count, 15u);
}

// Cells of 100 x 40 don't fit the single cell size of the format's usual header. The command still
// succeeds, but says so on the error stream.
TEST(Raster, EsriAsciiGridsSayWhenTheCellsAreNotSquare) {
  ScratchDirectory scratch;
  writeFile(scratch.path() / "deck.dat",
            "0 1 1 1\n3 10 500 1000 100 40\n1 1 0 1 300 0 1 2000\n"
            "1 450 100\n2 430 600\n3 400 900\n0 0 0\n");
  ASSERT_EQ(runProcess(COKMAP_BINARY, scratch.path(), ProcessOptions{{"deck.dat"}, {}, {}}).status,
            0);
  const CommandResult result = runMap({(scratch.path() / "deck.dat").string(),
                                       scratch.path().string(), "--no-pictures", "-f", "AAIGrid"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("the increments on X and Y differ (100 and 40)"), std::string::npos)
      << result.err;
  const std::vector<std::string> text = lines(scratch.path() / "estimate_1.asc");
  // dx and dy replace the one cellsize line, so this header is a line longer than that of a square
  // grid.
  EXPECT_TRUE(text[4].starts_with("dx ")) << text[4];
  EXPECT_TRUE(text[5].starts_with("dy ")) << text[5];
  // Both increments survive the trip through the text file.
  EXPECT_EQ(readRaster(scratch.path() / "estimate_1.asc").geotransform,
            (std::vector<double>{0, 100, 0, 500, 0, -40}));
}

TEST(Raster, FromTheSavedConsoleReport) {
  ScratchDirectory scratch;
  // Only the deck and the saved console output are copied, so the values can come from nowhere but
  // the report.
  copyRun("grid_no_result_files", scratch.path(), {"stdout.bin"});
  const CommandResult result =
      runMap({(scratch.path() / "deck.dat").string(), scratch.path().string(), "--no-pictures",
              "--report", (scratch.path() / "stdout.bin").string(), "--no-check"});
  ASSERT_EQ(result.status, 0) << result.err;
  const Raster raster = readRaster(scratch.path() / "cokmap.tif");
  // The report's rows give the two estimates and the total variance. With no variance for a single
  // variable there are 3 bands, where result files would give 5.
  EXPECT_EQ(raster.descriptions,
            (std::vector<std::string>{"estimate 1", "estimate 2", "total variance"}));
  // The rows "   1   1   50.000   50.000   11.832    4.556    3.782" and
  // "   1   2   50.000  150.000   12.490    5.712    4.203".
  EXPECT_EQ(raster.values[0], (std::vector<float>{11.832f, 12.490f}));
  EXPECT_EQ(raster.values[1], (std::vector<float>{4.556f, 5.712f}));
  EXPECT_EQ(raster.values[2], (std::vector<float>{3.782f, 4.203f}));
  // In the rows above Y comes before X: one row of nodes at Y 50, with columns at X 50 and 150.
  // Half an increment of 100 outward puts the corner at X 0, Y 100.
  EXPECT_EQ(raster.geotransform, (std::vector<double>{0, 100, 0, 100, 0, -100}));
}

// Maps the same run from its result files and from its report, each into its own directory, and
// compares the bands they share.
TEST(Raster, TheReportAndTheResultFilesGiveTheSameEstimates) {
  ScratchDirectory scratch;
  copyRun("grid_nv2_undersampled", scratch.path(), {"CONTOR.DAT", "VARI.DAT", "stdout.bin"});
  const fs::path fromReport = scratch.path() / "report";
  fs::create_directory(fromReport);
  ASSERT_EQ(
      runMap({(scratch.path() / "deck.dat").string(), scratch.path().string(), "--no-pictures"})
          .status,
      0);
  const CommandResult result =
      runMap({(scratch.path() / "deck.dat").string(), "--no-pictures", "--report",
              (scratch.path() / "stdout.bin").string(), "-o", fromReport.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  const Raster files = readRaster(scratch.path() / "cokmap.tif");
  const Raster report = readRaster(fromReport / "cokmap.tif");
  // The comparison is exact, so both sources must lead to the same float. The total variance is
  // the last band of each raster: index 2 of 3 from the report, index 4 of 5 from the files.
  EXPECT_EQ(report.values[0], files.values[0]);
  EXPECT_EQ(report.values[1], files.values[1]);
  EXPECT_EQ(report.values[2], files.values[4]);  // the total variance
  EXPECT_EQ(report.geotransform, files.geotransform);
}

// A run of 23 rows x 17 columns whose search radius leaves the corners
// without an estimate, so that blocks of rows hold values and nodata.
fs::path blockRun(const fs::path& directory) {
  // The last figure of the third record is the influence, here 60 on a grid that spans 170 by 230.
  std::string deck = "0 1 1 1\n23 17 230 170 10 10\n1 1 0.5 1 120 0 1 60\n";
  // Each triple is in the deck's order of value, Y, X: the first becomes "4.200000 30.000000
  // 40.000000".
  const double points[][3] = {{4.2, 30, 40},  {7.5, 110, 90},  {5.1, 200, 130}, {6.3, 60, 150},
                              {3.9, 170, 20}, {8.8, 140, 160}, {5.5, 90, 60},   {6.7, 20, 100}};
  for (const auto& point : points) {
    deck += std::to_string(point[0]) + " " + std::to_string(point[1]) + " " +
            std::to_string(point[2]) + "\n";
  }
  writeFile(directory / "deck.dat", deck + "0 0 0\n");
  const auto run = runProcess(COKMAP_BINARY, directory, ProcessOptions{{"deck.dat"}, {}, {}});
  // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
  // value.
  EXPECT_EQ(run.status, 0) << run.error;
  return directory / "deck.dat";
}

// The outputs of the command into `out`, its blocks of `budget` bytes.
std::map<std::string, std::string> mapWithBudget(const fs::path& deck, const fs::path& out,
                                                 int64_t budget,
                                                 std::vector<std::string> arguments) {
  // `out` should be new for each call, since everything found in it afterwards is returned as
  // output.
  fs::create_directory(out);
  arguments.insert(arguments.end(),
                   {"-q", "-o", out.string(), deck.string(), deck.parent_path().string()});
  // The arguments go through the real parser, then the block budget is set directly on the
  // options. For that the call must go to mapping::runMap, which takes options, and not to the
  // helper that takes words.
  MapOptions options = parseMap(arguments);
  options.blockBudget = budget;
  std::ostringstream notes;
  mapping::runMap(options, notes);
  std::map<std::string, std::string> files;
  // The whole directory is read, so side files and any leftover temporary file take part in the
  // comparison.
  for (const auto& entry : fs::directory_iterator(out)) {
    files[entry.path().filename().string()] = readFile(entry.path());
  }
  return files;
}

// Writes one run in four ways, each with budgets of 23, 1 and 4 rows a block, and expects the same
// set of files with the same contents.
TEST(Raster, BlocksOfAnySizeWriteTheSameFilesAsTheWholeRaster) {
  ScratchDirectory scratch;
  const fs::path deck = blockRun(scratch.path());
  // 3 bands of 17 columns: 204 bytes a row. One row a block, blocks that
  // leave a short one at the end (23 = 5 x 4 + 3), and one block.
  const int64_t row = 3 * 17 * 4;
  ASSERT_LT(lines(scratch.path() / "CONTOR.DAT").size(), 23u * 17u);  // some nodes skipped
  // ENVI's header names the file GDAL wrote, the temporary one: its
  // description differs from run to run.
  const auto withoutDescription = [](std::string bytes) {
    // Cuts from the keyword through the closing brace and its line end, the 2 being the length of
    // "}\n". Contents without the keyword come back unchanged, so the function can be applied to
    // every format.
    const size_t start = bytes.find("description = {");
    if (start != std::string::npos) bytes.erase(start, bytes.find("}\n", start) + 2 - start);
    return bytes;
  };
  for (const std::vector<std::string>& format :
       {std::vector<std::string>{}, std::vector<std::string>{"--no-pictures", "-f", "AAIGrid"},
        std::vector<std::string>{"--no-pictures", "--co", "INTERLEAVE=BAND"},
        std::vector<std::string>{"--no-pictures", "-f", "ENVI"}}) {
    // The name only labels the trace and the directories. It is the last word of the arguments, so
    // the third case is called INTERLEAVE=BAND.
    const std::string name = format.empty() ? "GTiff" : format.back();
    SCOPED_TRACE(name);
    // A budget of 23 * 204 = 4692 bytes holds all rows at once, which makes this the reference.
    auto whole = mapWithBudget(deck, scratch.path() / (name + "-whole"), 23 * row, format);
    ASSERT_FALSE(whole.empty());
    // Every side file GDAL wrote was renamed with the rest.
    for (auto& [file, bytes] : whole) {
      EXPECT_FALSE(file.starts_with(".") || file.find(".tmp-") != std::string::npos) << file;
      bytes = withoutDescription(bytes);
    }
    // The budgets are 204 and 816 bytes.
    for (const int64_t rows : {1, 4}) {
      SCOPED_TRACE(std::to_string(rows) + " rows a block");
      const auto blocks = mapWithBudget(deck, scratch.path() / (name + "-" + std::to_string(rows)),
                                        rows * row, format);
      // With equal counts, finding each file of `whole` in `blocks` is enough to prove that the
      // names are the same.
      ASSERT_EQ(blocks.size(), whole.size());
      for (const auto& [file, bytes] : whole) {
        // contains comes first because at throws for a missing file. EXPECT_TRUE on the whole
        // condition keeps binary contents out of the failure message.
        EXPECT_TRUE(blocks.contains(file) && withoutDescription(blocks.at(file)) == bytes)
            << file << " differs";
      }
    }
  }
  // The whole raster, its pixels against the result files, and the bands
  // held whole (as the Python module hands them over) give the same bytes.
  expectPixelsFromResultFiles(readRaster(scratch.path() / "GTiff-whole" / "cokmap.tif"),
                              scratch.path(), 1);
  // The second way in: the result files are read into memory as complete bands, and writeRaster
  // takes them from there without the command.
  const DeckGrid grid = loadDeckGrid(deck.string());
  const ResultBands bands =
      readResultFiles(grid, scratch.path() / "CONTOR.DAT", scratch.path() / "VARI.DAT");
  const fs::path held = scratch.path() / "held";
  fs::create_directory(held);
  companion::PendingOutputs outputs(false);
  std::ostringstream notes;
  writeRaster(grid, bands, resolveRasterTarget("GTiff", {}, {}), held, outputs, notes, false);
  // The outputs are pending until this call, so the file is read under its final name only
  // afterwards.
  outputs.commitAll();
  EXPECT_EQ(readFile(held / "cokmap.tif"), readFile(scratch.path() / "GTiff-whole" / "cokmap.tif"));
}

TEST(Raster, ADiskTooSmallForTheBandsIsRefusedOrFailsLeavingNothing) {
  // Without the right to mount there is no small disk to fill, so the test is skipped, not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  ScratchDirectory scratch;
  const fs::path deck = blockRun(scratch.path());
  // 23 x 17 nodes and 3 bands: a raster of 4692 bytes and as much again for
  // the bands while it is written, more than 8 KiB: refused before anything
  // is written, with the sizes.
  {
    SmallDevice device(scratch.path() / "small", 8);
    if (!device.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Twice 4692 is 9384 bytes, while 8 KiB is 8192: the raster alone would fit, but not together
    // with the bands held beside it.
    const CommandResult result =
        runMap({deck.string(), scratch.path().string(), "-o", (scratch.path() / "small").string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("makes a raster of 4.69 kB, and as much again is held beside it "
                              "while it is written; "),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(fs::is_empty(scratch.path() / "small"));
  }
  // A disk that fills up while the bands are held (another job took the
  // room after the check): the writing fails, naming the disk's reason,
  // and the bands' file, which has no name, is gone.
  SmallDevice device(scratch.path() / "full", 16);
  if (!device.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // The grid needs only its counts here. Using BandSpill directly goes round the command's size
  // check, so the write itself is what runs out of room.
  DeckGrid grid;
  grid.rowCount = 100;
  grid.columnCount = 100;
  // One row of all 3 bands is 300 floats or 1200 bytes, so 100 rows make 120 000 bytes against the
  // 16 384 of the disk.
  const std::vector<float> row(3 * 100, 1.5f);
  try {
    BandSpill bands(scratch.path() / "full", grid, 3, 10);
    // Rows are handed over in order and count from 1. Either takeRow or finish may throw, so both
    // stand in the try block.
    for (int32_t r = 1; r <= grid.rowCount; ++r) bands.takeRow(r, row);
    bands.finish();
    ADD_FAILURE() << "120 000 bytes held on a disk of 16 KiB";
  } catch (const RasterWriteError& error) {
    EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos)
        << error.what();
  }
  // `bands` was local to the try block and is already destroyed here, so the directory shows what
  // remains after its cleanup.
  EXPECT_TRUE(fs::is_empty(scratch.path() / "full"));
}

TEST(Raster, TheSearchOnManyThreadsMarksTheSameNodes) {
  // 23 rows: stripes of rows taken by different threads, the last one short.
  ScratchDirectory scratch;
  const fs::path deck = blockRun(scratch.path());
  // The call without a thread count is the reference for the others.
  const DeckGrid one = loadDeckGrid(deck.string());
  // The grid must hold both marked and unmarked nodes, or a search that marked all or none could
  // still pass.
  ASSERT_GT(one.estimatedCount, 0);
  ASSERT_LT(one.estimatedCount, one.nodeCount());
  for (const int32_t threads : {2, 3, 8}) {
    const DeckGrid many = loadDeckGrid(deck.string(), nullptr, nullptr, threads);
    // The marks are compared node by node, since equal counts alone could hide nodes that changed
    // places.
    EXPECT_EQ(many.estimated, one.estimated) << threads << " threads";
    EXPECT_EQ(many.estimatedCount, one.estimatedCount) << threads << " threads";
  }
}

TEST(Raster, ForceReplacesTheOutputs) {
  ScratchDirectory scratch;
  copyRun("grid_skip_two_points", scratch.path());
  // Pictures are left on, so --force is tested on them as well as on the raster.
  const std::vector<std::string> arguments = {(scratch.path() / "deck.dat").string(),
                                              scratch.path().string()};
  ASSERT_EQ(runMap(arguments).status, 0);
  const auto before = scratch.files();
  std::vector<std::string> forced = arguments;
  forced.push_back("--force");
  ASSERT_EQ(runMap(forced).status, 0);
  EXPECT_EQ(scratch.files(), before);  // the same bytes again, no temporary files
  // The four counts add up to 4 only if each output exists. Otherwise two equal listings could
  // both lack the same file.
  EXPECT_EQ(before.count("cokmap.tif") + before.count("estimate_1.png") +
                before.count("variance_1.png") + before.count("total_variance.png"),
            4u);
}

}  // namespace
}  // namespace cokmap::mapping::testing
