// The spectral densities against their closed forms, against the numerical
// transform, and against the inverse transform.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "lmc/spectral.h"
#include "model/variogram_model.h"

namespace cokmap::lmc {
namespace {

constexpr double pi = std::numbers::pi;

// The correlation 1 - g(r / range) of the catalogue's unit shape g: the
// closed forms must be its transforms.
auto correlation(VariogramModel model, double range) {
  return [shape = modelEntry(model).unitShape, range](double r) { return 1 - shape(r / range); };
}

// The Gaussian's s in exp(-(r/s)^2).
double gaussianScale(double range) { return range / std::sqrt(gaussianUnitExponent); }

// A density tabulated at the midpoints of `steps` intervals of [0, limit].
struct Table {
  double step;
  std::vector<double> values;
};

template <typename F>
Table tabulate(F&& density, double limit, int steps) {
  Table t{limit / steps, {}};
  for (int i = 0; i < steps; ++i) t.values.push_back(density((i + 0.5) * t.step));
  return t;
}

// 2 pi * integral_0^limit f(w) J0(w r) w dw by the midpoint rule: the
// inverse transform, rho(r).
double inverse(const Table& t, double r) {
  double sum = 0;
  for (std::size_t i = 0; i < t.values.size(); ++i) {
    const double w = (double(i) + 0.5) * t.step;
    sum += t.values[i] * std::cyl_bessel_j(0.0, w * r) * w;
  }
  return 2 * pi * sum * t.step;
}

TEST(SpectralDensity, GaussianNumericalTransformMatchesClosedForm) {
  for (const double range : {1.0, 37.5, 940.0})
    for (const double k : {0.0, 0.3, 1.0, 2.5, 5.0}) {
      const double s = gaussianScale(range);
      const double omega = k / s;
      const auto rho = correlation(VariogramModel::Gaussian, range);
      // exp(-36) is far below the precision asked for.
      const double numeric = hankelDensity(rho, 6 * s, omega);
      EXPECT_NEAR(numeric, gaussianDensity(omega, range), 1e-9 * s * s)
          << "range " << range << " k " << k;
    }
}

TEST(SpectralDensity, GaussianClosedFormValues) {
  // s = a / sqrt(3): f(0) = s^2 / (4 pi), falling by exp(-w^2 s^2 / 4).
  const double s = gaussianScale(10);
  EXPECT_NEAR(gaussianDensity(0, 10), s * s / (4 * pi), 1e-15);
  EXPECT_NEAR(gaussianDensity(2 / s, 10) / gaussianDensity(0, 10), std::exp(-1.0), 1e-12);
  EXPECT_NEAR(logGaussianDensity(1e3, 10), std::log(s * s / (4 * pi)) - 1e6 * s * s / 4, 1e-6);
}

TEST(SpectralDensity, SphericalAtZeroFrequencyIsTheAreaIntegral) {
  // f(0) = 1/(2 pi) * a^2 * integral_0^1 (1 - 1.5u + 0.5u^3) u du = a^2 / (20 pi).
  for (const double a : {1.0, 250.0, 1346.47})
    EXPECT_NEAR(sphericalDensity(0, a), a * a / (20 * pi), 1e-12 * a * a);
}

TEST(SpectralDensity, SphericalSeriesQuadratureAndClosedFormAgreeWithTheTransform) {
  // Across the series (k < 4), the bounded quadrature and the closed form
  // (k >= 40), against the plain numerical transform while it is accurate.
  const auto rho = correlation(VariogramModel::Spherical, 1.0);
  for (double k = 0.01; k < 300; k *= 1.07) {
    const double numeric = hankelDensity(rho, 1.0, k);
    EXPECT_NEAR(sphericalDensity(k, 1.0), numeric, 1e-9 * std::fabs(numeric)) << k;
  }
  for (const double k : {3.999999, 4.0, 39.999999, 40.0})
    EXPECT_NEAR(sphericalDensity(k, 1.0), hankelDensity(rho, 1.0, k),
                1e-12 * hankelDensity(rho, 1.0, k))
        << k;
  // Far out, the closed form tends to 1.5 / k^3 + 4.5 / k^5 with an
  // oscillating part that shrinks as k^-3.5.
  for (const double k : {1e5, 1e8}) {
    const double leading = 1.5 / (k * k * k) / (2 * pi);
    EXPECT_NEAR(sphericalDensity(k, 1.0), leading, 3 * leading / std::sqrt(k)) << k;
  }
}

TEST(SpectralDensity, SphericalIsPositiveAndTendsToItsSlopeAtTheOrigin) {
  // rho = 1 - 1.5 r / a near 0 makes f behave as (1.5 / a) / (2 pi w^3).
  const double a = 100;
  for (double k = 0.5; k < 1000; k *= 1.37) EXPECT_GT(sphericalDensity(k / a, a), 0) << k;
  for (const double k : {300.0, 800.0}) {
    // Averaged over one period of the oscillating remainder.
    double sum = 0;
    const int n = 32;
    for (int i = 0; i < n; ++i) {
      const double w = (k + 2 * pi * i / n) / a;
      sum += sphericalDensity(w, a) * w * w * w;
    }
    EXPECT_NEAR(sum / n, 1.5 / a / (2 * pi), 0.01 * 1.5 / a / (2 * pi)) << k;
  }
}

TEST(SpectralDensity, SphericalInverseTransformGivesTheCorrelation) {
  const double a = 10;
  const double limit = 150 / a;
  const Table f = tabulate([a](double w) { return sphericalDensity(w, a); }, limit, 5000);
  // At r = 0 the tail beyond the limit, (1.5/a) / (2 pi w^3), adds 1.5 / (a limit).
  EXPECT_NEAR(inverse(f, 0) + 1.5 / (a * limit), 1.0, 2e-4);
  for (const double r : {2.5, 5.0, 7.5, 12.0})
    EXPECT_NEAR(inverse(f, r), correlation(VariogramModel::Spherical, a)(r), 3e-3) << r;
}

TEST(SpectralDensity, LinearGeneralisedDensityGivesTheLag) {
  // |h| = 2 pi * integral_0^inf (1 - J0(w h)) / (2 pi w^3) w dw.
  for (const double h : {0.5, 3.0}) {
    double sum = 0;
    const double step = 1e-2;
    for (double w = step / 2; w < 200; w += step)
      sum += (1 - std::cyl_bessel_j(0.0, w * h)) * linearDensity(w) * w * step;
    sum += 1 / (2 * pi * 200);  // the tail, where J0 averages to 0
    EXPECT_NEAR(2 * pi * sum, h, 2e-3 * h) << h;
  }
}

}  // namespace
}  // namespace cokmap::lmc
