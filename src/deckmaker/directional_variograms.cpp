#include "deckmaker/directional_variograms.h"

#include <cmath>

#include "companion/number_format.h"
#include "deckmaker/deck_error.h"

namespace cokmap::deckmaker {
namespace {

// gstat converts degrees with this value of pi; taking the same one keeps a
// pair that lies on a window's edge on the same side.
constexpr double gstatPi = 3.14159265359;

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
  for (int k = 0; k < count; ++k) directions.push_back({180.0 * k / count, 90.0 / count});
  return directions;
}

std::vector<VariogramDirection> directionsAtAngles(const std::vector<double>& angles) {
  std::vector<VariogramDirection> directions;
  const double tolerance = 90.0 / static_cast<double>(angles.size());
  for (double angle : angles) {
    const VariogramDirection d{axis(90.0 - angle), tolerance};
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
  const double n = values.front();
  if (n != std::floor(n) || n < 1 || n > maxDirections)
    throw DeckError("--directions: \"" + text + "\" is not a number of directions from 1 to " +
                    std::to_string(maxDirections) + " (give two or more angles for a list)");
  return evenDirections(static_cast<int>(n));
}

bool inDirection(const VariogramDirection& direction, double dx, double dy) {
  // Windows of a quarter turn or wider hold every pair, as do pairs at one place.
  const double tolerance = direction.tolerance * gstatPi / 180.0;
  if (tolerance >= gstatPi / 2.0) return true;
  if (dx == 0.0 && dy == 0.0) return true;
  const double alpha = direction.alpha * gstatPi / 180.0;
  const double norm = std::sqrt(dx * dx + dy * dy);
  const double cosine = (dx * std::sin(alpha) + dy * std::cos(alpha)) / norm;
  return !(std::fabs(cosine) < std::cos(tolerance));
}

VariogramMatrix directionalVariograms(const SampleTable& table, const BinSettings& bins,
                                      const VariogramDirection& direction,
                                      const StopRequest* stop) {
  const int nv = table.variableCount();
  VariogramMatrix matrix;
  matrix.count = nv;
  const auto accept = [&](double dx, double dy) { return inDirection(direction, dx, dy); };
  for (int i = 0; i < nv; ++i) {
    for (int j = i; j < nv; ++j) {
      const SampleSubset s = presentSamples(table, {i, j});
      matrix.at(i, j) =
          experimentalCrossVariogram(s.locations, s.columns[0], s.columns[1], bins, accept, stop);
    }
  }
  return matrix;
}

}  // namespace cokmap::deckmaker
