/*
 * Turns a deck plan into a square of charts, then draws them. The panels are pushed row by row,
 * the blank ones included, so panel (i, j) of nv variables sits at index i * nv + j. The drawing
 * step relies on that order to find the free top right cell, so it must be given panels built from
 * the same plan. Dots, model lines and the key take their colours from one function of direction
 * index and count, which keeps them in agreement.
 */
#include "deckmaker/variogram_matrix_picture.h"

#include <array>

#include "companion/number_format.h"
#include "deckmaker/directional_plan.h"

namespace cokmap::deckmaker {
namespace {

// Points along a model's curve: enough for the Spherical's bend at its range.
constexpr int curveSamples = 240;

// Hues told apart with the common colour-vision deficiencies (Okabe and Ito).
constexpr std::array<draw::Rgb, 8> hues{{{0, 114, 178},
                                         {213, 94, 0},
                                         {0, 158, 115},
                                         {204, 121, 167},
                                         {230, 159, 0},
                                         {86, 180, 233},
                                         {0, 0, 0},
                                         {150, 150, 150}}};

std::string number(double value) { return companion::formatReal(value, 4); }

std::string modelText(const FittedModel& m) {
  return std::string(modelShortName(m.kind)) + ", nugget " + number(m.nugget) + ", sill " +
         number(m.sill()) + ", range " + number(m.range);
}

// The coregionalization is asked first because it has a nugget, sill and range for cross entries
// as well as direct ones. Without it only the diagonal has a fitted model of its own to quote, so
// a cross panel gets words in place of numbers.
std::string subtitleOf(const DeckPlan& plan, int i, int j) {
  if (plan.coregionalization) return modelText(plan.coregionalization->entry(i, j));
  if (i == j) return modelText(plan.variables[static_cast<std::size_t>(i)]);
  return "cross model from the pair sum's fit";
}

// Samples the model at 241 lags: one just above zero, then 240 equal steps. With a cutoff of 120
// they fall at 1.2e-7, 0.5, 1.0 and so on up to 120. A cutoff that is not positive is replaced by
// 1, so the line still has a length.
draw::LineSeries modelLine(const DeckPlan& plan, int i, int j, double angle, double cutoff,
                           draw::Rgb colour) {
  const double end = cutoff > 0 ? cutoff : 1;
  // Just above zero lag the model is its nugget: the curve starts there.
  draw::LineSeries line{{}, {colour, 1.8, false}, ""};
  line.points.push_back({end * 1e-9, modelAlong(plan, i, j, angle, end * 1e-9)});
  for (int k = 1; k <= curveSamples; ++k) {
    const double lag = end * k / curveSamples;
    line.points.push_back({lag, modelAlong(plan, i, j, angle, lag)});
  }
  return line;
}

// Dots keep the order of the bins, and an empty span gives a series without points. The label is
// empty where the panel should show no key entry.
draw::PointSeries binSeries(std::span<const VariogramBin> bins, draw::Rgb colour,
                            std::string label) {
  draw::PointSeries series{
      {}, {draw::Marker::FilledCircle, 4.0, colour, draw::white, 1.0}, std::move(label)};
  for (const VariogramBin& bin : bins) series.points.push_back({bin.distance, bin.gamma});
  return series;
}

}  // namespace

// `index` must be below `count`, as the table is read unchecked. Past eight the ramp is divided
// evenly: ten directions take 0, 0.1, ... 0.9. The divisor cannot be zero there, since `count` is
// at least nine.
draw::Rgb directionColour(std::size_t index, std::size_t count) {
  if (count <= hues.size()) return hues[index];
  return draw::ColourRamp::viridis().at(0.9 * static_cast<double>(index) /
                                        static_cast<double>(count - 1));
}

draw::ChartPanels coregionalizationPanels(const DeckPlan& plan, std::string title,
                                          std::string subtitle) {
  draw::ChartPanels panels;
  panels.title = std::move(title);
  panels.subtitle = std::move(subtitle);
  const int nv = plan.experimental.count;
  panels.columns = nv;
  const draw::Rgb omniColour = draw::ColourRamp::viridis().at(0.3);
  const draw::Rgb omniModel = draw::ColourRamp::blueRed().at(1.0);
  for (int i = 0; i < nv; ++i) {
    for (int j = 0; j < nv; ++j) {
      draw::Chart chart;
      // The empty chart still has to be pushed: leaving it out would shift every later panel to
      // the wrong row and column.
      if (j > i) {  // above the diagonal: blank
        panels.charts.push_back(std::move(chart));
        continue;
      }
      chart.title = entryName(plan, i, j);
      chart.subtitle = subtitleOf(plan, i, j);
      chart.xLabel = "distance";
      chart.yLabel = i == j ? "semivariance" : "cross-semivariance";
      chart.includeOrigin = true;
      // With one variable there is no blank cell for the key: the panel holds it.
      const bool first = nv == 1;
      // Without directions the panel shows the plan's omnidirectional bins, and the model is
      // sampled at angle 0.
      if (plan.directions.empty()) {
        chart.points.push_back(binSeries(plan.experimental.at(i, j), omniColour, ""));
        chart.lines.push_back(modelLine(plan, i, j, 0, plan.bins.cutoff, omniModel));
      } else {
        const std::size_t n = plan.directions.size();
        // `directional` and `directions` run in parallel: entry d of the one holds the variograms
        // of direction d of the other.
        for (std::size_t d = 0; d < n; ++d) {
          const draw::Rgb colour = directionColour(d, n);
          chart.points.push_back(binSeries(plan.directional[d].at(i, j), colour,
                                           first ? plan.directions[d].label() : ""));
          chart.lines.push_back(
              modelLine(plan, i, j, plan.directions[d].angle(), plan.bins.cutoff, colour));
        }
      }
      panels.charts.push_back(std::move(chart));
    }
  }
  return panels;
}

draw::Picture drawCoregionalizationPicture(const DeckPlan& plan, const draw::ChartPanels& panels) {
  // The same size goes to the drawing and to the frames below; different sizes would put the key
  // away from the blank cell.
  const draw::PictureSize size = draw::panelPictureSize(panels);
  draw::Picture picture = draw::drawChartPanels(panels, size.width, size.height);
  const int nv = plan.experimental.count;
  if (nv < 2 || plan.directions.empty()) return picture;
  const std::vector<draw::Frame> frames = draw::panelFrames(panels, size.width, size.height);
  // The last cell of row 0. With three variables this is index 2, row 0 and column 2, which is
  // above the diagonal and so blank.
  const draw::Rect& cell = frames[static_cast<std::size_t>(nv - 1)].device();
  std::vector<draw::KeyEntry> key;
  for (std::size_t d = 0; d < plan.directions.size(); ++d)
    key.push_back({{draw::Marker::FilledCircle, 4.0, directionColour(d, plan.directions.size()),
                    draw::white, 1.0},
                   plan.directions[d].label()});
  // Left into the cell's room for the axis labels, which a blank cell leaves free.
  const double x = cell.x - 50;
  draw::drawText(picture, x, cell.y + 4, "Directions", {12, draw::black, true, draw::Align::Left});
  draw::drawText(picture, x, cell.y + 20, "angle: the deck's, from east;",
                 {11.5, draw::darkGrey, false, draw::Align::Left});
  draw::drawText(picture, x, cell.y + 35, "alpha: gstat's, from north",
                 {11.5, draw::darkGrey, false, draw::Align::Left});
  draw::drawKey(picture, x + 6, cell.y + 58, key);
  // The closing lines move down by 20 for each key entry: with four directions they are drawn 142
  // and 157 below the top of the cell.
  draw::drawText(picture, x, cell.y + 62 + 20.0 * static_cast<double>(key.size()),
                 "lines: the model along each", {11.5, draw::darkGrey, false, draw::Align::Left});
  draw::drawText(picture, x, cell.y + 77 + 20.0 * static_cast<double>(key.size()),
                 "direction, in its colour", {11.5, draw::darkGrey, false, draw::Align::Left});
  return picture;
}

}  // namespace cokmap::deckmaker
