/*
 * Chooses the grid that covers the samples or a given extent, and a round cell size when none is
 * given. A grid is stored as its upper corner, cell sizes and counts, so the lower corner is
 * always derived by stepping back from the upper one. With an extent the lower corner is kept and
 * the upper one may grow; without one the samples' box is widened to multiples of the cell size.
 */
#include "deckmaker/grid_choice.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "companion/number_format.h"
#include "deckmaker/deck_error.h"

namespace cokmap::deckmaker {
namespace {

std::string number(double value, int significant = 6) {
  return companion::formatReal(value, significant);
}

}  // namespace

// Ten significant digits keep the decimals of large map coordinates.
std::string gridCover(const GridRecord& g) {
  return "X " + number(g.maxX - g.columnCount * g.incrementX, 10) + " to " + number(g.maxX, 10) +
         ", Y " + number(g.maxY - g.rowCount * g.incrementY, 10) + " to " + number(g.maxY, 10);
}

double defaultCellSize(std::span<const Location> samples) {
  const LocationBox box = boundingBox(samples);
  const double side = std::max(box.maxX - box.minX, box.maxY - box.minY);
  // One sample, or all at one place, leaves no side to divide, and log10 of zero must not be
  // reached.
  if (!(side > 0)) return 1;
  // Aims at no more than about 100 cells along the longer side, rounding the size up to 1, 2, 2.5,
  // 5 or 10 times a power of ten. A side of 1800 gives raw 18 and power 10, so the cell is 20.
  const double raw = side / 100;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // The slack stops a rounding error in `raw` from pushing an exact step to the next one.
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * power >= raw * (1 - 1e-12)) return m * power;
  return 10 * power;
}

GridRecord gridFor(const std::array<double, 2>& cell,
                   const std::optional<std::array<double, 4>>& extent,
                   std::span<const Location> samples) {
  const double dx = cell[0], dy = cell[1];
  // Written as a negation so that NaN is refused too.
  if (!(dx > 0) || !(dy > 0) || !std::isfinite(dx) || !std::isfinite(dy))
    throw DeckError("--cell: the cell size must be positive (got " + number(dx) + "," + number(dy) +
                    ")");
  double xmin, ymin, xmax, ymax;
  GridRecord grid;
  grid.incrementX = dx;
  grid.incrementY = dy;
  auto count = [](double span, double step, const char* axis) {
    // A span within a millionth of a cell of a whole number of cells is that
    // number; otherwise the extent grows to the next whole cell.
    const double cells = span / step;
    const double whole = std::round(cells);
    const double n = std::fabs(cells - whole) < 1e-6 ? whole : std::ceil(cells);
    // Tested before the cast, since converting a double too large for int32_t is undefined.
    if (n > std::numeric_limits<int32_t>::max())
      throw DeckError(std::string("--cell: too many cells along ") + axis);
    return static_cast<int32_t>(n);
  };
  if (extent) {
    xmin = (*extent)[0];
    ymin = (*extent)[1];
    xmax = (*extent)[2];
    ymax = (*extent)[3];
    for (double v : *extent)
      if (!std::isfinite(v)) throw DeckError("--extent: the corners must be finite numbers");
    if (!(xmax > xmin) || !(ymax > ymin))
      throw DeckError("--extent " + number(xmin) + "," + number(ymin) + "," + number(xmax) + "," +
                      number(ymax) +
                      ": the extent holds no grid node (XMAX must exceed XMIN "
                      "and YMAX exceed YMIN)");
    grid.columnCount = count(xmax - xmin, dx, "X");
    grid.rowCount = count(ymax - ymin, dy, "Y");
    // The upper corner follows from the whole number of cells: 0 to 100 with cells of 30 takes 4
    // columns and ends at 120.
    grid.maxX = xmin + grid.columnCount * dx;
    grid.maxY = ymin + grid.rowCount * dy;
  } else {
    const LocationBox box = boundingBox(samples);
    // Samples from 12 to 47 with cells of 10 give 10 to 50, four columns.
    xmin = std::floor(box.minX / dx) * dx;
    xmax = std::ceil(box.maxX / dx) * dx;
    ymin = std::floor(box.minY / dy) * dy;
    ymax = std::ceil(box.maxY / dy) * dy;
    // Samples that share an X lying on a cell edge, say 20, give an empty span; one cell is added
    // so that the grid has a column.
    if (xmax <= xmin) xmax = xmin + dx;
    if (ymax <= ymin) ymax = ymin + dy;
    grid.columnCount = count(xmax - xmin, dx, "X");
    grid.rowCount = count(ymax - ymin, dy, "Y");
    grid.maxX = xmax;
    grid.maxY = ymax;
  }
  return grid;
}

}  // namespace cokmap::deckmaker
