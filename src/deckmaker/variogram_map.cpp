#include "deckmaker/variogram_map.h"

#include <cmath>
#include <limits>

#include "companion/csv.h"
#include "companion/number_format.h"

namespace cokmap::deckmaker {
namespace {

constexpr double pi = 3.14159265358979323846;

std::string number(double value) { return companion::formatReal(value, 4); }

}  // namespace

VariogramMap variogramMap(std::span<const Location> locations, std::span<const double> values,
                          double cutoff, double width) {
  VariogramMap map;
  map.cutoff = cutoff;
  map.width = width;
  map.cells = variogramMapCells(cutoff, width);
  const auto n = static_cast<std::size_t>(map.cells);
  std::vector<double> sums(n * n, 0.0);
  map.pairCounts.assign(n * n, 0);
  // The grid's upper left corner, as gstat takes it from the cell centres.
  const double left = -cutoff - width / 2;
  const double top = -cutoff + (map.cells - 0.5) * width;
  const double side = map.cells * width;
  for (std::size_t i = 0; i < locations.size(); ++i) {
    for (std::size_t j = 0; j < locations.size(); ++j) {
      if (i == j) continue;
      const double x = locations[i].x - locations[j].x;
      const double y = locations[i].y - locations[j].y;
      if (x < left || x > left + side || y > top || y < top - side) continue;
      auto row = static_cast<std::size_t>(std::floor((top - y) / width));
      auto column = static_cast<std::size_t>(std::floor((x - left) / width));
      if (row == n) --row;
      if (column == n) --column;
      const double d = values[i] - values[j];
      sums[row * n + column] += d * d;
      ++map.pairCounts[row * n + column];
    }
  }
  map.gamma.assign(n * n, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t k = 0; k < n * n; ++k)
    if (map.pairCounts[k] > 0)
      map.gamma[k] = sums[k] / (2.0 * static_cast<double>(map.pairCounts[k]));
  return map;
}

int variogramMapCells(double cutoff, double width) {
  return static_cast<int>(std::floor(2 * cutoff / width + 1e-10)) + 1;
}

std::vector<VariogramMap> variogramMaps(const DeckPlan& plan) {
  std::vector<VariogramMap> maps;
  const SampleTable& table = plan.samples;
  for (int k = 0; k < table.variableCount(); ++k) {
    const SampleSubset s = presentSamples(table, {k});
    maps.push_back(variogramMap(s.locations, s.columns[0], plan.bins.cutoff, plan.bins.width));
    maps.back().name = table.names[k];
  }
  return maps;
}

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
    for (int k = 0; k <= 360; ++k) {
      const double u = k * pi / 180;
      const double along = model.range * std::cos(u);
      const double across = model.range / anisotropy.ratio * std::sin(u);
      ellipse.push_back(
          {along * std::cos(t) - across * std::sin(t), along * std::sin(t) + across * std::cos(t)});
    }
    draw::drawPolyline(one, frame, ellipse, {draw::black, 3.5, false});
    draw::drawPolyline(one, frame, ellipse, {draw::white, 1.5, false});
    draw::paste(picture, one, (m % columns) * panelWidth, (m / columns) * panelHeight);
  }
  return picture;
}

}  // namespace cokmap::deckmaker
