#include "draw/draw.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "draw/canvas.h"

namespace cokmap::draw {
namespace {

std::optional<Extent> extentOfSeries(const Chart& chart) {
  std::optional<Extent> extent;
  const auto add = [&extent](std::span<const Point> points) {
    if (const std::optional<Extent> own = Extent::of(points)) {
      extent = extent ? extent->unite(*own) : *own;
    }
  };
  for (const PointSeries& series : chart.points) add(series.points);
  for (const LineSeries& series : chart.lines) add(series.points);
  return extent;
}

Extent chartExtent(const Chart& chart) {
  if (chart.extent) return *chart.extent;
  Extent extent = extentOfSeries(chart).value_or(Extent{0, 1, 0, 1});
  if (chart.includeOrigin) {
    extent.xMin = std::min(extent.xMin, 0.0);
    extent.yMin = std::min(extent.yMin, 0.0);
  }
  if (chart.equalAxes) {
    const double low = std::min(extent.xMin, extent.yMin);
    const double high = std::max(extent.xMax, extent.yMax);
    extent = {low, high, low, high};
  }
  Extent padded = extent.padded(0.04);
  // A variogram starts at the origin, not a little left of it.
  if (chart.includeOrigin) {
    if (extent.xMin == 0) padded.xMin = 0;
    if (extent.yMin == 0) padded.yMin = 0;
  }
  return padded;
}

std::vector<KeyEntry> keyOf(const Chart& chart) {
  std::vector<KeyEntry> entries;
  for (const PointSeries& series : chart.points) {
    if (!series.label.empty()) entries.push_back({series.style, series.label});
  }
  return entries;
}

void drawLineKey(Picture& picture, double x, double y, const std::vector<LineSeries>& lines) {
  double line = y;
  for (const LineSeries& series : lines) {
    if (series.label.empty()) continue;
    cairo_t* cairo = cairoOf(picture);
    cairo_save(cairo);
    cairo_set_source_rgb(cairo, series.style.colour.red / 255.0, series.style.colour.green / 255.0,
                         series.style.colour.blue / 255.0);
    cairo_set_line_width(cairo, series.style.width);
    if (series.style.dashed) {
      const double dashes[] = {7, 5};
      cairo_set_dash(cairo, dashes, 2, 0);
    }
    cairo_move_to(cairo, x - 4, line - 4);
    cairo_line_to(cairo, x + 14, line - 4);
    cairo_stroke(cairo);
    cairo_restore(cairo);
    drawText(picture, x + 18, line, series.label, {12, black, false, Align::Left});
    line += 20;
  }
}

Frame chartFrame(const Chart& chart, const Rect& plot) {
  const Extent extent = chartExtent(chart);
  return chart.equalAxes ? Frame::equalScale(plot, extent) : Frame(plot, extent);
}

// Everything of a chart but its title, in its frame.
void drawChartBody(Picture& picture, const Frame& frame, const Chart& chart) {
  if (chart.identityLine) drawIdentityLine(picture, frame, {{150, 150, 150}, 1.2, true});
  for (const LineSeries& series : chart.lines)
    drawPolyline(picture, frame, series.points, series.style);
  for (const PointSeries& series : chart.points)
    drawPoints(picture, frame, series.points, series.style);
  drawAxes(picture, frame, chart.xLabel, chart.yLabel);
  const std::vector<KeyEntry> key = keyOf(chart);
  const double keyX = frame.device().x + 14;
  double keyY = frame.device().y + 22;
  drawKey(picture, keyX, keyY, key);
  keyY += 20.0 * static_cast<double>(key.size());
  drawLineKey(picture, keyX, keyY, chart.lines);
}

// A panel: its heading band on top, then room for the tick and axis labels
// that drawAxes puts left of and below the frame.
constexpr double pictureTitleBand = 70;
constexpr double panelHeading = 44;
constexpr double panelLeft = 96;
constexpr double panelRight = 18;
constexpr double panelBottom = 58;
constexpr double smallestPanelWidth = 320;
constexpr double smallestPanelHeight = 280;

double titleBand(const ChartPanels& panels) {
  return panels.title.empty() && panels.subtitle.empty() ? 0 : pictureTitleBand;
}

PanelGrid gridWithColumns(std::size_t count, int columns) {
  columns = std::clamp(columns, 1, static_cast<int>(std::max<std::size_t>(count, 1)));
  const int rows = static_cast<int>((std::max<std::size_t>(count, 1) + columns - 1) / columns);
  return {columns, rows};
}

// The cell of panel `index`, heading included.
Rect panelCell(const ChartPanels& panels, const PanelGrid& grid, std::size_t index, int width,
               int height) {
  const double top = titleBand(panels);
  const double cellWidth = static_cast<double>(width) / grid.columns;
  const double cellHeight = (height - top) / grid.rows;
  const auto column = static_cast<double>(index % static_cast<std::size_t>(grid.columns));
  const auto row = static_cast<double>(index / static_cast<std::size_t>(grid.columns));
  return {column * cellWidth, top + row * cellHeight, cellWidth, cellHeight};
}

Rect panelPlot(const Rect& cell) {
  return {cell.x + panelLeft, cell.y + panelHeading,
          std::max(cell.width - panelLeft - panelRight, 1.0),
          std::max(cell.height - panelHeading - panelBottom, 1.0)};
}

}  // namespace

Picture drawChart(const Chart& chart, int width, int height) {
  Picture picture(width, height);
  const PlotLayout layout = plotLayout(width, height, false);
  const Frame frame = chartFrame(chart, layout.plot);
  drawTitle(picture, layout.title, chart.title, chart.subtitle);
  drawChartBody(picture, frame, chart);
  return picture;
}

PanelGrid panelGrid(const ChartPanels& panels, int width, int height) {
  const std::size_t count = panels.charts.size();
  if (panels.columns > 0) return gridWithColumns(count, panels.columns);
  PanelGrid best = gridWithColumns(count, 1);
  double bestMisfit = std::numeric_limits<double>::infinity();
  for (int columns = 1; columns <= static_cast<int>(std::max<std::size_t>(count, 1)); ++columns) {
    const PanelGrid grid = gridWithColumns(count, columns);
    const double aspect =
        (static_cast<double>(width) / grid.columns) / ((height - titleBand(panels)) / grid.rows);
    const double misfit = std::abs(std::log(aspect / (4.0 / 3.0)));
    if (misfit < bestMisfit) {
      best = grid;
      bestMisfit = misfit;
    }
  }
  return best;
}

PictureSize panelPictureSize(const ChartPanels& panels) {
  const PanelGrid grid = panelGrid(panels, pictureWidth, pictureHeight);
  const double width = std::max<double>(pictureWidth, grid.columns * smallestPanelWidth);
  const double height =
      std::max<double>(pictureHeight, titleBand(panels) + grid.rows * smallestPanelHeight);
  return {static_cast<int>(width), static_cast<int>(height)};
}

std::vector<Frame> panelFrames(const ChartPanels& panels, int width, int height) {
  const PanelGrid grid = panelGrid(panels, width, height);
  std::vector<Frame> frames;
  for (std::size_t index = 0; index < panels.charts.size(); ++index) {
    const Rect plot = panelPlot(panelCell(panels, grid, index, width, height));
    frames.push_back(chartFrame(panels.charts[index], plot));
  }
  return frames;
}

Picture drawChartPanels(const ChartPanels& panels, int width, int height) {
  Picture picture(width, height);
  if (titleBand(panels) > 0)
    drawTitle(picture, {0, 0, static_cast<double>(width), pictureTitleBand}, panels.title,
              panels.subtitle);
  const PanelGrid grid = panelGrid(panels, width, height);
  const std::vector<Frame> frames = panelFrames(panels, width, height);
  for (std::size_t index = 0; index < panels.charts.size(); ++index) {
    const Chart& chart = panels.charts[index];
    if (chart.title.empty() && chart.points.empty() && chart.lines.empty()) continue;
    const Rect cell = panelCell(panels, grid, index, width, height);
    // Over the frame, unless the heading is wider than the frame: then
    // over the whole cell, so that it is not cut at the picture's edge.
    const double frameCentre = cell.x + panelLeft + (cell.width - panelLeft - panelRight) / 2;
    const auto centreFor = [&](std::string_view text, const TextStyle& style) {
      const double half = textWidth(picture, text, style) / 2;
      return half <= (cell.width - panelLeft - panelRight) / 2 ? frameCentre
                                                               : cell.x + cell.width / 2;
    };
    const TextStyle titleStyle{14, black, true, Align::Centre};
    const TextStyle subtitleStyle{11.5, darkGrey, false, Align::Centre};
    drawText(picture, centreFor(chart.title, titleStyle), cell.y + 20, chart.title, titleStyle);
    if (!chart.subtitle.empty())
      drawText(picture, centreFor(chart.subtitle, subtitleStyle), cell.y + 36, chart.subtitle,
               subtitleStyle);
    drawChartBody(picture, frames[index], chart);
  }
  return picture;
}

namespace {

Extent mapExtent(const MapPicture& map) {
  if (map.extent) return *map.extent;
  std::optional<Extent> extent;
  if (map.grid) extent = map.grid->extent;
  const auto add = [&extent](std::span<const Point> points) {
    if (const std::optional<Extent> own = Extent::of(points)) {
      extent = extent ? extent->unite(*own) : *own;
    }
  };
  add(map.valuePoints);
  for (const PointSeries& series : map.points) add(series.points);
  return extent.value_or(Extent{0, 1, 0, 1}).padded(0.02);
}

bool hasLegend(const MapPicture& map) { return map.grid || !map.valuePoints.empty(); }

bool gridHasNodata(const GridImage& grid) {
  if (grid.hasNodata) return *grid.hasNodata;
  return std::any_of(grid.values.begin(), grid.values.end(),
                     [](float value) { return !std::isfinite(value); });
}

}  // namespace

Frame mapFrame(const MapPicture& map, int width, int height) {
  const PlotLayout layout = plotLayout(width, height, hasLegend(map));
  const Frame centred = Frame::equalScale(layout.plot, mapExtent(map));
  // A wide map sits under the title rather than in the middle of the space.
  Rect device = centred.device();
  device.y = layout.plot.y;
  return Frame(device, centred.data());
}

Picture drawMap(const MapPicture& map, int width, int height) {
  Picture picture(width, height);
  const PlotLayout layout = plotLayout(width, height, hasLegend(map));
  const Frame frame = mapFrame(map, width, height);
  drawTitle(picture, layout.title, map.title, map.subtitle);
  if (map.grid) drawGrid(picture, frame, *map.grid, *map.ramp, map.range);
  if (!map.valuePoints.empty()) {
    drawValuePoints(picture, frame, map.valuePoints, map.values, *map.ramp, map.range,
                    map.valuePointStyle);
  }
  for (const PointSeries& series : map.points)
    drawPoints(picture, frame, series.points, series.style);
  drawAxes(picture, frame, map.xLabel, map.yLabel);

  // The legend sits just right of the map, whatever its shape.
  const Rect& box = frame.device();
  const double legendX = box.x + box.width + 34;
  double keyY = box.y + 12;
  if (hasLegend(map)) {
    // At least 300 pixels tall even beside a flat map; the point key below.
    const double legendHeight = std::min(std::max(box.height, 300.0), layout.plot.height) * 0.72;
    drawLegendBar(picture, {legendX, box.y, layout.legend.width, legendHeight}, *map.ramp,
                  map.range, map.legendLabel, map.grid && gridHasNodata(*map.grid));
    keyY = box.y + legendHeight + 36;
  }
  std::vector<KeyEntry> key;
  for (const PointSeries& series : map.points) {
    if (!series.label.empty()) key.push_back({series.style, series.label});
  }
  drawKey(picture, hasLegend(map) ? legendX : box.x + box.width + 20, keyY, key,
          hasLegend(map) ? std::optional<Rgb>(map.ramp->at(0.5)) : std::nullopt);
  return picture;
}

}  // namespace cokmap::draw
