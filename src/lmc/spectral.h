#pragma once
// Two-dimensional spectral densities of the program's covariance shapes.
//
// A stationary isotropic covariance in the plane with correlation rho(r) is
// valid exactly when its spectral density, the Hankel transform
//   f(w) = 1/(2 pi) * integral_0^inf rho(r) J0(w r) r dr,
// is nowhere negative; then rho(h) = integral over the plane of f(w) cos(w.h).
// A set of cross-covariances is valid when the matrix of densities is
// positive semi-definite at every frequency w.

#include <functional>
#include <string_view>

#include "model/variogram_model.h"

namespace cokmap::check {

// The shapes are the program's models (model/variogram_model.h).
using Shape = VariogramModel;

// What a model code means, from the program's catalogue: 2 Gaussian,
// 3 Linear, any other Spherical.
inline Shape shapeOfCode(int code) { return modelOf(code); }
inline std::string_view shapeName(Shape shape) { return modelEntry(int32_t(shape)).name; }

// The Gaussian correlation exp(-(r/s)^2) with s = range / sqrt(3), the
// square root of 3 being the program's single-precision constant.
double gaussianScale(double range);
// Its density in closed form: s^2 / (4 pi) * exp(-w^2 s^2 / 4), and its logarithm.
double gaussianDensity(double omega, double range);
double logGaussianDensity(double omega, double range);

// The spherical correlation 1 - 1.5 r/a + 0.5 (r/a)^3 (0 beyond a): its
// density by a numerical Hankel transform.
double sphericalDensity(double omega, double range);
double sphericalCorrelation(double r, double range);

// The linear variogram of slope 1 has the generalised density 1/(2 pi w^3):
// |h| = integral (1 - cos(w.h)) / (2 pi |w|^3) dw.
double linearDensity(double omega);

// The numerical transform itself, for a correlation that vanishes beyond
// `support`: composite Gauss-Legendre panels, each at most 3 radians of
// J0's argument wide.
double hankelDensity(const std::function<double(double)>& rho, double support, double omega);

}  // namespace cokmap::check
