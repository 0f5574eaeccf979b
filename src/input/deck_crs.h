#pragma once
// The coordinate reference system a deck names in a comment that the
// program skips, so that the user gives it once, to cokmap-deck (its --crs,
// or the CRS of a GeoPackage or shapefile of samples), and the commands
// after it take it from the deck.
//
// The form (docs/deck.md): after the values of the grid record, among its
// words, `coordinate reference system ` and the CRS as GDAL and PROJ read
// it (EPSG:28992, a name, one-line WKT), to the end of the line:
//
//   99 70 333640 181400 40 40   grid: ...; coordinate reference system EPSG:28992

#include <string>
#include <string_view>

namespace cokmap {

inline constexpr std::string_view deckCrsMark = "coordinate reference system ";

// The CRS the comment of the first lines of a deck's text names (its
// grid record is the second record, before any data line), or empty.
std::string crsOfDeckText(std::string_view text);

// The same for the deck in file `path`; empty when it names none or cannot
// be read.
std::string readDeckCrs(const std::string& path);

}  // namespace cokmap
