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

void drawSwatch(Picture& picture, const Rect& area, Rgb colour) {
  picture.fillPixels(area, [colour](int, int) { return std::optional<Rgb>(colour); });
  cairo_t* cairo = cairoOf(picture);
  cairo_save(cairo);
  cairo_set_source_rgb(cairo, darkGrey.red / 255.0, darkGrey.green / 255.0, darkGrey.blue / 255.0);
  cairo_set_line_width(cairo, 1);
  cairo_rectangle(cairo, area.x - 0.5, area.y - 0.5, area.width + 1, area.height + 1);
  cairo_stroke(cairo);
  cairo_restore(cairo);
}

// A swatch for each kind of nodata the grid holds, in kind order (masked
// cells have their own entry).
std::vector<NodataSwatch> nodataSwatches(const MapPicture& map) {
  std::array<bool, nodataKindCount> present{};
  if (map.grid && map.grid->nodataPresent) {
    present = *map.grid->nodataPresent;
  } else if (map.grid) {
    const GridImage& grid = *map.grid;
    for (size_t cell = 0; cell < grid.values.size(); ++cell) {
      if (std::isfinite(grid.values[cell]) || grid.isMasked(cell)) continue;
      present[grid.nodataKindOf(cell)] = true;
    }
  }
  std::vector<NodataSwatch> swatches;
  for (int kind = 0; kind < nodataKindCount; ++kind)
    if (present[kind]) swatches.push_back({kind, map.nodataLabels[kind]});
  return swatches;
}

bool gridHasMasked(const GridImage& grid) {
  return std::any_of(grid.masked.begin(), grid.masked.end(), [](uint8_t m) { return m != 0; });
}

// The pixels a marker reaches beyond its centre: its radius, the outline
// (a ring's halo is the widest), and one for the antialiasing.
double markerReach(const PointStyle& style) {
  return std::ceil(style.radius + style.outlineWidth + 0.8) + 1;
}

double markerMargin(const MapPicture& map) {
  double margin = map.valuePoints.empty() ? 0 : markerReach(map.valuePointStyle);
  for (const PointSeries& series : map.points)
    if (!series.points.empty()) margin = std::max(margin, markerReach(series.style));
  return margin;
}

// A zero-sized side is drawn as if one unit wide, as Frame does.
double sideOf(double low, double high) { return high > low ? high - low : 1.0; }

// A strip's short side is widened to this many pixels at least, as long as
// its long side stays within the other bound.
constexpr double shortestSide = 250;
constexpr double longestSide = 1400;
// The least picture that holds the titles and the legend with its key.
constexpr int leastWidth = 560;
constexpr int leastHeight = 440;

// The width the legend column needs beside the frame: its label and the
// key's labels, measured in the type they are drawn in.
double legendColumnWidth(const MapPicture& map) {
  const Picture scratch(1, 1);
  double widest = 120;
  if (hasLegend(map))
    widest = std::max(widest, textWidth(scratch, map.legendLabel, {12.5, black, true}));
  for (const PointSeries& series : map.points)
    widest = std::max(widest, 18 + textWidth(scratch, series.label, {12}));
  if (!map.maskedLabel.empty())
    widest = std::max(widest, 30 + textWidth(scratch, map.maskedLabel, {11.5}));
  // A nodata swatch's label folds to the column; a long one widens it a little.
  for (const NodataSwatch& swatch : nodataSwatches(map))
    widest = std::max(widest, 30 + std::min(180.0, textWidth(scratch, swatch.label, {11.5})));
  return (hasLegend(map) ? 34 : 20) + widest + 16;
}

}  // namespace

PictureSize mapPictureSize(const MapPicture& map) {
  const PlotLayout common = plotLayout(pictureWidth, pictureHeight, hasLegend(map));
  const Extent data = mapExtent(map);
  const double margin = markerMargin(map);
  const double width = sideOf(data.xMin, data.xMax);
  const double height = sideOf(data.yMin, data.yMax);
  double scale = std::min((common.plot.width - 2 * margin) / width,
                          (common.plot.height - 2 * margin) / height);
  const double shortSide = std::min(width, height) * scale;
  const double longSide = std::max(width, height) * scale;
  if (shortSide < shortestSide)
    scale *= std::max(1.0, std::min(shortestSide / shortSide, longestSide / longSide));
  const double frameWidth = width * scale + 2 * margin;
  const double frameHeight = height * scale + 2 * margin;
  const double left = common.plot.x;
  const double below = pictureHeight - common.plot.y - common.plot.height;
  const Picture scratch(1, 1);
  const double titles = std::max(textWidth(scratch, map.title, {19, black, true}),
                                 textWidth(scratch, map.subtitle, {13})) +
                        40;
  PictureSize size;
  // The layout keeps its right margin (the legend's, with one) whatever the
  // size, so the frame fits only with that margin beside it.
  const double right =
      std::max(pictureWidth - common.plot.x - common.plot.width, legendColumnWidth(map));
  size.width = std::max({leastWidth, static_cast<int>(std::ceil(titles)),
                         static_cast<int>(std::ceil(left + frameWidth + right))});
  size.height =
      std::max(leastHeight, static_cast<int>(std::ceil(common.plot.y + frameHeight + below)));
  return size;
}

namespace {

// The frame of `map` in a picture of that size, at the top of the plot
// area, at its left (a picture made to the map's measure, whose width
// beyond the frame is the legend's) or in its middle (a size given).
Frame placedFrame(const MapPicture& map, int width, int height, bool atLeft) {
  const PlotLayout layout = plotLayout(width, height, hasLegend(map));
  const double margin = markerMargin(map);
  const Rect inner{layout.plot.x + margin, layout.plot.y + margin,
                   std::max(1.0, layout.plot.width - 2 * margin),
                   std::max(1.0, layout.plot.height - 2 * margin)};
  const Frame centred = Frame::equalScale(inner, mapExtent(map));
  // The margin is added back around the data at the same scale.
  const Extent& data = centred.data();
  const double scale = centred.device().width / sideOf(data.xMin, data.xMax);
  const double reach = margin / scale;
  Rect device = centred.device();
  device.width += 2 * margin;
  device.height += 2 * margin;
  device.x = atLeft ? layout.plot.x : device.x - margin;
  // A wide map sits under the title rather than in the middle of the space.
  device.y = layout.plot.y;
  return Frame(device,
               {data.xMin - reach, data.xMax + reach, data.yMin - reach, data.yMax + reach});
}

Picture drawPlacedMap(const MapPicture& map, int width, int height, bool atLeft) {
  Picture picture(width, height);
  const PlotLayout layout = plotLayout(width, height, hasLegend(map));
  const Frame frame = placedFrame(map, width, height, atLeft);
  drawTitle(picture, layout.title, map.title, map.subtitle);
  if (map.grid) drawGrid(picture, frame, *map.grid, *map.ramp, map.range);
  // The axes before the points: a point on the extent's edge, where the
  // ticks of round coordinates fall, is drawn whole over them.
  drawAxes(picture, frame, map.xLabel, map.yLabel);
  if (!map.valuePoints.empty()) {
    drawValuePoints(picture, frame, map.valuePoints, map.values, *map.ramp, map.range,
                    map.valuePointStyle);
  }
  for (const PointSeries& series : map.points)
    drawPoints(picture, frame, series.points, series.style);

  // The legend sits just right of the map, whatever its shape.
  const Rect& box = frame.device();
  const double legendX = box.x + box.width + 34;
  double keyY = box.y + 12;
  if (hasLegend(map)) {
    // At least 300 pixels tall even beside a flat map; the point key below.
    const double legendHeight = std::min(std::max(box.height, 300.0), layout.plot.height) * 0.72;
    drawLegendBar(picture, {legendX, box.y, layout.legend.width, legendHeight}, *map.ramp,
                  map.range, map.legendLabel, nodataSwatches(map));
    keyY = box.y + legendHeight + 36;
  }
  if (map.grid && !map.maskedLabel.empty() && gridHasMasked(*map.grid)) {
    // The masked cells' swatch: white in a grey outline, like the cells.
    const Rect swatch{std::floor(legendX), std::floor(keyY - 18), 22, 16};
    drawSwatch(picture, swatch, white);
    drawText(picture, swatch.x + swatch.width + 8, swatch.y + 12, map.maskedLabel,
             {11.5, darkGrey, false, Align::Left});
    keyY += 30;
  }
  std::vector<KeyEntry> key;
  for (const PointSeries& series : map.points) {
    if (!series.label.empty()) key.push_back({series.style, series.label});
  }
  drawKey(picture, hasLegend(map) ? legendX : box.x + box.width + 20, keyY, key,
          hasLegend(map) ? std::optional<Rgb>(map.ramp->at(0.5)) : std::nullopt);
  return picture;
}

}  // namespace

Frame mapFrame(const MapPicture& map) {
  const PictureSize size = mapPictureSize(map);
  return placedFrame(map, size.width, size.height, true);
}

Frame mapFrame(const MapPicture& map, int width, int height) {
  return placedFrame(map, width, height, false);
}

Picture drawMap(const MapPicture& map) {
  const PictureSize size = mapPictureSize(map);
  return drawPlacedMap(map, size.width, size.height, true);
}

Picture drawMap(const MapPicture& map, int width, int height) {
  return drawPlacedMap(map, width, height, false);
}

}  // namespace cokmap::draw
