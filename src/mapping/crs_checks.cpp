/*
 * Compares the coordinates of a deck with the CRS claimed for them and words a warning where the
 * two cannot fit. The extent is taken from the data points and the grid's outer cell edges, then
 * tested first for degrees against projected units, and only if that passes for lying in the CRS's
 * area of use. Nothing here stops the job: a CRS text that GDAL cannot read gives no warnings at
 * all. A separate function picks the CRS to write, the given one before the one recorded in the
 * deck.
 */
#include "mapping/crs_checks.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>

#include <cpl_error.h>
#include <ogr_spatialref.h>

#include "companion/number_format.h"
#include "input/deck_crs.h"

namespace cokmap::mapping {
namespace {

std::string number(double value) { return companion::formatReal(value, 7); }

std::string extentText(const DataExtent& e) {
  return "X " + number(e.minX) + " to " + number(e.maxX) + ", Y " + number(e.minY) + " to " +
         number(e.maxY);
}

// The limit of 360 admits longitudes counted from 0 as well as from -180. A small grid in metres
// near the origin passes too, so a true result means only that degrees are possible.
bool looksLikeDegrees(const DataExtent& e) {
  return e.minX >= -180 && e.maxX <= 360 && e.minY >= -90 && e.maxY <= 90;
}

// The extent's centre in longitude and latitude, when PROJ can take it there.
std::optional<std::pair<double, double>> centreInDegrees(const OGRSpatialReference& crs,
                                                         const DataExtent& e) {
  OGRSpatialReference geographic;
  geographic.SetWellKnownGeogCS("WGS84");
  // Keeps x as longitude and y as latitude; the order the CRS's authority defines may be latitude
  // first, which would swap the pair returned.
  geographic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  std::unique_ptr<OGRCoordinateTransformation> transform(
      OGRCreateCoordinateTransformation(&crs, &geographic));
  if (!transform) return std::nullopt;
  double x = (e.minX + e.maxX) / 2, y = (e.minY + e.maxY) / 2;
  // Transform replaces x and y in place. The results are also checked to be finite, since a point
  // outside the projection's domain can come back as infinity.
  if (!transform->Transform(1, &x, &y) || !std::isfinite(x) || !std::isfinite(y))
    return std::nullopt;
  return std::pair{x, y};
}

}  // namespace

// Starts from an inverted, infinite box that each point taken widens. A NaN coordinate fails the
// comparisons and leaves the bounds as they are.
DataExtent dataExtent(const DeckGrid& deck) {
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  const auto take = [&](double x, double y) {
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  };
  for (const MapPoint& p : deck.points) take(p.x, p.y);
  // Grid coordinates are node centres, so half a cell is added on each side: centres from 5 to 95
  // at an increment of 10 span 0 to 100. The absolute value keeps a negative increment from
  // shrinking the box.
  const double hx = std::fabs(deck.incrementX) / 2, hy = std::fabs(deck.incrementY) / 2;
  if (!deck.west.empty() && !deck.north.empty()) {
    // The smallest and largest are searched for, so the coordinates may run in either direction.
    const auto [w0, w1] = std::minmax_element(deck.west.begin(), deck.west.end());
    const auto [n0, n1] = std::minmax_element(deck.north.begin(), deck.north.end());
    take(*w0 - hx, *n0 - hy);
    take(*w1 + hx, *n1 + hy);
  }
  // With neither points nor grid the box is still inverted, and a default extent is returned.
  if (!(minX <= maxX)) return {};
  return {minX, minY, maxX, maxY};
}

std::vector<std::string> crsWarnings(const std::string& text, const DataExtent& extent) {
  // Silences GDAL's own messages, PROJ failures in the transformation included. The handler is a
  // stack, so every return below must pop it.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  std::vector<std::string> warnings;
  OGRSpatialReference crs;
  if (crs.SetFromUserInput(text.c_str()) != OGRERR_NONE) {
    CPLPopErrorHandler();
    return warnings;
  }
  // The extent's X is easting or longitude, so the CRS must take its axes in that order too, or
  // the centre would be transformed with its coordinates swapped.
  crs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  const std::string where = "the data (" + extentText(extent) + ")";
  if (crs.IsProjected() && looksLikeDegrees(extent))
    warnings.push_back(where + " look like degrees of longitude and latitude, but " + text +
                       " is a projected CRS: give the geographic CRS (EPSG:4326), or the "
                       "projected coordinates");
  if (crs.IsGeographic() && !looksLikeDegrees(extent))
    warnings.push_back(where + " cannot be degrees of longitude and latitude, but " + text +
                       " is a geographic CRS: give the projected CRS the coordinates are in");
  double west = 0, south = 0, east = 0, north = 0;
  const char* area = nullptr;
  // Skipped after a warning above, as coordinates in the wrong units would fall outside the area
  // anyway and be reported twice. GDAL gives an unknown bound as -1000.
  if (warnings.empty() && crs.GetAreaOfUse(&west, &south, &east, &north, &area) && west > -1000) {
    const auto centre = centreInDegrees(crs, extent);
    // A margin of a tenth of the area, at least a degree: zones are used a
    // little beyond their bounds.
    const double marginX = std::max(1.0, 0.1 * std::fabs(east - west));
    // Latitudes from 0 to 84 get a margin of 8.4 degrees, from 50 to 55 the minimum of 1.
    const double marginY = std::max(1.0, 0.1 * (north - south));
    const bool across = west > east;  // the area crosses the antimeridian
    const auto inside = [&](double lon, double lat) {
      const bool inLat = lat >= south - marginY && lat <= north + marginY;
      // An area from 170 east to -170 is two pieces of the longitude range, one at each end. A
      // point at 175 meets only the west bound, so either one is enough there.
      const bool inLon = across ? (lon >= west - marginX || lon <= east + marginX)
                                : (lon >= west - marginX && lon <= east + marginX);
      return inLat && inLon;
    };
    // GDAL may leave the area's name null. Its closing full stop is dropped because a colon
    // follows in the message.
    std::string name = area != nullptr ? area : "";
    while (!name.empty() && name.back() == '.') name.pop_back();
    const std::string areaText = name + ": longitude " + number(west) + " to " + number(east) +
                                 ", latitude " + number(south) + " to " + number(north);
    if (!centre)
      warnings.push_back(
          where + " lie where " + text +
          " cannot be turned into longitude and latitude, outside its area of use (" + areaText +
          "): are the coordinates shifted, or in another CRS?");
    else if (!inside(centre->first, centre->second))
      warnings.push_back(where + " lie at longitude " + companion::formatReal(centre->first, 5) +
                         ", latitude " + companion::formatReal(centre->second, 5) + " under " +
                         text + ", outside its area of use (" + areaText +
                         "): are the coordinates shifted, or in another CRS?");
  }
  CPLPopErrorHandler();
  return warnings;
}

std::optional<std::string> crsToWrite(const std::optional<std::string>& given,
                                      const std::string& deckPath, std::ostream& notes,
                                      std::string_view command) {
  // A given CRS wins without the deck being read and without a note; the note appears only when
  // the CRS comes from the deck's comments. An empty result means that neither source names one.
  if (given) return given;
  const std::string recorded = readDeckCrs(deckPath);
  if (recorded.empty()) return std::nullopt;
  notes << command << ": the CRS " << recorded << " from the comments of " << deckPath << "\n";
  return recorded;
}

}  // namespace cokmap::mapping
