// Every file a raster consists of lands under its final name in the output
// directory, or none does; no creation option reaches outside it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mapping/map_support.h"
#include "support/process.h"

namespace cokmap::mapping::testing {
namespace {

using cokmap::testing::readFile;
using cokmap::testing::ScratchDirectory;

// The names of the entries of `directory` (hidden ones included).
std::set<std::string> entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.insert(entry.path().filename().string());
  return names;
}

// Drivers whose raster is a header and data files that name each other:
// each written, read back by GDAL through the file it is opened by, with
// the values and the georeferencing of the GeoTIFF, and no file that holds
// or bears a temporary name.
TEST(RasterFiles, EveryFileOfAMultiFileRasterLandsUnderItsFinalName) {
  ScratchDirectory scratch;
  copyRun("grid_nv2_undersampled", scratch.path());
  const fs::path deck = scratch.path() / "deck.dat";
  const fs::path tiffDirectory = scratch.path() / "tiff";
  fs::create_directory(tiffDirectory);
  ASSERT_EQ(runMap({deck.string(), scratch.path().string(), "-q", "--no-pictures", "--crs",
                    "EPSG:28992", "-o", tiffDirectory.string()})
                .status,
            0);
  const Raster tiff = readRaster(tiffDirectory / "cokmap.tif");
  struct Case {
    std::vector<std::string> format;
    std::string opened;  // the file GDAL opens the raster by
  };
  const std::vector<Case> cases = {
      {{"-f", "ERS"}, "cokmap.ers"},
      {{"-f", "ILWIS"}, "cokmap.mpl"},
      {{"-f", "PDS4"}, "cokmap.xml"},
      {{"-f", "ISIS3", "--co", "DATA_LOCATION=EXTERNAL"}, "cokmap.lbl"},
      {{"-f", "ISIS3", "--co", "DATA_LOCATION=GEOTIFF"}, "cokmap.lbl"},
      {{"-f", "ENVI"}, "cokmap"},
      {{"-f", "EHdr"}, "cokmap.bil"},
      {{"-f", "MFF"}, "cokmap.hdr"},
      {{"-f", "AAIGrid"}, "estimate_1.asc"},
  };
  for (const Case& c : cases) {
    const std::string name = c.format[1] + (c.format.size() > 2 ? " " + c.format.back() : "");
    SCOPED_TRACE(name);
    const fs::path out = scratch.path() / ("out-" + std::to_string(&c - cases.data()));
    fs::create_directory(out);
    std::vector<std::string> arguments = {
        deck.string(), scratch.path().string(), "-q", "--no-pictures", "--crs", "EPSG:28992", "-o",
        out.string()};
    arguments.insert(arguments.end(), c.format.begin(), c.format.end());
    const CommandResult result = runMap(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    for (const std::string& file : entries(out)) {
      SCOPED_TRACE(file);
      EXPECT_FALSE(file.starts_with(".") || file.find("tmp-") != std::string::npos);
      EXPECT_EQ(readFile(out / file).find(".cokmap.tmp-"), std::string::npos);
    }
    const Raster written = readRaster(out / c.opened);
    if (c.format[1] == "MFF") {
      // MFF keeps no geotransform of a projected grid: the values only.
      EXPECT_EQ(written.columns, tiff.columns);
    } else if (c.format[1] == "PDS4") {
      // PDS4 counts its origin from the projection's false origin.
      EXPECT_EQ(written.geotransform[1], tiff.geotransform[1]);
      EXPECT_EQ(written.geotransform[5], tiff.geotransform[5]);
    } else {
      EXPECT_EQ(written.geotransform, tiff.geotransform);
    }
    ASSERT_FALSE(written.values.empty());
    EXPECT_EQ(written.values[0], tiff.values[0]);
    if (c.format[1] != "AAIGrid") {
      EXPECT_EQ(written.values, tiff.values);
    }
  }
  EXPECT_EQ(entries(scratch.path()).size(), 4 + cases.size()) << "nothing beside the outputs";
}

// A creation option that names a file, or any value with a path in it,
// is a usage error that names it, before anything is written anywhere.
TEST(RasterFiles, ACreationOptionThatNamesAPathIsRefused) {
  ScratchDirectory scratch;
  copyRun("grid_nv2_undersampled", scratch.path());
  const fs::path deck = scratch.path() / "deck.dat";
  const fs::path out = scratch.path() / "out";
  fs::create_directory(out);
  const std::string outside = (scratch.path() / "outside").string();
  struct Case {
    std::string driver;
    std::string option;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ISIS3", "EXTERNAL_FILENAME=" + outside + ".cub", "EXTERNAL_FILENAME names a file"},
      {"ISIS3", "external_filename=x.cub", "EXTERNAL_FILENAME names a file"},
      {"PDS4", "IMAGE_FILENAME=" + outside + ".img", "IMAGE_FILENAME names a file"},
      {"PDS4", "TEMPLATE=/etc/passwd", "TEMPLATE names a file"},
      {"MRF", "DATANAME=" + outside + ".dat", "DATANAME names a file"},
      {"MRF", "INDEXNAME=x.idx", "INDEXNAME names a file"},
      {"HFA", "DEPENDENT_FILE=x.rrd", "DEPENDENT_FILE names a file"},
      {"ISIS3", "GEOTIFF_OPTIONS=COMPRESS=LZW", "GEOTIFF_OPTIONS names a file"},
      {"PDF", "COMPOSITION_FILE=x.xml", "COMPOSITION_FILE names a file"},
      {"GTiff", "SOME_FILENAME=x", "SOME_FILENAME names a file"},
      {"GTiff", "OUTPUT_DIR=x", "OUTPUT_DIR names a file"},
      {"GTiff", "COMPRESS=../x", "may not name a path"},
      {"GTiff", "COMPRESS=LZW\\..\\x", "may not name a path"},
      {"ENVI", "SUFFIX=..", "may not name a path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver + " " + c.option);
    const CommandResult result = runMap({deck.string(), scratch.path().string(), "-q", "-o",
                                         out.string(), "-f", c.driver, "--co", c.option});
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("--co " + c.option + ": "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_TRUE(entries(out).empty());
  }
  EXPECT_EQ(entries(scratch.path()).size(), 4u) << "nothing beside the outputs";
}

// A driver that writes the path it was handed into its file (PCIDSK's
// history) would leave the staging directory's name in the raster: the
// job fails and leaves nothing.
TEST(RasterFiles, ARasterThatNamesItsStagingDirectoryIsNotWritten) {
  ScratchDirectory scratch;
  copyRun("grid_nv2_undersampled", scratch.path());
  const fs::path out = scratch.path() / "out";
  fs::create_directory(out);
  const CommandResult result =
      runMap({(scratch.path() / "deck.dat").string(), scratch.path().string(), "-q",
              "--no-pictures", "-o", out.string(), "-f", "PCIDSK"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("driver wrote the path of"), std::string::npos) << result.err;
  EXPECT_TRUE(entries(out).empty());
}

}  // namespace
}  // namespace cokmap::mapping::testing
