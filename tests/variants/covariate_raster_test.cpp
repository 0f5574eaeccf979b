/*
 * Makes small GeoTIFFs with GDAL in a scratch directory and checks how covariate values are taken
 * from them: at single points, along rows of targets, and into the table that belongs to the data
 * points. The cell values are computed from row and column, so an expected value can be worked out
 * by hand from a coordinate. CovariateRaster is tested first, since dataCovariates, deckCovariates
 * and CovariateRows are then expected to give the same cells and the same reasons for a missing
 * value. The messages are compared too, because they must name the point, the covariate and the
 * raster.
 */
#include "variants/covariate_raster.h"

#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "variants/deck_drift.h"

namespace cokmap::variants {
namespace {

namespace fs = std::filesystem;

// Some specs are filled by position, so the order of the fields matters. Row 0 passed to value is
// the northernmost row; an epsg of 0 leaves the file without a CRS.
struct RasterSpec {
  int32_t width = 0;
  int32_t height = 0;
  double west = 0, north = 0, cell = 1;
  GDALDataType type = GDT_Float32;
  std::optional<double> nodata;
  int32_t tile = 0;  // 0: GDAL's default strips
  int32_t epsg = 0;
  std::function<double(int32_t row, int32_t column)> value;
};

// A GeoTIFF north up, cells of `cell` by `cell`, made with GDAL.
std::string makeRaster(const fs::path& path, const RasterSpec& spec) {
  GDALAllRegister();
  std::vector<std::string> options;
  if (spec.tile > 0)
    options = {"TILED=YES", "BLOCKXSIZE=" + std::to_string(spec.tile),
               "BLOCKYSIZE=" + std::to_string(spec.tile)};
  // GDAL wants a null-terminated array of char pointers. These point into the strings of options,
  // which must therefore stay unchanged until GDALCreate has returned.
  std::vector<char*> list;
  for (std::string& o : options) list.push_back(o.data());
  list.push_back(nullptr);
  GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), spec.width,
                                    spec.height, 1, spec.type, list.data());
  if (dataset == nullptr) throw std::runtime_error("cannot make " + path.string());
  // The corner of column c, row r lies at X = west + c * cell and Y = north - r * cell; the
  // negative last term makes rows run south. With west 100, north 230 and cell 10, column 3 of row
  // 2 starts at X 130, Y 210.
  double transform[6] = {spec.west, spec.cell, 0, spec.north, 0, -spec.cell};
  GDALSetGeoTransform(dataset, transform);
  if (spec.epsg != 0) {
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, spec.epsg);
    GDALSetSpatialRef(dataset, srs);
    // The dataset keeps its own copy of the reference, so this one is still ours to free.
    OSRDestroySpatialReference(srs);
  }
  GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
  if (spec.nodata) GDALSetRasterNoDataValue(band, *spec.nodata);
  std::vector<double> values(static_cast<std::size_t>(spec.width) * spec.height);
  for (int32_t r = 0; r < spec.height; ++r)
    for (int32_t c = 0; c < spec.width; ++c)
      values[static_cast<std::size_t>(r) * spec.width + c] = spec.value(r, c);
  // The buffer is double whatever the band's type; GDAL converts while writing. The two zeros mean
  // tightly packed values, row after row.
  if (GDALRasterIO(band, GF_Write, 0, 0, spec.width, spec.height, values.data(), spec.width,
                   spec.height, GDT_Float64, 0, 0) != CE_None)
    throw std::runtime_error("cannot write " + path.string());
  // Closing flushes the file. The tests open it again by its path, so this has to come before the
  // return.
  GDALClose(dataset);
  return path.string();
}

// 4 columns by 3 rows of 10 m, X 100 to 140, Y 200 to 230: row r, column c
// holds 10 r + c + 1, but for the nodata cell at row 1, column 2.
RasterSpec smallRaster() {
  RasterSpec spec{4, 3, 100, 230, 10, GDT_Float32, -9999.5, 0, 0, nullptr};
  // The nodata value -9999.5 is exact in a 32-bit float, so the stored cell still equals the
  // declared nodata. The cell covers X 120 to 130 and Y 210 to 220, which is why the tests probe
  // it at (125, 215).
  spec.value = [](int32_t r, int32_t c) { return r == 1 && c == 2 ? -9999.5 : 10.0 * r + c + 1; };
  return spec;
}

// An f that does not throw gives an empty string, so a test that expects a message fails instead
// of passing unnoticed.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(CovariateRaster, TakesTheCellThatHoldsThePoint) {
  testing::ScratchDirectory scratch;
  CovariateRaster raster(makeRaster(scratch.path() / "elev.tif", smallRaster()));
  EXPECT_EQ(raster.columnCount(), 4);
  EXPECT_EQ(raster.rowCount(), 3);
  struct Case {
    double x, y;
    std::optional<double> value;
    const char* what;
  };
  // The cell follows from whole steps off the north-west corner: for (110, 220) the column is (110
  // - 100) / 10 = 1 and the row (230 - 220) / 10 = 1, hence 10 + 1 + 1 = 12. On the east edge the
  // same sum gives column 4, one too many, and the point is counted in column 3; the south edge
  // works likewise.
  const Case cases[] = {
      {105, 225, 1, "inside, the first cell"},
      {135, 205, 24, "inside, the last cell"},
      {110, 225, 2, "on a border between columns: the cell east of it"},
      {105, 220, 11, "on a border between rows: the cell south of it"},
      {110, 220, 12, "on a corner of four cells: the south-east one"},
      {100, 230, 1, "the north-west corner of the raster"},
      {140, 225, 4, "its east edge: the last column"},
      {105, 200, 21, "its south edge: the last row"},
      {140, 200, 24, "its south-east corner"},
      {99.99, 225, std::nullopt, "west of it"},
      {140.01, 225, std::nullopt, "east of it"},
      {105, 230.01, std::nullopt, "north of it"},
      {105, 199.99, std::nullopt, "south of it"},
      {125, 215, std::nullopt, "on its nodata cell"},
      {NAN, 215, std::nullopt, "at no place"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raster.valueAt(c.x, c.y), c.value) << c.what;
    double along = 0;
    // The row reader marks a missing value with NaN where valueAt gives nullopt. Both are brought
    // to one form so that the two ways of reading must agree on each case.
    raster.valuesAlongRow(c.y, std::span<const double>(&c.x, 1), std::span<double>(&along, 1));
    EXPECT_EQ(std::isnan(along) ? std::nullopt : std::optional<double>(along), c.value) << c.what;
  }
  const std::string path = (scratch.path() / "elev.tif").string();
  // The two reasons for a missing value are told apart. The extent in the second message is the
  // raster's: 100 + 4 * 10 = 140 and 230 - 3 * 10 = 200.
  EXPECT_EQ(raster.whyNoValue(125, 215), "on a nodata cell of the raster " + path);
  EXPECT_EQ(raster.whyNoValue(99, 215),
            "outside the raster " + path + " (X 100 to 140, Y 200 to 230)");
}

TEST(CovariateRaster, ReadsARasterLargerThanItsCacheByBlocks) {
  testing::ScratchDirectory scratch;
  // 100 x 70 cells in tiles of 16 x 16 (the last ones partial): 7 x 5
  // blocks, a budget of one.
  RasterSpec spec{100, 70, 0, 70, 1, GDT_Float64, std::nullopt, 16, 0, nullptr};
  // Columns stay below 1000, so no two cells share a value and a cell taken from the wrong block
  // is noticed. The quarter is exact in binary, which allows comparison without a tolerance.
  spec.value = [](int32_t r, int32_t c) { return 1000.0 * r + c + 0.25; };
  const std::string path = makeRaster(scratch.path() / "big.tif", spec);
  // The bytes of one full tile of doubles: 16 * 16 * 8 = 2048.
  const int64_t oneBlock = 16 * 16 * 8;
  // Point by point, row by row: every step into another block reads it
  // again, the one before it given up.
  CovariateRaster points(path, oneBlock);
  for (int32_t r = 0; r < 70; ++r)
    for (int32_t c = 0; c < 100; ++c)
      ASSERT_EQ(points.valueAt(c + 0.5, 70 - r - 0.5), 1000.0 * r + c + 0.25) << r << " " << c;
  // A row of cells passes through 7 blocks, and the next row begins in the first of them, which
  // has been given up by then: 70 rows * 7 reads = 490.
  EXPECT_EQ(points.blocksRead(), 70 * 7);
  // Along rows of targets the reader keeps every block a row crosses, so
  // each block is read once.
  CovariateRaster rows(path, oneBlock);
  std::vector<float> xs;
  for (int32_t c = 0; c < 100; ++c) xs.push_back(static_cast<float>(c) + 0.5f);
  std::vector<double> values(xs.size());
  for (int32_t r = 0; r < 70; ++r) {
    // The Y of the centres of row r, counted down from the north edge at 70.
    rows.valuesAlongRow(70 - r - 0.5, xs, values);
    for (int32_t c = 0; c < 100; ++c)
      ASSERT_EQ(values[static_cast<std::size_t>(c)], 1000.0 * r + c + 0.25) << r << " " << c;
  }
  // The row's 7 blocks stay although the budget is one, and the next rows in the same tiles find
  // them again: 7 * 5 = 35 reads.
  EXPECT_EQ(rows.blocksRead(), 35);
  // One reader a thread, opened at once, each reading the whole raster.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  // The index t is captured by value because the loop goes on changing it. The path and xs are
  // shared but just read, and each thread counts its mismatches in its own int, so no lock is
  // needed.
  for (std::size_t t = 0; t < wrong.size(); ++t)
    threads.emplace_back([&, t] {
      CovariateRaster own(path, oneBlock);
      std::vector<double> row(xs.size());
      for (int32_t r = 0; r < 70; ++r) {
        own.valuesAlongRow(70 - r - 0.5, xs, row);
        for (int32_t c = 0; c < 100; ++c)
          wrong[t] += row[static_cast<std::size_t>(c)] != 1000.0 * r + c + 0.25;
      }
    });
  // The counts may be read once the threads have been joined, not before.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(CovariateRaster, RefusesWhatIsNoGeoreferencedRaster) {
  testing::ScratchDirectory scratch;
  testing::writeFile(scratch.path() / "notes.txt", "no raster\n");
  // A file that is no raster and a path that does not exist end in the same message. A substring
  // is enough, as the scratch directory's name comes before it.
  EXPECT_NE(errorOf([&] {
              CovariateRaster r((scratch.path() / "notes.txt").string());
            }).find("notes.txt: GDAL cannot read it as a raster"),
            std::string::npos);
  EXPECT_NE(errorOf([&] {
              CovariateRaster r((scratch.path() / "none.tif").string());
            }).find("none.tif: GDAL cannot read it as a raster"),
            std::string::npos);
}

TEST(CovariateRaster, WarnsOfARasterInAnotherCrsThanTheDeck) {
  testing::ScratchDirectory scratch;
  RasterSpec spec = smallRaster();
  spec.epsg = 28992;
  CovariateRaster dutch(makeRaster(scratch.path() / "rd.tif", spec));
  CovariateRaster plain(makeRaster(scratch.path() / "plain.tif", smallRaster()));
  // A warning needs two reference systems that differ: the deck in the raster's own CRS gives
  // none, and neither does a raster that carries no CRS.
  EXPECT_EQ(rasterCrsWarning(dutch, "elev", "EPSG:28992"), "");
  EXPECT_EQ(rasterCrsWarning(dutch, "elev", ""), "");
  EXPECT_EQ(rasterCrsWarning(plain, "elev", "EPSG:28992"), "");
  const std::string warning = rasterCrsWarning(dutch, "elev", "EPSG:21781");
  EXPECT_NE(warning.find("covariate 'elev': the raster " + (scratch.path() / "rd.tif").string() +
                         " is in the CRS Amersfoort / RD New, the deck in EPSG:21781"),
            std::string::npos)
      << warning;
  // Where the points are taken, and by the rows' readers.
  std::vector<std::string> warnings;
  dataCovariates(parseDrift(std::vector<std::string>{"elev=" + dutch.path()}, 1),
                 std::vector<CovariatePoint>{{105, 225}}, {}, "EPSG:21781", &warnings);
  EXPECT_EQ(warnings, std::vector<std::string>{warning});
  // The rows' reader has its warnings ready after construction, before a row is read.
  CovariateRows rows(parseDrift(std::vector<std::string>{"elev=" + dutch.path()}, 1), "EPSG:21781");
  EXPECT_EQ(rows.warnings(), std::vector<std::string>{warning});
}

TEST(CovariateTable, TakesFieldsFirstThenRastersAtThePoints) {
  testing::ScratchDirectory scratch;
  const std::string elev = makeRaster(scratch.path() / "elev.tif", smallRaster());
  const std::vector<CovariatePoint> points = {{105, 225}, {135, 205}, {110, 220}};
  const std::vector<CovariateField> fields = {{"dist", {0.5, 0.25, 0.125}}, {"other", {1, 2, 3}}};
  // x, a raster covariate, a field covariate that also has a raster (the
  // field wins, as the samples' own values), in the order of covariates().
  const DriftSpec spec =
      parseDrift(std::vector<std::string>{"1:x,elev=" + elev, "2:dist=" + elev + ",elev"}, 2);
  const CovariateTable table = dataCovariates(spec, points, fields);
  ASSERT_EQ(table.values.size(), 2u);
  // Distinct covariates in order of first mention: elev from variable 1, then dist from variable
  // 2. The x term takes no column. Had dist been read from its raster, its column would equal this
  // one, 1, 24, 12.
  EXPECT_EQ(table.values[0], (std::vector<double>{1, 24, 12}));
  EXPECT_EQ(table.values[1], (std::vector<double>{0.5, 0.25, 0.125}));
  EXPECT_TRUE(
      dataCovariates(parseDrift(std::vector<std::string>{"x,y"}, 1), points, {}).values.empty());
}

TEST(CovariateTable, NamesThePointWithoutAValue) {
  testing::ScratchDirectory scratch;
  const std::string elev = makeRaster(scratch.path() / "elev.tif", smallRaster());
  const auto spec = [&](const std::string& option) {
    return parseDrift(std::vector<std::string>{option}, 1);
  };
  // The first point has a value, the second lies on the nodata cell and the third is west of the
  // raster.
  const std::vector<CovariatePoint> points = {{105, 225}, {125, 215}, {99, 225}};
  const std::vector<CovariateField> fields = {{"dist", {0.5, NAN, 1}}};
  struct Case {
    DriftSpec spec;
    std::vector<CovariatePoint> points;
    std::string message;
  };
  // Points are numbered from 1 in the list passed in, so points[2] is named as point 2 in the
  // first case. In the second case points 2 and 3 both lack a value and the message names the
  // earlier one.
  const Case cases[] = {
      {spec("elev=" + elev),
       {points[0], points[2]},
       "data point 2 (X 99, Y 225): no value of covariate 'elev', outside the raster " + elev +
           " (X 100 to 140, Y 200 to 230)"},
      {spec("elev=" + elev), points,
       "data point 2 (X 125, Y 215): no value of covariate 'elev', on a nodata cell of the "
       "raster " +
           elev},
      {spec("dist"), points,
       "data point 2 (X 125, Y 215): no value of covariate 'dist' in the samples' field dist"},
      {spec("slope"), points,
       "covariate 'slope' is not a field of the samples and is given no raster (slope=RASTER)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errorOf([&] { dataCovariates(c.spec, c.points, fields); }), c.message);
}

TEST(CovariateTable, OfADeckTakesItsRecordsThenItsRasters) {
  testing::ScratchDirectory scratch;
  const std::string elev = makeRaster(scratch.path() / "elev.tif", smallRaster());
  DeckDrift drift;
  drift.spec = parseDrift(std::vector<std::string>{"dist,elev=" + elev}, 1);
  // The columns must stand in the order of the drift's covariates. A column of nothing but NaN
  // counts as not recorded and is filled from the raster.
  drift.covariates.values = {{0.5, 0.25}, {NAN, NAN}};  // dist recorded, elev not
  const std::vector<CovariatePoint> points = {{105, 225}, {135, 205}};
  const CovariateTable table = deckCovariates(drift, points);
  EXPECT_EQ(table.values, (std::vector<std::vector<double>>{{0.5, 0.25}, {1, 24}}));
  // One NaN in a recorded column with no raster behind it is an error at that point, not a reason
  // to drop the column.
  drift.covariates.values[0][1] = NAN;
  EXPECT_EQ(errorOf([&] { deckCovariates(drift, points); }),
            "data point 2 (X 135, Y 205): no value of covariate 'dist' in the samples' field dist");
}

TEST(CovariateRows, ReadsTheNodesOfARowAndSaysWhichHaveNone) {
  testing::ScratchDirectory scratch;
  const std::string elev = makeRaster(scratch.path() / "elev.tif", smallRaster());
  CovariateRows rows(parseDrift(std::vector<std::string>{"x,elev=" + elev}, 2));
  EXPECT_EQ(rows.names(), std::vector<std::string>{"elev"});
  // At Y 215 these fall in row 1: 95 and 145 are outside, 105, 115 and 135 give 11, 12 and 14, and
  // 125 hits the nodata cell. A target without a value leaves NaN in its place and does not stop
  // the row.
  const std::vector<float> xs = {95, 105, 115, 125, 135, 145};
  std::vector<std::vector<double>> values;
  rows.read(215, xs, values);
  ASSERT_EQ(values.size(), 1u);
  ASSERT_EQ(values[0].size(), xs.size());
  const double expected[] = {NAN, 11, 12, NAN, 14, NAN};
  // NaN is not equal to itself, so a pair of NaNs needs a test of its own.
  for (std::size_t j = 0; j < xs.size(); ++j)
    EXPECT_TRUE(values[0][j] == expected[j] ||
                (std::isnan(values[0][j]) && std::isnan(expected[j])))
        << j;
  EXPECT_EQ(rows.message("node (row 2, column 4)", 125, 215, 0),
            "node (row 2, column 4) (X 125, Y 215): no value of covariate 'elev', on a nodata "
            "cell of the raster " +
                elev);
  // A field of the samples has no values at the targets, so a covariate without a raster is
  // refused at construction.
  EXPECT_EQ(errorOf([] { CovariateRows r(parseDrift(std::vector<std::string>{"dist"}, 1)); }),
            "covariate 'dist' is given no raster for its values at the targets (dist=RASTER)");
}

}  // namespace
}  // namespace cokmap::variants
