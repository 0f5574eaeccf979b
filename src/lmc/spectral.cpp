#include "lmc/spectral.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "model/variogram_model.h"

namespace cokmap::check {
namespace {

constexpr double pi = std::numbers::pi;

// 16-point Gauss-Legendre nodes and weights on [-1, 1] (positive half).
constexpr std::array<double, 8> glNodes = {
    0.0950125098376374, 0.2816035507792589, 0.4580167776572274, 0.6178762444026438,
    0.7554044083550030, 0.8656312023878318, 0.9445750230732326, 0.9894009349916499};
constexpr std::array<double, 8> glWeights = {
    0.1894506104550685, 0.1826034150449236, 0.1691565193950025, 0.1495959888165767,
    0.1246289712555339, 0.0951585116824928, 0.0622535239386479, 0.0271524594117541};

template <typename F>
double integrate(F&& f, double a, double b, int panels) {
  double sum = 0;
  const double width = (b - a) / panels;
  for (int p = 0; p < panels; ++p) {
    const double mid = a + (p + 0.5) * width;
    const double half = 0.5 * width;
    double panel = 0;
    for (std::size_t i = 0; i < glNodes.size(); ++i)
      panel += glWeights[i] * (f(mid - half * glNodes[i]) + f(mid + half * glNodes[i]));
    sum += panel * half;
  }
  return sum;
}

int panelsFor(double argumentSpan) {
  return std::max(4, static_cast<int>(std::ceil(argumentSpan / 3.0)));
}

// Beyond this argument the spherical density is taken from its leading
// term 1.5 / k^3 (the behaviour at the origin); the oscillating rest is
// smaller by about k^-1/2.
constexpr double sphericalNumericLimit = 20000;

}  // namespace

double gaussianScale(double range) { return std::fabs(range) / double(1.7320508f); }

double gaussianDensity(double omega, double range) {
  return std::exp(logGaussianDensity(omega, range));
}

double logGaussianDensity(double omega, double range) {
  const double s = gaussianScale(range);
  return std::log(s * s / (4 * pi)) - omega * omega * s * s / 4;
}

double sphericalCorrelation(double r, double range) {
  if (!(r < range)) return 0;
  const double u = r / range;
  return 1 - 1.5 * u + 0.5 * u * u * u;
}

double sphericalDensity(double omega, double range) {
  const double k = omega * range;
  if (k > sphericalNumericLimit) return range * range / (2 * pi) * 1.5 / (k * k * k);
  // In units of the range: a^2 / (2 pi) * integral_0^1 rho(u) J0(k u) u du.
  const auto integrand = [k](double u) {
    return (1 - 1.5 * u + 0.5 * u * u * u) * std::cyl_bessel_j(0.0, k * u) * u;
  };
  return range * range / (2 * pi) * integrate(integrand, 0.0, 1.0, panelsFor(k));
}

double linearDensity(double omega) { return 1 / (2 * pi * omega * omega * omega); }

double hankelDensity(const std::function<double(double)>& rho, double support, double omega) {
  const auto integrand = [&](double r) { return rho(r) * std::cyl_bessel_j(0.0, omega * r) * r; };
  return integrate(integrand, 0.0, support, panelsFor(omega * support)) / (2 * pi);
}

}  // namespace cokmap::check
