#pragma once
// The bands of a run as a raster file written through GDAL.
//
// Georeferencing: pixel (row i, column j) is node (i, j), pixel centres on
// the nodes, row 1 (the northern one) first; the geotransform is
// (WEST(1) - incX/2, incX, 0, NORTH(1) + incY/2, 0, -incY), in double from
// the single-precision node coordinates the program computes and prints.
// Every band is Float32 and declares the same nodata value.
//
// Formats: any GDAL raster driver that can make files. One file holds
// every band ("cokmap.EXT") when the driver can; a driver that holds one
// band per file (ESRI ASCII grids, XYZ, Golden Software grids) gets one
// file per band, named after the band ("estimate_1.EXT").

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "companion/pending_outputs.h"
#include "mapping/band_store.h"
#include "mapping/deck_grid.h"
#include "mapping/result_files.h"

#include "companion/command_error.h"

namespace cokmap::mapping {

// The nodata value of every band: the lowest Float32, which no printed
// field can produce (a field holds at most 7 significant digits in 10
// columns).
inline constexpr double nodataValue = -3.4028234663852886e+38;

// A --format or --crs the job cannot use; the message is complete.
class RasterSetupError : public companion::CommandError {
 public:
  explicit RasterSetupError(const std::string& message) : companion::CommandError(message) {}
};

// A raster that GDAL failed to write (a full disk, a driver's refusal).
class RasterWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RasterTarget {
  std::string driverName;                    // as GDAL names it ("GTiff", "AAIGrid")
  std::string extension;                     // without the point; may be empty
  std::optional<std::string> crsWkt;         // none: the raster has no CRS
  std::vector<std::string> creationOptions;  // NAME=VALUE, passed to the driver
};

// Checks the driver and the creation options (creation_options.h) and
// resolves the CRS (EPSG code, WKT, PROJ string...) before any work is
// done. Registers GDAL's drivers on first use.
RasterTarget resolveRasterTarget(const std::string& format, const std::optional<std::string>& crs,
                                 const std::vector<std::string>& creationOptions);

// The six geotransform coefficients of the deck's grid.
std::vector<double> geotransform(const DeckGrid& deck);

// The memory the writing of a raster may hold for the values, by default:
// the block of rows of every band that the results are gathered in, and
// as much again for GDAL's block cache (bounded so for the job, whatever
// GDAL_CACHEMAX says), where the blocks read and the driver's own blocks
// wait to be written.
inline constexpr int64_t defaultBlockBudget = int64_t{4} << 20;

// Writes the bands into `directory`, adding every file (sidecars included)
// to `outputs`: the driver writes them under their final names in a
// staging directory of `outputs` inside `directory` (so that a header
// names its data files as they land), and a file that holds the staging
// directory's path is refused (RasterWriteError); GDAL reads them from `blocks`
// by blocks of rows, of `budget` bytes (rowsInBudget) for every band
// together. Notes for the user (unequal increments in a format that wants
// square cells) go to `notes`, after the name of `command`. The file of
// every band is `wholeFile` in `directory` when given, else "cokmap.EXT";
// a driver of one band per file names each file after its band there.
void writeRaster(const DeckGrid& deck, const BandBlocks& blocks,
                 const std::vector<std::string>& descriptions, int64_t budget,
                 const RasterTarget& target, const std::filesystem::path& directory,
                 companion::PendingOutputs& outputs, std::ostream& notes, bool showProgress,
                 const std::filesystem::path& wholeFile = {},
                 std::string_view command = "cokmap-map");

// The same for bands held whole; their NaN values are written as nodata.
void writeRaster(const DeckGrid& deck, const ResultBands& bands, const RasterTarget& target,
                 const std::filesystem::path& directory, companion::PendingOutputs& outputs,
                 std::ostream& notes, bool showProgress,
                 const std::filesystem::path& wholeFile = {});

}  // namespace cokmap::mapping
