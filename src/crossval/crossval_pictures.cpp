/*
 * Draws one variable's picture as two panels joined into a single PNG. One pass over the values
 * sends the estimable ones to the chart, the map and the error range, and the others to the map
 * alone, as markers.
 */
#include "crossval/crossval_pictures.h"

#include <string>
#include <vector>

#include "draw/draw.h"

namespace cokmap::crossval {

using draw::Point;

void writeVariablePicture(std::ostream& out, const DerivedModel& model,
                          std::span<const ValidatedValue> values, int32_t k,
                          const std::string& label, std::string_view deckName) {
  draw::PointSeries estimates;
  estimates.style.radius = 3.5;
  estimates.style.fill = {33, 102, 172};
  std::vector<Point> located;
  std::vector<double> errors;
  draw::PointSeries notEstimable;
  notEstimable.style = draw::unsampledPointStyle();
  notEstimable.label = "not estimable";
  int64_t count = 0;
  for (const ValidatedValue& v : values) {
    if (v.variable != k) continue;
    // Counts values that were not estimable too, so the subtitle's number can exceed the points on
    // the chart.
    ++count;
    const DataPoint& point = model.point(v.point);
    if (v.estimable) {
      estimates.points.push_back({v.observed, v.estimate});
      // located and errors grow together: entry i of one belongs to entry i of the other.
      located.push_back({point.x, point.y});
      errors.push_back(estimationError(v));
    } else {
      notEstimable.points.push_back({point.x, point.y});
    }
  }
  const std::string subtitle = std::string(deckName) + ", leave-one-out of " +
                               std::to_string(count) + (count == 1 ? " value" : " values");

  draw::Chart chart;
  chart.title = label + ": estimated against observed";
  chart.subtitle = subtitle;
  chart.xLabel = "observed";
  chart.yLabel = "estimated";
  chart.points.push_back(std::move(estimates));
  chart.identityLine = true;
  chart.equalAxes = true;

  draw::MapPicture map;
  map.title = label + ": error (estimate - observed)";
  map.subtitle = subtitle;
  map.valuePoints = std::move(located);
  // Copied, not moved, because the range below still reads errors.
  map.values = errors;
  map.ramp = &draw::ColourRamp::blueRed();
  map.range = draw::ValueRange::symmetric(errors);
  map.legendLabel = "error";
  if (!notEstimable.points.empty()) map.points.push_back(std::move(notEstimable));

  // The two panels side by side: the chart as wide as its square frame
  // needs, the map as its extent's shape does, so neither leaves a wide
  // white band between them.
  const draw::PlotLayout common = draw::plotLayout(draw::pictureWidth, draw::pictureHeight, false);
  // The margins are the picture's width less the plot's, and the square frame adds the plot's
  // height. A 900 by 600 plot in a picture 1000 wide would give 600 + 100 = 700.
  const int chartWidth =
      static_cast<int>(common.plot.height + (draw::pictureWidth - common.plot.width));
  draw::sideBySide(draw::drawChart(chart, chartWidth, draw::pictureHeight), draw::drawMap(map))
      .writePng(out);
}

}  // namespace cokmap::crossval
