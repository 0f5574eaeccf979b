#include "crossval/crossval_pictures.h"

// Drawn with cairo directly, in this one file, until the companions'
// shared drawing module is there to draw it.

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "companion/number_format.h"

namespace cokmap::crossval {
namespace {

constexpr int width = 1400;
constexpr int height = 640;

struct Box {
  double x, y, w, h;
};

struct Range {
  double low = 0, high = 1;
  void widen(double fraction) {
    double pad = (high - low) * fraction;
    if (!(pad > 0)) pad = std::max(std::fabs(high), 1.0) * fraction;
    low -= pad;
    high += pad;
  }
};

Range rangeOf(const std::vector<double>& values) {
  Range r{INFINITY, -INFINITY};
  for (double v : values)
    if (std::isfinite(v)) r.low = std::min(r.low, v), r.high = std::max(r.high, v);
  if (!(r.low <= r.high)) return {0, 1};
  return r;
}

// Ticks 1, 2 or 5 times a power of ten apart.
std::vector<double> ticks(double low, double high) {
  const double raw = (high - low) / 5;
  if (!(raw > 0) || !std::isfinite(raw)) return {low};
  const double power = std::pow(10, std::floor(std::log10(raw)));
  const double step = raw / power < 2 ? power : raw / power < 5 ? 2 * power : 5 * power;
  std::vector<double> result;
  for (double t = std::ceil(low / step) * step; t <= high + step * 1e-9; t += step)
    result.push_back(std::fabs(t) < step * 1e-9 ? 0 : t);
  return result;
}

// Blue (negative) through light grey to red (positive), linear in RGB.
void divergingColour(cairo_t* cr, double fraction) {
  fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.5, 0.0, 1.0);
  const double blue[3] = {0.13, 0.40, 0.67}, grey[3] = {0.93, 0.93, 0.93}, red[3] = {0.70, 0.09, 0.17};
  const double* from = fraction < 0.5 ? blue : grey;
  const double* to = fraction < 0.5 ? grey : red;
  const double t = fraction < 0.5 ? fraction * 2 : fraction * 2 - 1;
  cairo_set_source_rgb(cr, from[0] + (to[0] - from[0]) * t, from[1] + (to[1] - from[1]) * t,
                       from[2] + (to[2] - from[2]) * t);
}

void text(cairo_t* cr, double x, double y, const std::string& s, double size, double alignment,
          bool bold = false, bool upwards = false) {
  cairo_save(cr);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, s.c_str(), &extents);
  cairo_translate(cr, x, y);
  if (upwards) cairo_rotate(cr, -M_PI / 2);
  cairo_move_to(cr, -extents.x_advance * alignment, 0);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_show_text(cr, s.c_str());
  cairo_restore(cr);
}

// Data to device within a box.
struct Frame {
  Box box;
  Range x, y;
  double dx(double v) const { return box.x + (v - x.low) / (x.high - x.low) * box.w; }
  double dy(double v) const { return box.y + box.h - (v - y.low) / (y.high - y.low) * box.h; }
};

void axes(cairo_t* cr, const Frame& f, const std::string& xLabel, const std::string& yLabel) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, f.box.x, f.box.y, f.box.w, f.box.h);
  cairo_stroke(cr);
  for (double t : ticks(f.x.low, f.x.high)) {
    const double px = f.dx(t);
    cairo_move_to(cr, px, f.box.y + f.box.h);
    cairo_line_to(cr, px, f.box.y + f.box.h + 5);
    cairo_stroke(cr);
    text(cr, px, f.box.y + f.box.h + 19, companion::formatReal(t, 6), 12, 0.5);
  }
  for (double t : ticks(f.y.low, f.y.high)) {
    const double py = f.dy(t);
    cairo_move_to(cr, f.box.x - 5, py);
    cairo_line_to(cr, f.box.x, py);
    cairo_stroke(cr);
    text(cr, f.box.x - 8, py + 4, companion::formatReal(t, 6), 12, 1);
  }
  text(cr, f.box.x + f.box.w / 2, f.box.y + f.box.h + 40, xLabel, 14, 0.5);
  text(cr, f.box.x - 62, f.box.y + f.box.h / 2, yLabel, 14, 0.5, false, true);
}

void circle(cairo_t* cr, double x, double y, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
}

cairo_status_t toStream(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::ostream*>(closure);
  out->write(reinterpret_cast<const char*>(data), length);
  return *out ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

void writeVariablePicture(std::ostream& out, const DerivedModel& model,
                          std::span<const ValidatedValue> values, int32_t k, std::string_view deckName) {
  std::vector<double> observed, estimated, errors, xs, ys, missingX, missingY;
  for (const ValidatedValue& v : values) {
    if (v.variable != k) continue;
    const DataPoint& point = model.point(v.point);
    if (v.estimable) {
      observed.push_back(v.observed);
      estimated.push_back(v.estimate);
      errors.push_back(estimationError(v));
      xs.push_back(point.x);
      ys.push_back(point.y);
    } else {
      missingX.push_back(point.x);
      missingY.push_back(point.y);
    }
  }

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  text(cr, width / 2.0, 30, std::string(deckName) + ": variable " + std::to_string(k) + ", leave-one-out",
       18, 0.5, true);

  // Observed against estimated, the same range on both axes.
  std::vector<double> both = observed;
  both.insert(both.end(), estimated.begin(), estimated.end());
  Range common = rangeOf(both);
  common.widen(0.05);
  const Frame scatter{{100, 70, 480, 480}, common, common};
  axes(cr, scatter, "observed", "estimated");
  cairo_save(cr);
  cairo_rectangle(cr, scatter.box.x, scatter.box.y, scatter.box.w, scatter.box.h);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
  const double dashes[] = {6, 4};
  cairo_set_dash(cr, dashes, 2, 0);
  cairo_move_to(cr, scatter.dx(common.low), scatter.dy(common.low));
  cairo_line_to(cr, scatter.dx(common.high), scatter.dy(common.high));
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_set_source_rgba(cr, 0.13, 0.40, 0.67, 0.75);
  for (std::size_t i = 0; i < observed.size(); ++i) circle(cr, scatter.dx(observed[i]), scatter.dy(estimated[i]), 3.5);
  cairo_fill(cr);
  cairo_restore(cr);

  // The errors where the points are, north up, the same scale on both axes.
  std::vector<double> allX = xs, allY = ys;
  allX.insert(allX.end(), missingX.begin(), missingX.end());
  allY.insert(allY.end(), missingY.begin(), missingY.end());
  Range rx = rangeOf(allX), ry = rangeOf(allY);
  rx.widen(0.04);
  ry.widen(0.04);
  const Box available{720, 70, 520, 480};
  const double scale = std::min(available.w / (rx.high - rx.low), available.h / (ry.high - ry.low));
  const double w = (rx.high - rx.low) * scale, h = (ry.high - ry.low) * scale;
  const Frame map{{available.x + (available.w - w) / 2, available.y + (available.h - h) / 2, w, h}, rx, ry};
  axes(cr, map, "X (east)", "Y (north)");
  double largest = 0;
  for (double e : errors)
    if (std::isfinite(e)) largest = std::max(largest, std::fabs(e));
  if (!(largest > 0)) largest = 1;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    circle(cr, map.dx(xs[i]), map.dy(ys[i]), 5);
    divergingColour(cr, (errors[i] / largest + 1) / 2);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
  }
  for (std::size_t i = 0; i < missingX.size(); ++i) circle(cr, map.dx(missingX[i]), map.dy(missingY[i]), 5);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);

  // The legend bar of the errors.
  const Box bar{1290, 110, 22, 400};
  for (int i = 0; i < int(bar.h); ++i) {
    divergingColour(cr, 1 - (i + 0.5) / bar.h);
    cairo_rectangle(cr, bar.x, bar.y + i, bar.w, 1);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, bar.x, bar.y, bar.w, bar.h);
  cairo_stroke(cr);
  for (double t : ticks(-largest, largest))
    text(cr, bar.x + bar.w + 6, bar.y + bar.h * (1 - (t / largest + 1) / 2) + 4, companion::formatReal(t, 4), 12, 0);
  text(cr, bar.x + bar.w / 2, bar.y - 14, "error", 14, 0.5);
  if (!missingX.empty()) text(cr, bar.x - 20, bar.y + bar.h + 40, "o  not estimable", 12, 0);

  cairo_surface_flush(surface);
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, toStream, &out);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error(std::string("cannot draw the picture of variable ") + std::to_string(k) + ": " +
                             cairo_status_to_string(status));
}

void releaseDrawingCaches() {
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace cokmap::crossval
