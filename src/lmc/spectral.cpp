#include "lmc/spectral.h"

#include <math.h>  // j0, j1

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "model/variogram_model.h"

namespace cokmap::lmc {

namespace {

constexpr double pi = std::numbers::pi;

// The Gaussian's s in exp(-(r/s)^2).
double gaussianScale(double range) { return std::fabs(range) / std::sqrt(gaussianUnitExponent); }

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

// The spherical density in units of the range,
//   T(k) = integral_0^1 (1 - g(u)) J0(k u) u du,  g(u) = 1.5u - 0.5u^3,
// takes a cost that does not grow with k: a power series near the origin,
// quadrature of at most 14 panels in between, a closed form beyond. J0 and
// J1 are the C library's, whose rational approximations cost a fraction
// of the general Bessel series.
constexpr double sphericalSeriesLimit = 4;
constexpr double sphericalQuadratureLimit = 40;

// Term by term from J0(x) = sum (-1)^m (x/2)^(2m) / (m!)^2: the moments of
// the polynomial are 1/(2m+2) - 1.5/(2m+3) + 0.5/(2m+5). For k < 4 the
// largest term is below 1, so nothing cancels.
double sphericalSeries(double k) {
  const double q = k * k / 4;
  double sum = 0, power = 1;  // power = (-q)^m / (m!)^2
  for (int m = 0; m < 60; ++m) {
    const double moment = 1.0 / (2 * m + 2) - 1.5 / (2 * m + 3) + 0.5 / (2 * m + 5);
    const double term = power * moment;
    sum += term;
    if (std::fabs(term) < 1e-18 * std::fabs(sum)) break;
    power *= -q / ((m + 1.0) * (m + 1.0));
  }
  return sum;
}

// The integral of J0 from 0 to x, for x >= sphericalQuadratureLimit, from
// the Struve functions: integral_0^x J0 = x J0 + (pi x / 2) (J1 H0 - J0 H1).
// With H_n = Y_n + A_n and J1 Y0 - J0 Y1 = 2 / (pi x) this is
//   1 + J1 S0 - x J0 S1,  A0 = 2 / (pi x) S0,  A1 = 2 / pi (1 + S1),
// where S0 and S1 are the asymptotic series of H_n - Y_n in 1 / x^2, with
// the coefficients ((2k-1)!!)^2 (DLMF 11.6.1). Summed to their smallest
// term, which at x = 40 is below 1e-17.
double besselJ0Integral(double x, double j0x, double j1x) {
  const double inverseSquare = 1 / (x * x);
  double s0 = 1, s1 = 0, term = 1;  // term = ((2k-1)!!)^2 / x^(2k)
  for (int k = 1; k < 200; ++k) {
    const double next = term * (2 * k - 1) * (2 * k - 1) * inverseSquare;
    if (next >= term || next < 1e-18) break;
    term = next;
    const double sign = k % 2 == 0 ? 1 : -1;
    s0 += sign * term;
    s1 += sign * term / (1 - 2 * k);
  }
  return 1 + j1x * s0 - x * j0x * s1;
}

// integral_0^1 (1 - 1.5u + 0.5u^3) J0(k u) u du in closed form: the powers
// u, u^2 and u^4 against J0 reduce, by integral x^m J0 = x^m J1 +
// (m-1) x^(m-1) J0 - (m-1)^2 integral x^(m-2) J0, to J0, J1 and the
// integral L of J0:  1.5 L / k^3 + 4.5 L / k^5 - 4.5 J1 / k^3 - 4.5 J0 / k^4.
double sphericalClosedForm(double k) {
  const double j0k = ::j0(k), j1k = ::j1(k);
  const double l = besselJ0Integral(k, j0k, j1k);
  return (1.5 * l + 4.5 * (l / (k * k) - j1k - j0k / k)) / (k * k * k);
}

double sphericalUnitTransform(double k) {
  if (k < sphericalSeriesLimit) return sphericalSeries(k);
  if (k >= sphericalQuadratureLimit) return sphericalClosedForm(k);
  const auto shape = modelEntry(VariogramModel::Spherical).unitShape;
  const auto integrand = [k, shape](double u) { return (1 - shape(u)) * ::j0(k * u) * u; };
  return integrate(integrand, 0.0, 1.0, panelsFor(k));
}

}  // namespace

double gaussianDensity(double omega, double range) {
  return std::exp(logGaussianDensity(omega, range));
}

double logGaussianDensity(double omega, double range) {
  const double s = gaussianScale(range);
  return std::log(s * s / (4 * pi)) - omega * omega * s * s / 4;
}

double sphericalDensity(double omega, double range) {
  return range * range / (2 * pi) * sphericalUnitTransform(omega * range);
}

double linearDensity(double omega) { return 1 / (2 * pi * omega * omega * omega); }

double hankelDensity(const std::function<double(double)>& rho, double support, double omega) {
  const auto integrand = [&](double r) { return rho(r) * std::cyl_bessel_j(0.0, omega * r) * r; };
  return integrate(integrand, 0.0, support, panelsFor(omega * support)) / (2 * pi);
}

}  // namespace cokmap::lmc
