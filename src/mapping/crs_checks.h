#pragma once
// Does the CRS a raster is written with fit the data? Coordinates with a
// shifted origin given EPSG:21781 put the map in another country without a
// word: the data's extent is held against the CRS's area of use, as PROJ
// knows it, and coordinates that look like degrees under a projected CRS,
// or cannot be degrees under a geographic one, are named.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapping/deck_grid.h"

namespace cokmap::mapping {

struct DataExtent {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;  // X east, Y north
};

// The box of the deck's data points and its grid's cells.
DataExtent dataExtent(const DeckGrid& deck);

// The warnings, each a sentence without the command's name; none when the
// CRS fits, or when GDAL cannot read `crs` (resolveRasterTarget says so).
std::vector<std::string> crsWarnings(const std::string& crs, const DataExtent& extent);

// The CRS to write: --crs when given, else the one the deck's comments
// name (input/deck_crs.h), said on `notes` after the name of `command`;
// nothing when neither is.
std::optional<std::string> crsToWrite(const std::optional<std::string>& given,
                                      const std::string& deckPath, std::ostream& notes,
                                      std::string_view command = "cokmap-map");

}  // namespace cokmap::mapping
