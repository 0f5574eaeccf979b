/*
 * Draws experimental variograms and their fitted models as a grid of panels in one PNG, using
 * cairo. The entry function sizes an image for the number of reports, paints it white and hands
 * each report with its pixel offset to the panel routine. That routine first settles the axis
 * ranges, since two small mappings from data to pixels depend on them, then draws frame, ticks,
 * title, model curve and dots in that order. Panels share one cairo context, so colour, line width
 * and font size persist until set again.
 */
#include "deckmaker/plot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include <cairo.h>

#include "deckmaker/deck_error.h"

namespace cokmap::deckmaker {
namespace {

constexpr int panelWidth = 360;
constexpr int panelHeight = 260;
constexpr double margin = 44;

std::string label(double value) {
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 4);
  // to_chars writes no terminating zero, so the string is cut at the returned end pointer.
  return std::string(buffer, result.ptr);
}

// A tick step of 1, 2 or 5 times a power of ten giving about five ticks.
double tickStep(double span) {
  // The negated test also catches NaN. A positive step is what lets the caller's tick loop
  // advance.
  if (!(span > 0)) return 1;
  const double raw = span / 5;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  // For a span of 1000, raw is 200 and power is 100, so the factor 2 gives a step of 200.
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) return m * power;
  return 10 * power;
}

void drawPanel(cairo_t* cr, const VariogramReport& report, double cutoff, double left, double top) {
  const double width = panelWidth - 1.5 * margin;
  const double height = panelHeight - 1.6 * margin;
  const double x0 = left + margin;
  const double y0 = top + 0.6 * margin;
  // Starting from the sill keeps the model's plateau in the frame even when the bins all lie below
  // it.
  double gammaMax = report.model.sill();
  int64_t countMax = 1;
  for (const auto& bin : report.bins) {
    gammaMax = std::max(gammaMax, bin.gamma);
    countMax = std::max(countMax, bin.pairCount);
  }
  gammaMax = gammaMax > 0 ? gammaMax * 1.1 : 1;
  const double distanceMax = cutoff > 0 ? cutoff : 1;
  auto px = [&](double d) { return x0 + width * d / distanceMax; };
  // Cairo's y grows downwards, so gamma is subtracted from the bottom edge.
  auto py = [&](double g) { return y0 + height - height * g / gammaMax; };

  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, x0, y0, width, height);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 10);
  for (int axis = 0; axis < 2; ++axis) {
    const double span = axis == 0 ? distanceMax : gammaMax;
    const double step = tickStep(span);
    // The small tolerance keeps the last tick when repeated addition lands slightly above the
    // span.
    for (double v = 0; v <= span * (1 + 1e-9); v += step) {
      const std::string text = label(v);
      cairo_text_extents_t extents;
      cairo_text_extents(cr, text.c_str(), &extents);
      if (axis == 0) {
        cairo_move_to(cr, px(v), y0 + height);
        cairo_line_to(cr, px(v), y0 + height + 4);
        cairo_stroke(cr);
        cairo_move_to(cr, px(v) - extents.width / 2, y0 + height + 15);
      } else {
        cairo_move_to(cr, x0 - 4, py(v));
        cairo_line_to(cr, x0, py(v));
        cairo_stroke(cr);
        cairo_move_to(cr, x0 - 6 - extents.width, py(v) + extents.height / 2);
      }
      cairo_show_text(cr, text.c_str());
    }
  }
  cairo_set_font_size(cr, 12);
  cairo_move_to(cr, x0, top + 0.45 * margin);
  const std::string title = report.name + "  (" + modelName(report.model.kind) + ")";
  cairo_show_text(cr, title.c_str());

  // The model, from lag 0+ (the nugget jump) to the cutoff.
  cairo_set_source_rgb(cr, 0.80, 0.15, 0.10);
  cairo_set_line_width(cr, 1.5);
  constexpr int steps = 200;
  for (int k = 1; k <= steps; ++k) {
    const double d = distanceMax * k / steps;
    const double g = std::clamp(report.model.gamma(d), 0.0, gammaMax);
    if (k == 1)
      cairo_move_to(cr, px(d), py(g));
    else
      cairo_line_to(cr, px(d), py(g));
  }
  cairo_stroke(cr);

  cairo_set_source_rgb(cr, 0.12, 0.30, 0.70);
  for (const auto& bin : report.bins) {
    // The fullest bin gets radius 5; one with a quarter of its pairs gets 1.5 + 3.5 * 0.5 = 3.25.
    const double radius = 1.5 + 3.5 * std::sqrt(static_cast<double>(bin.pairCount) / countMax);
    cairo_arc(cr, px(bin.distance), py(std::clamp(bin.gamma, 0.0, gammaMax)), radius, 0, 2 * M_PI);
    cairo_fill(cr);
  }
}

}  // namespace

void drawVariogramPicture(const std::vector<VariogramReport>& reports, double cutoff,
                          const std::string& path) {
  // Counting at least one panel keeps the divisor below above zero; without reports the picture is
  // one blank panel.
  const int count = static_cast<int>(std::max<std::size_t>(reports.size(), 1));
  const int columns = std::min(count, 3);
  const int rows = (count + columns - 1) / columns;
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, columns * panelWidth, rows * panelHeight),
      cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  for (int k = 0; k < static_cast<int>(reports.size()); ++k)
    drawPanel(cr.get(), reports[k], cutoff, (k % columns) * panelWidth,
              (k / columns) * panelHeight);
  cairo_surface_flush(surface.get());
  // A cairo context keeps its first error, so one check here covers the drawing calls above.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_write_to_png(surface.get(), path.c_str()) != CAIRO_STATUS_SUCCESS)
    throw DeckError(path + ": the picture cannot be written");
}

}  // namespace cokmap::deckmaker
