/*
 * Sorted copies of the values give fences around the quartiles, linear and, for all-positive data,
 * logarithmic; a value outside the linear fences is reported unless the logarithmic ones hold it.
 */
#include "check/far_values.h"

#include <algorithm>
#include <cmath>

namespace cokmap::check {
namespace {

// The q-quantile of sorted values, by linear interpolation (R's type 7).
double quantile(const std::vector<double>& sorted, double q) {
  // Needs at least one value. With 8 values and q = 0.25, at is 1.75: a quarter of sorted[1] plus
  // three quarters of sorted[2].
  const double at = q * double(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(at));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (at - double(below)) * (sorted[above] - sorted[below]);
}

struct Fences {
  double low = 0, high = 0, q1 = 0, q3 = 0;
  bool spread = false;
};

// Sorts its own copy, since the reported indices refer to the caller's order.
Fences fencesOf(std::vector<double> values, double widths) {
  std::sort(values.begin(), values.end());
  Fences f;
  f.q1 = quantile(values, 0.25);
  f.q3 = quantile(values, 0.75);
  double spread = f.q3 - f.q1;
  if (!(spread > 0)) spread = quantile(values, 0.9) - quantile(values, 0.1);
  f.spread = spread > 0;
  f.low = f.q1 - widths * spread;
  f.high = f.q3 + widths * spread;
  return f;
}

}  // namespace

FarValues farValues(std::span<const double> values) {
  FarValues far;
  if (values.size() < 8) return far;
  const Fences linear = fencesOf({values.begin(), values.end()}, 10);
  far.lowerQuartile = linear.q1;
  far.upperQuartile = linear.q3;
  if (!linear.spread) return far;
  const bool positive = std::all_of(values.begin(), values.end(), [](double v) { return v > 0; });
  Fences logarithmic;
  if (positive) {
    std::vector<double> logs;
    for (double v : values) logs.push_back(std::log(v));
    logarithmic = fencesOf(std::move(logs), 3);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    if (v >= linear.low && v <= linear.high) continue;
    // With quartiles 10 and 100 the linear fence ends at 1000, the logarithmic at 100000: 5000
    // stays, 200000 is reported.
    if (positive && logarithmic.spread && std::log(v) >= logarithmic.low &&
        std::log(v) <= logarithmic.high)
      continue;
    far.indices.push_back(i);
  }
  return far;
}

}  // namespace cokmap::check
