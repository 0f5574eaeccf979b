/*
 * Turns requested directions into angular windows and bins a table's sample pairs into one
 * variogram matrix per direction. Directions are built from a count or a list of angles, with
 * gstat's azimuth as the stored form and the deck's angle derived from it. A window holds the
 * sines and cosines worked out once per direction, so a sweep over the pairs needs no trigonometry
 * of its own. The sweep takes a flat list of requests and gives back a flat list of results, which
 * the last step deals out into matrices in the same order.
 */
#include "deckmaker/directional_variograms.h"

#include <cmath>

#include "companion/number_format.h"
#include "deckmaker/deck_error.h"

namespace cokmap::deckmaker {
namespace {

// gstat converts degrees with this value of pi; taking the same one keeps a
// pair that lies on a window's edge on the same side.
constexpr double gstatPi = 3.14159265359;

// Folds an angle onto [0, 180), since an axis reads the same both ways: -45 gives 135. A tiny
// negative remainder can round to exactly 180 when 180 is added, hence the last test.
double axis(double degrees) {
  double a = std::fmod(degrees, 180.0);
  if (a < 0) a += 180.0;
  return a == 180.0 ? 0.0 : a;
}

std::string number(double value) { return companion::formatReal(value, 6); }

}  // namespace

double VariogramDirection::angle() const { return axis(90.0 - alpha); }

std::string VariogramDirection::label() const {
  return "angle " + number(angle()) + " (alpha " + number(alpha) + ")";
}

std::vector<VariogramDirection> evenDirections(int count) {
  std::vector<VariogramDirection> directions;
  // A count of 4 gives alpha 0, 45, 90 and 135 with tolerance 22.5, so neighbouring windows meet
  // at their edges.
  for (int k = 0; k < count; ++k) directions.push_back({180.0 * k / count, 90.0 / count});
  return directions;
}

std::vector<VariogramDirection> directionsAtAngles(const std::vector<double>& angles) {
  std::vector<VariogramDirection> directions;
  const double tolerance = 90.0 / static_cast<double>(angles.size());
  for (double angle : angles) {
    const VariogramDirection d{axis(90.0 - angle), tolerance};
    // The comparison is exact and made after folding: angles 0 and 180 both become alpha 90 and
    // are refused.
    for (const auto& other : directions)
      if (other.alpha == d.alpha)
        throw DeckError("--directions: the angles " + number(other.angle()) + " and " +
                        number(angle) + " name one axis");
    directions.push_back(d);
  }
  return directions;
}

std::vector<VariogramDirection> directionsFrom(const std::vector<double>& values,
                                               const std::string& text) {
  if (values.size() > static_cast<std::size_t>(maxDirections))
    throw DeckError("--directions: " + std::to_string(values.size()) + " angles; at most " +
                    std::to_string(maxDirections) + " directions");
  if (values.size() > 1) return directionsAtAngles(values);
  // Needs at least one value, since an empty list reaches this line.
  const double n = values.front();
  // The first test also refuses NaN, which differs from itself; infinity falls to the upper limit.
  // The cast below therefore gets a small whole number.
  if (n != std::floor(n) || n < 1 || n > maxDirections)
    throw DeckError("--directions: \"" + text + "\" is not a number of directions from 1 to " +
                    std::to_string(maxDirections) + " (give two or more angles for a list)");
  return evenDirections(static_cast<int>(n));
}

DirectionWindow windowOf(const VariogramDirection& direction) {
  // Windows of a quarter turn or wider hold every pair.
  DirectionWindow window;
  const double tolerance = direction.tolerance * gstatPi / 180.0;
  window.everyPair = tolerance >= gstatPi / 2.0;
  const double alpha = direction.alpha * gstatPi / 180.0;
  // With alpha clockwise from north, the axis has x component sine and y component cosine.
  window.sine = std::sin(alpha);
  window.cosine = std::cos(alpha);
  window.cosTolerance = std::cos(tolerance);
  return window;
}

bool inDirection(const VariogramDirection& direction, double dx, double dy) {
  return windowOf(direction).holds(dx, dy, std::sqrt(dx * dx + dy * dy));
}

std::vector<VariogramMatrix> directionalVariograms(const SampleTable& table,
                                                   const BinSettings& bins,
                                                   std::span<const VariogramDirection> directions,
                                                   const StopRequest* stop,
                                                   VariographyProgress* progress) {
  const int nv = table.variableCount();
  std::vector<DirectionWindow> windows;
  std::vector<PairVariogram> wanted;
  for (std::size_t d = 0; d < directions.size(); ++d) {
    windows.push_back(windowOf(directions[d]));
    for (int i = 0; i < nv; ++i)
      for (int j = i; j < nv; ++j)
        wanted.push_back({i, j, (1u << i) | (1u << j), static_cast<int>(d)});
  }
  std::vector<std::vector<VariogramBin>> made =
      pairVariograms(pairTableOf(table), wanted, windows, bins, stop, progress);
  std::vector<VariogramMatrix> matrices(directions.size());
  // These loops must nest as those that filled `wanted`, direction first and then i <= j, or bins
  // land under the wrong pair.
  auto next = made.begin();
  for (auto& matrix : matrices) {
    matrix.count = nv;
    for (int i = 0; i < nv; ++i)
      for (int j = i; j < nv; ++j) matrix.at(i, j) = std::move(*next++);
  }
  return matrices;
}

VariogramMatrix directionalVariograms(const SampleTable& table, const BinSettings& bins,
                                      const VariogramDirection& direction,
                                      const StopRequest* stop) {
  return directionalVariograms(table, bins, {&direction, 1}, stop).front();
}

}  // namespace cokmap::deckmaker
