/*
 * Turns data coordinates into picture coordinates and back, picks axis ticks and their labels, and
 * divides a picture into title, plot and legend. A Frame pairs the Extent of the data with a
 * device Rect, and its four conversions are linear between the two. Device y grows downwards while
 * data y grows upwards, so the y conversions measure from yMax.
 */
#include "draw/draw.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace cokmap::draw {

// The result is empty when no point has two finite coordinates, so a caller has to test it before
// use. One NaN let through would spoil the minima and maxima.
std::optional<Extent> Extent::of(std::span<const Point> points) {
  std::optional<Extent> extent;
  for (const Point& point : points) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) continue;
    const Extent one{point.x, point.x, point.y, point.y};
    extent = extent ? extent->unite(one) : one;
  }
  return extent;
}

Extent Extent::unite(const Extent& other) const {
  return {std::min(xMin, other.xMin), std::max(xMax, other.xMax), std::min(yMin, other.yMin),
          std::max(yMax, other.yMax)};
}

// A side of no size grows by a fraction of its magnitude, or of 1 at zero. With fraction 0.05,
// 0..200 becomes -10..210, 10..10 becomes 9.5..10.5 and 0..0 becomes -0.05..0.05.
Extent Extent::padded(double fraction) const {
  const auto widen = [fraction](double low, double high, double& newLow, double& newHigh) {
    double size = high - low;
    if (size <= 0) {
      const double magnitude = std::max(std::abs(low), std::abs(high));
      size = magnitude > 0 ? magnitude : 1;
    }
    newLow = low - fraction * size;
    newHigh = high + fraction * size;
  };
  Extent result;
  widen(xMin, xMax, result.xMin, result.xMax);
  widen(yMin, yMax, result.yMin, result.yMax);
  return result;
}

namespace {

// A zero-sized side would divide by zero; it is drawn as if one unit wide.
double span(double low, double high) { return high > low ? high - low : 1.0; }

}  // namespace

Frame::Frame(Rect device, Extent data) : device_(device), data_(data) {}

// The smaller of the two scales lets both sides fit, and the spare room is split evenly. Data 10
// by 10 in 400 by 200 gets scale 20, so a 200 by 200 frame starts 100 in from the left.
Frame Frame::equalScale(Rect available, Extent data) {
  const double scale = std::min(available.width / span(data.xMin, data.xMax),
                                available.height / span(data.yMin, data.yMax));
  const double width = scale * span(data.xMin, data.xMax);
  const double height = scale * span(data.yMin, data.yMax);
  return Frame({available.x + (available.width - width) / 2,
                available.y + (available.height - height) / 2, width, height},
               data);
}

double Frame::deviceX(double x) const {
  return device_.x + (x - data_.xMin) * device_.width / span(data_.xMin, data_.xMax);
}

double Frame::deviceY(double y) const {
  return device_.y + (data_.yMax - y) * device_.height / span(data_.yMin, data_.yMax);
}

// Inverse of deviceX; the device rectangle must have a width other than 0.
double Frame::dataX(double deviceX) const {
  return data_.xMin + (deviceX - device_.x) * span(data_.xMin, data_.xMax) / device_.width;
}

double Frame::dataY(double deviceY) const {
  return data_.yMax - (deviceY - device_.y) * span(data_.yMin, data_.yMax) / device_.height;
}

namespace {

// Needs high > low, since the logarithm of 0 is not finite; niceTicks returns earlier for equal
// ends. For 0..100 and count 6, rough is 16.67, normalised 1.667 and the step 20.
double tickStep(double low, double high, int count) {
  const double rough = (high - low) / std::max(count, 1);
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  const double normalised = rough / magnitude;
  const double factor = normalised < 1.5 ? 1 : normalised < 3 ? 2 : normalised < 7 ? 5 : 10;
  return factor * magnitude;
}

}  // namespace

std::vector<double> niceTicks(double low, double high, int count) {
  if (!std::isfinite(low) || !std::isfinite(high)) return {};
  if (high < low) std::swap(low, high);
  if (high == low) return {low};
  const double step = tickStep(low, high, count);
  // Multiples of the step, from an integer index: no drift from adding.
  const double slack = 1e-9;
  const auto first = static_cast<int64_t>(std::ceil(low / step - slack));
  // In doubles 0.3 / 0.1 is 2.9999999999999996; without the slack the tick at the upper end would
  // be lost.
  const auto last = static_cast<int64_t>(std::floor(high / step + slack));
  std::vector<double> ticks;
  for (int64_t index = first; index <= last; ++index) {
    ticks.push_back(index == 0 ? 0.0 : static_cast<double>(index) * step);
  }
  return ticks;
}

std::string tickLabel(double value, double step) {
  if (!std::isfinite(value)) return "";
  step = std::abs(step);
  // A value this small beside the step is a rounding remainder of zero.
  if (step > 0 && std::abs(value) < step * 1e-6) return "0";
  std::array<char, 64> buffer{};
  std::to_chars_result result{};
  const double magnitude = std::abs(value);
  if (magnitude >= 1e9 || (magnitude < 1e-4 && magnitude > 0) || (step > 0 && step < 1e-4)) {
    result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                           std::chars_format::general, 6);
  } else {
    // Step 0.02 gives 1.699, rounded up to 2 decimals. The small subtraction keeps an exact power
    // of ten from gaining a decimal through rounding.
    const int decimals =
        step >= 1 || step <= 0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                           std::chars_format::fixed, decimals);
  }
  // to_chars writes no closing zero, so the returned pointer marks the end.
  return std::string(buffer.data(), result.ptr);
}

// Nothing is clamped: the plot has a positive size only when width exceeds 136 (300 with a legend)
// and height exceeds 140. At 800 by 600 with a legend, the plot is 500 by 460 at (100, 78) and the
// legend 152 wide at x 636.
PlotLayout plotLayout(int width, int height, bool withLegend) {
  const double titleHeight = 70;
  const double left = 100;
  const double bottom = 62;
  const double right = withLegend ? 200 : 36;
  PlotLayout layout;
  layout.title = {0, 0, static_cast<double>(width), titleHeight};
  layout.plot = {left, titleHeight + 8, width - left - right, height - titleHeight - 8 - bottom};
  if (withLegend) {
    layout.legend = {width - right + 36, layout.plot.y, right - 48, layout.plot.height};
  }
  return layout;
}

}  // namespace cokmap::draw
