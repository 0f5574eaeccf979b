/*
 * Builds one chart for each report, in the order given, and leaves the drawing to the caller. All
 * panels share the two styles and the same end lag, so their model lines cover the same distances
 * even where the bins stop earlier. An empty list of reports gives a title and subtitle without
 * panels.
 */
#include "deckmaker/variogram_picture.h"

#include "companion/number_format.h"

namespace cokmap::deckmaker {
namespace {

// Points along the model's curve: enough for the Spherical's bend at its range.
constexpr int curveSamples = 240;

std::string number(double value) { return companion::formatReal(value, 3); }

}  // namespace

draw::ChartPanels variogramPanels(const std::vector<VariogramReport>& reports, double cutoff,
                                  std::string title, std::string subtitle) {
  draw::ChartPanels panels;
  panels.title = std::move(title);
  panels.subtitle = std::move(subtitle);
  const draw::PointStyle binStyle{draw::Marker::FilledCircle, 4.0,
                                  draw::ColourRamp::viridis().at(0.3), draw::white, 1.0};
  const draw::LineStyle modelStyle{draw::ColourRamp::blueRed().at(1.0), 1.8, false};
  // A cutoff of zero or less would collapse the curve to a point or run it backwards, so 1 stands
  // in.
  const double end = cutoff > 0 ? cutoff : 1;
  for (const VariogramReport& report : reports) {
    draw::Chart chart;
    chart.title = report.name;
    // The sill quoted includes the nugget: a nugget of 0.2 and a structured part of 0.8 read as
    // sill 1.
    chart.subtitle = std::string(modelShortName(report.model.kind)) + ", nugget " +
                     number(report.model.nugget) + ", sill " + number(report.model.sill()) +
                     ", range " + number(report.model.range);
    chart.xLabel = "distance";
    chart.yLabel = "semivariance";
    chart.includeOrigin = true;
    draw::PointSeries bins{{}, binStyle, ""};
    for (const VariogramBin& bin : report.bins) bins.points.push_back({bin.distance, bin.gamma});
    // Just above zero lag the model is its nugget: the curve starts there.
    draw::LineSeries model{{{end * 1e-9, report.model.gamma(end * 1e-9)}}, modelStyle, ""};
    // Starts at 1 because the point near zero is already in the series. With a cutoff of 1200 the
    // lags are 5, 10, ... 1200.
    for (int k = 1; k <= curveSamples; ++k) {
      const double lag = end * k / curveSamples;
      model.points.push_back({lag, report.model.gamma(lag)});
    }
    chart.points.push_back(std::move(bins));
    chart.lines.push_back(std::move(model));
    panels.charts.push_back(std::move(chart));
  }
  return panels;
}

}  // namespace cokmap::deckmaker
