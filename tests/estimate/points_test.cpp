// --at: the estimates at the points of a CSV or a GeoPackage, into a CSV or
// a GeoPackage: the input's fields first, then each variable's estimate and
// variance and the total variance, empty where a point is not estimable;
// at a grid node's coordinates, the node's values bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "companion/number_format.h"
#include "estimate/estimate_support.h"
#include "mapping/map_support.h"
#include "support/process.h"

namespace cokmap::estimate {
namespace {

namespace fs = std::filesystem;
using cokmap::testing::readFile;
using cokmap::testing::ScratchDirectory;
using cokmap::testing::writeFile;
using testing::estimateWith;
using testing::quietOptions;
using testing::testDeck;

// Six by six nodes of 100 from (50, 550) to (550, 50); variable 2 is
// sampled at few points, so the deck's rule leaves it without a sample at
// some nodes.
const fs::path heterotopic = testDeck("guard/heterotopic.dat");

const char* const columns =
    "variable1_estimate,variable1_variance,variable2_estimate,variable2_variance,total_variance";

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

// The raster of the deck's grid, for the values at its nodes.
mapping::testing::Raster gridRaster(const ScratchDirectory& directory, const fs::path& deck,
                                    const EstimateOptions& base = {}) {
  EstimateOptions options = base;
  const EstimateOptions quiet = quietOptions(deck, directory.path() / "grid.tif");
  options.deck = quiet.deck;
  options.output = quiet.output;
  options.check = false;
  options.quiet = true;
  options.pictures = false;
  EXPECT_EQ(estimateWith(options).status, 0);
  return mapping::testing::readRaster(directory.path() / "grid.tif");
}

// The value of band `band` at node (row, column), NaN for nodata.
float nodeValue(const mapping::testing::Raster& raster, size_t band, int row, int column) {
  const float value =
      raster.values[band][static_cast<size_t>((row - 1) * raster.columns + column - 1)];
  return value == raster.nodata[band] ? std::nanf("") : value;
}

// The table's texts for the band values of a node, in the table's order.
std::vector<std::string> tableTexts(const mapping::testing::Raster& raster, int row, int column) {
  // Bands: estimates 1, 2, variances 1, 2, total.
  std::vector<std::string> texts;
  for (size_t band : {0, 2, 1, 3, 4}) {
    const float value = nodeValue(raster, band, row, column);
    texts.push_back(std::isnan(value) ? "" : companion::formatRoundTrip(value));
  }
  return texts;
}

TEST(EstimateAtPoints, CsvKeepsTheFieldsAndGivesTheNodesValuesBitForBit) {
  ScratchDirectory directory;
  const mapping::testing::Raster grid = gridRaster(directory, heterotopic);
  // Node (1, 1) and node (4, 6) by their coordinates; a point beyond the
  // grid but within reach of the data; one beyond every influence.
  writeFile(directory.path() / "points.csv",
            "name,x,y,note\n"
            "first,50,550,\"a, b\"\n"
            "sixth,550,250,\n"
            "outside,700,300,beyond the grid\n"
            "far,90000,90000,beyond reach\n");
  EstimateOptions options = quietOptions(heterotopic, directory.path() / "out.csv");
  options.at = (directory.path() / "points.csv").string();
  const testing::Outcome outcome = estimateWith(options);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out,
            "out.csv: 4 points of " + *options.at + ", 3 estimated, 1 not estimable (empty)");

  const std::vector<std::string> lines = mapping::testing::lines(directory.path() / "out.csv");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], std::string("name,x,y,note,") + columns);
  EXPECT_TRUE(lines[1].starts_with("first,50,550,\"a, b\",")) << lines[1];
  const auto valuesOf = [](const std::string& line) {
    std::vector<std::string> fields = split(line);
    return std::vector<std::string>(fields.end() - 5, fields.end());
  };
  EXPECT_EQ(valuesOf(lines[1]), tableTexts(grid, 1, 1));
  EXPECT_EQ(valuesOf(lines[2]), tableTexts(grid, 4, 6));
  for (const std::string& value : valuesOf(lines[3])) EXPECT_NE(value, "") << lines[3];
  EXPECT_EQ(lines[4], "far,90000,90000,beyond reach,,,,,");
}

// The shipped examples, beside the test data.
fs::path examples() { return fs::path(COKMAP_TEST_DATA).parent_path().parent_path() / "examples"; }

// At the samples themselves the variances are 0 up to rounding, which
// leaves some a few 1e-7 below it: written as 0, so that their roots are
// standard deviations.
TEST(EstimateAtPoints, AVarianceBelowZeroOnlyByRoundingIsWrittenAsZero) {
  ScratchDirectory directory;
  const fs::path deck = examples() / "meuse.dat";
  EstimateOptions options = quietOptions(deck, directory.path() / "out.csv");
  options.at = (examples() / "meuse.csv").string();
  options.check = false;
  const testing::Outcome outcome = estimateWith(options);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<std::string> lines = mapping::testing::lines(directory.path() / "out.csv");
  ASSERT_GT(lines.size(), 100u);
  const std::vector<std::string> heading = split(lines[0]);
  int64_t zeros = 0;
  for (size_t line = 1; line < lines.size(); ++line) {
    const std::vector<std::string> fields = split(lines[line]);
    for (size_t f = 0; f < heading.size(); ++f) {
      if (!heading[f].ends_with("variance") || fields[f].empty()) continue;
      const double variance = std::stod(fields[f]);
      EXPECT_GE(variance, 0.0) << heading[f] << " of line " << line + 1;
      zeros += variance == 0.0;
    }
  }
  EXPECT_GT(zeros, 0);
}

TEST(EstimateAtPoints, UnsampledVariableIsEmptyUnderTheDecksRuleAndEstimatedPerVariable) {
  ScratchDirectory directory;
  const mapping::testing::Raster deckRule = gridRaster(directory, heterotopic);
  // A node where variable 2 has no sample among the deck's 10 neighbours.
  int row = 0, column = 0;
  for (int i = 1; i <= deckRule.rows && row == 0; ++i)
    for (int j = 1; j <= deckRule.columns && row == 0; ++j)
      if (std::isnan(nodeValue(deckRule, 1, i, j))) row = i, column = j;
  ASSERT_NE(row, 0);
  EXPECT_FALSE(std::isnan(nodeValue(deckRule, 0, row, column)));
  EXPECT_TRUE(std::isnan(nodeValue(deckRule, 4, row, column)));  // the total needs both

  const std::string x = std::to_string(50 + 100 * (column - 1));
  const std::string y = std::to_string(550 - 100 * (row - 1));
  writeFile(directory.path() / "points.csv", "east,north\n" + x + "," + y + "\n");
  for (const bool perVariable : {false, true}) {
    SCOPED_TRACE(perVariable);
    EstimateOptions options = quietOptions(heterotopic, directory.path() / "out.csv");
    options.at = (directory.path() / "points.csv").string();
    options.xField = "east";
    options.yField = "north";
    options.force = true;
    if (perVariable) options.policy = NeighbourhoodPolicy::perVariablePoints(4);
    ASSERT_EQ(estimateWith(options).status, 0);
    const std::vector<std::string> fields =
        split(mapping::testing::lines(directory.path() / "out.csv").at(1));
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_NE(fields[2], "");                  // variable 1's estimate
    EXPECT_EQ(fields[4] == "", !perVariable);  // variable 2's
    EXPECT_EQ(fields[6] == "", !perVariable);  // the total variance
  }
}

struct DatasetCloser {
  void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// Two points with an integer field: at node (2, 2) and beyond reach.
void writePoints(const fs::path& file, const char* driver) {
  Dataset out(GetGDALDriverManager()->GetDriverByName(driver)->Create(file.c_str(), 0, 0, 0,
                                                                      GDT_Unknown, nullptr));
  ASSERT_TRUE(out);
  OGRLayer* layer = out->CreateLayer("stations", nullptr, wkbPoint, nullptr);
  OGRFieldDefn id("id", OFTInteger);
  ASSERT_EQ(layer->CreateField(&id), OGRERR_NONE);
  const double places[][2] = {{150, 450}, {90000, 90000}};
  for (int n = 0; n < 2; ++n) {
    OGRFeature feature(layer->GetLayerDefn());
    feature.SetField(0, 10 + n);
    OGRPoint point(places[n][0], places[n][1]);
    feature.SetGeometry(&point);
    ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
  }
}

TEST(EstimateAtPoints, GeoPackageAndShapefileInGeoPackageOut) {
  ScratchDirectory directory;
  const mapping::testing::Raster grid = gridRaster(directory, heterotopic);
  GDALAllRegister();
  const fs::path input = directory.path() / "stations.gpkg";
  writePoints(input, "GPKG");
  writePoints(directory.path() / "stations.shp", "ESRI Shapefile");
  // GeoPackage or shapefile to CSV: the field, then the values of node (2, 2).
  EstimateOptions options = quietOptions(heterotopic, directory.path() / "out.csv");
  for (const char* source : {"stations.gpkg", "stations.shp"}) {
    SCOPED_TRACE(source);
    options.at = (directory.path() / source).string();
    options.force = true;
    ASSERT_EQ(estimateWith(options).status, 0);
    const std::vector<std::string> lines = mapping::testing::lines(directory.path() / "out.csv");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string("id,") + columns);
    std::string expected = "10";
    for (const std::string& text : tableTexts(grid, 2, 2)) expected += "," + text;
    EXPECT_EQ(lines[1], expected);
    EXPECT_EQ(lines[2], "11,,,,,");
  }
  options.at = input.string();

  // GeoPackage to GeoPackage: the point, the field, the values as reals,
  // nulls where not estimable.
  options.output = directory.path() / "out.gpkg";
  ASSERT_EQ(estimateWith(options).status, 0);
  Dataset read(GDALDataset::Open((directory.path() / "out.gpkg").c_str(), GDAL_OF_VECTOR));
  ASSERT_TRUE(read);
  OGRLayer& layer = *read->GetLayer(0);
  OGRFeatureDefn& definition = *layer.GetLayerDefn();
  ASSERT_EQ(definition.GetFieldCount(), 6);
  EXPECT_STREQ(definition.GetFieldDefn(0)->GetNameRef(), "id");
  EXPECT_STREQ(definition.GetFieldDefn(5)->GetNameRef(), "total_variance");
  EXPECT_EQ(definition.GetFieldDefn(1)->GetType(), OFTReal);
  std::unique_ptr<OGRFeature> first(layer.GetNextFeature());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetFieldAsInteger(0), 10);
  EXPECT_EQ(static_cast<float>(first->GetFieldAsDouble(1)), nodeValue(grid, 0, 2, 2));
  EXPECT_EQ(static_cast<float>(first->GetFieldAsDouble(5)), nodeValue(grid, 4, 2, 2));
  const OGRPoint* point = first->GetGeometryRef()->toPoint();
  EXPECT_EQ(point->getX(), 150);
  EXPECT_EQ(point->getY(), 450);
  std::unique_ptr<OGRFeature> second(layer.GetNextFeature());
  ASSERT_TRUE(second);
  for (int field = 1; field < 6; ++field) EXPECT_TRUE(second->IsFieldNull(field));
}

TEST(EstimateAtPoints, EmptyTableGivesTheHeadingAlone) {
  ScratchDirectory directory;
  writeFile(directory.path() / "points.csv", "x,y,label\n");
  EstimateOptions options = quietOptions(heterotopic, directory.path() / "out.csv");
  options.at = (directory.path() / "points.csv").string();
  const testing::Outcome outcome = estimateWith(options);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readFile(directory.path() / "out.csv"), std::string("x,y,label,") + columns + "\n");
  EXPECT_TRUE(outcome.out.starts_with("out.csv: 0 points of ")) << outcome.out;
}

// Tables that cannot be estimated at: exit 2, the place and the value
// named, nothing written.
TEST(EstimateAtPoints, UnusableTablesAreNamedAndNothingIsWritten) {
  struct Case {
    const char* text;
    std::optional<std::string> x, y;
    const char* message;
  };
  const Case cases[] = {
      {"x,y\n1,2\nabc,3\n", {}, {}, "points.csv line 3: X 'abc' is not a number"},
      {"x,y\n1,\n", {}, {}, "points.csv line 2: Y '' is not a number"},
      {"x,y\n1e39,2\n", {}, {}, "lies beyond the single-precision range"},
      {"a,b\n1,2\n", {}, {}, "no point geometry and no fields x and y: name the coordinates'"},
      {"a,b\n1,2\n", "a", "c", "--y c: "},
      {"x,y,total_variance\n1,2,3\n", {}, {}, "has a field total_variance already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScratchDirectory directory;
    writeFile(directory.path() / "points.csv", c.text);
    EstimateOptions options = quietOptions(heterotopic, directory.path() / "out.csv");
    options.at = (directory.path() / "points.csv").string();
    options.xField = c.x;
    options.yField = c.y;
    const testing::Outcome outcome = estimateWith(options);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(directory.path() / "out.csv"));
  }
  EstimateOptions missing = quietOptions(heterotopic, "out.csv");
  missing.at = "/nonexistent/points.csv";
  const testing::Outcome outcome = estimateWith(missing);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("cannot open /nonexistent/points.csv"), std::string::npos);
}

}  // namespace
}  // namespace cokmap::estimate
