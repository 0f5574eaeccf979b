/*
 * Computes variogram maps, the semivariance of sample pairs binned by their separation in x and y,
 * and turns them into CSV text or a picture. A plan's samples become a pair table, one sweep over
 * it fills the maps of all variables together, and the writers read the finished maps. Cells are
 * stored row by row from the top, so row 0 has the largest dy and cell k is row * cells + column.
 * Maps keep the order of the sample table's variables, which the drawing relies on to match each
 * map with its fitted model.
 */
#include "deckmaker/variogram_map.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Core>

#include "companion/csv.h"
#include "companion/number_format.h"
#include "deckmaker/pair_sweep.h"

namespace cokmap::deckmaker {
namespace {

constexpr double pi = 3.14159265358979323846;

std::string number(double value) { return companion::formatReal(value, 4); }

}  // namespace

// Adds up squared differences and pair counts per cell, then divides once at the end. Each pair of
// samples is met twice, as (i, j) and (j, i), with opposite separations, so the counts are of
// ordered pairs. The geometry of a pair is worked out once and shared by the variables.
std::vector<VariogramMap> variogramMaps(const PairTable& table, double cutoff, double width) {
  const int cells = variogramMapCells(cutoff, width);
  const auto n = static_cast<std::size_t>(cells);
  const std::size_t columns = table.columns.size();
  std::vector<std::vector<double>> sums(columns, std::vector<double>(n * n, 0.0));
  std::vector<VariogramMap> maps(columns);
  for (auto& map : maps) {
    map.cutoff = cutoff;
    map.width = width;
    map.cells = cells;
    map.pairCounts.assign(n * n, 0);
  }
  // The grid's upper left corner, as gstat takes it from the cell centres.
  const double left = -cutoff - width / 2;
  // With cutoff 100 and width 20 there are 11 cells, and both axes run from -110 to 110. With
  // width 30 there are 7, and both run from -115 to 95: the grid is symmetric about zero only when
  // the width divides twice the cutoff.
  const double top = -cutoff + (cells - 0.5) * width;
  const double side = cells * width;
  const double right = left + side;
  const double bottom = top - side;
  const std::size_t count = table.x.size();
  const auto size = static_cast<Eigen::Index>(count);
  const Eigen::Map<const Eigen::ArrayXd> xs(table.x.data(), size);
  const Eigen::Map<const Eigen::ArrayXd> ys(table.y.data(), size);
  // Each sample's pairs in order, every variable's at once, a block at a
  // time: the separations in vector instructions (Eigen's, as the compiler
  // may not reorder what can fault here), the pairs on the grid gathered in
  // order, their rows and columns from quotients again in vector
  // instructions (correctly rounded, as the scalar ones; not negative on the
  // grid, so truncation is their floor), then each pair's sums in order.
  constexpr Eigen::Index block = 256;
  Eigen::ArrayXd sx(block), sy(block), onX(block), onY(block), rowOf(block), columnOf(block);
  std::vector<std::size_t> onGrid(block);
  for (std::size_t i = 0; i < count; ++i) {
    const double xi = xs[static_cast<Eigen::Index>(i)];
    const double yi = ys[static_cast<Eigen::Index>(i)];
    for (Eigen::Index start = 0; start < size; start += block) {
      const Eigen::Index length = std::min(block, size - start);
      sx.head(length) = xi - xs.segment(start, length);
      sy.head(length) = yi - ys.segment(start, length);
      Eigen::Index found = 0;
      for (Eigen::Index t = 0; t < length; ++t) {
        const double x = sx[t];
        const double y = sy[t];
        // The candidate is written first and kept only if found then advances; otherwise the next
        // one overwrites it. As found never exceeds t, the writes stay inside the block. The last
        // condition drops a sample paired with itself, while two different samples at one place
        // still count, with separation zero.
        onGrid[static_cast<std::size_t>(found)] = static_cast<std::size_t>(start + t);
        onX[found] = x;
        onY[found] = y;
        found += !(x < left || x > right || y > top || y < bottom) &&
                 static_cast<std::size_t>(start + t) != i;
      }
      // Rows count downwards from the top. On the 11-cell grid above, a separation of (35, -12)
      // gives row (110 + 12) / 20 = 6.1 and column (35 + 110) / 20 = 7.25, hence cell (6, 7).
      rowOf.head(found) = (top - onY.head(found)) / width;
      columnOf.head(found) = (onX.head(found) - left) / width;
      for (Eigen::Index t = 0; t < found; ++t) {
        const std::size_t j = onGrid[static_cast<std::size_t>(t)];
        auto row = static_cast<std::size_t>(static_cast<int64_t>(rowOf[t]));
        auto column = static_cast<std::size_t>(static_cast<int64_t>(columnOf[t]));
        // A separation exactly on the bottom or right edge passes the grid test but gives a
        // quotient of n, so it is folded into the last row or column. Without this the index would
        // leave its row or the array.
        if (row == n) --row;
        if (column == n) --column;
        const uint32_t both = table.present[i] & table.present[j];
        for (std::size_t c = 0; c < columns; ++c) {
          // Bit c of a sample's mask tells whether it has variable c. A pair counts for a variable
          // only when both samples have it, so the maps can differ in their counts.
          if (!(both >> c & 1u)) continue;
          const double d = table.columns[c][i] - table.columns[c][j];
          sums[c][row * n + column] += d * d;
          ++maps[c].pairCounts[row * n + column];
        }
      }
    }
  }
  for (std::size_t c = 0; c < columns; ++c) {
    VariogramMap& map = maps[c];
    // A cell without pairs stays NaN, which keeps it distinct from a true semivariance of 0. Two
    // pairs differing by 2 and 4 give (4 + 16) / (2 * 2) = 5.
    map.gamma.assign(n * n, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t k = 0; k < n * n; ++k)
      if (map.pairCounts[k] > 0)
        map.gamma[k] = sums[c][k] / (2.0 * static_cast<double>(map.pairCounts[k]));
  }
  return maps;
}

// Runs the sweep on a table with a single variable and leaves the map's name unset.
VariogramMap variogramMap(std::span<const Location> locations, std::span<const double> values,
                          double cutoff, double width) {
  return variogramMaps(pairTableOf(locations, {values}), cutoff, width).front();
}

// The small addition guards against a quotient that rounds just below a whole number: 2 * 0.3 /
// 0.1 comes out slightly under 6 and would lose a cell, where 7 are wanted. The width must be
// above zero.
int variogramMapCells(double cutoff, double width) {
  return static_cast<int>(std::floor(2 * cutoff / width + 1e-10)) + 1;
}

// The sweep knows variables only by position, so the names are filled in afterwards from the same
// table.
std::vector<VariogramMap> variogramMaps(const DeckPlan& plan) {
  const SampleTable& table = variographySamples(plan);
  std::vector<VariogramMap> maps =
      variogramMaps(pairTableOf(table), plan.bins.cutoff, plan.bins.width);
  for (int k = 0; k < table.variableCount(); ++k)
    maps[static_cast<std::size_t>(k)].name = table.names[k];
  return maps;
}

// Writes a record for empty cells too, with np 0 and gamma left blank, so each map gives cells *
// cells records.
std::string variogramMapCsv(const std::vector<VariogramMap>& maps) {
  std::string text = "variable,dx,dy,np,gamma\n";
  for (const auto& map : maps)
    for (int row = 0; row < map.cells; ++row)
      for (int column = 0; column < map.cells; ++column) {
        const auto k = static_cast<std::size_t>(row * map.cells + column);
        text += companion::csvRecord(std::vector<std::string>{
            map.name, companion::formatRoundTrip(map.dx(column)),
            companion::formatRoundTrip(map.dy(row)), std::to_string(map.pairCounts[k]),
            map.pairCounts[k] > 0 ? companion::formatRoundTrip(map.gamma[k]) : ""});
      }
  return text;
}

// Expects the maps in the order of the plan's variables, as map m is drawn with fitted model m.
draw::Picture drawVariogramMaps(const DeckPlan& plan, const std::vector<VariogramMap>& maps) {
  constexpr int panelWidth = draw::pictureWidth;
  constexpr int panelHeight = draw::pictureHeight;
  const int count = static_cast<int>(maps.size());
  const int columns = count <= 3 ? count : 3;
  const int rows = (count + columns - 1) / columns;
  draw::Picture picture(panelWidth * columns, panelHeight * rows);
  const Anisotropy& anisotropy = plan.anisotropy;
  for (int m = 0; m < count; ++m) {
    const VariogramMap& map = maps[static_cast<std::size_t>(m)];
    const FittedModel& model = plan.variables[static_cast<std::size_t>(m)];
    std::vector<float> cells(map.gamma.begin(), map.gamma.end());
    // These corners repeat the formulas of the sweep and must change with them, or the image would
    // shift against its axes.
    const double left = -map.cutoff - map.width / 2;
    const double top = -map.cutoff + (map.cells - 0.5) * map.width;
    const draw::Extent extent{left, left + map.cells * map.width, top - map.cells * map.width, top};
    draw::MapPicture panel;
    panel.title = "Variogram map of " + map.name;
    panel.subtitle = "cells of " + number(map.width) + "; line: the fitted range " +
                     number(model.range) +
                     (anisotropy.ratio != 1 ? " along angle " + number(anisotropy.angle) + ", " +
                                                  number(model.range / anisotropy.ratio) +
                                                  " across (ratio " + number(anisotropy.ratio) + ")"
                                            : std::string());
    panel.xLabel = "dx (east)";
    panel.yLabel = "dy (north)";
    panel.grid = draw::GridImage{map.cells, map.cells, extent, cells};
    panel.range = draw::ValueRange::of(std::span<const double>(map.gamma));
    panel.legendLabel = "semivariance";
    panel.extent = extent;
    draw::Picture one = draw::drawMap(panel, panelWidth, panelHeight);
    // The range ellipse, clipped to the frame: dark under light, seen on any cell.
    const draw::Frame frame = draw::mapFrame(panel, panelWidth, panelHeight);
    std::vector<draw::Point> ellipse;
    const double t = anisotropy.angle * pi / 180;
    // Going on to 360 repeats the first point and closes the outline. The angle turns
    // counterclockwise from dx: with range 300, ratio 2 and angle 90, k = 0 gives (0, 300) and k =
    // 90 gives (-150, 0).
    for (int k = 0; k <= 360; ++k) {
      const double u = k * pi / 180;
      const double along = model.range * std::cos(u);
      const double across = model.range / anisotropy.ratio * std::sin(u);
      ellipse.push_back(
          {along * std::cos(t) - across * std::sin(t), along * std::sin(t) + across * std::cos(t)});
    }
    draw::drawPolyline(one, frame, ellipse, {draw::black, 3.5, false});
    // Drawn second and narrower, the white line leaves a dark rim of 1 on either side.
    draw::drawPolyline(one, frame, ellipse, {draw::white, 1.5, false});
    draw::paste(picture, one, (m % columns) * panelWidth, (m / columns) * panelHeight);
  }
  return picture;
}

}  // namespace cokmap::deckmaker
