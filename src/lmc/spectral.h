#pragma once
// Two-dimensional spectral densities of the program's covariance shapes.
//
// A stationary isotropic covariance in the plane with correlation rho(r) is
// valid exactly when its spectral density, the Hankel transform
//   f(w) = 1/(2 pi) * integral_0^inf rho(r) J0(w r) r dr,
// is nowhere negative; then rho(h) = integral over the plane of f(w) cos(w.h).
// A set of cross-covariances is valid when the matrix of densities is
// positive semi-definite at every frequency w.

//
// The correlations are 1 - g(r / range) for the unit shapes g of the model
// catalogue (model/variogram_model.h); the closed forms below are their
// transforms, and the tests hold them to the numerical transform of the
// catalogue's shapes.

#include <functional>

namespace cokmap::lmc {

// The Gaussian correlation exp(-c (r/a)^2), c the catalogue's
// gaussianUnitExponent: its density in closed form, s^2 / (4 pi) *
// exp(-w^2 s^2 / 4) with s = a / sqrt(c), and its logarithm.
double gaussianDensity(double omega, double range);
double logGaussianDensity(double omega, double range);

// The spherical correlation 1 - (1.5 r/a - 0.5 (r/a)^3) (0 beyond a): its
// density, at a cost that does not grow with the frequency (a series, a
// bounded quadrature or a closed form in J0, J1 and the integral of J0).
double sphericalDensity(double omega, double range);

// The linear variogram of slope 1 has the generalised density 1/(2 pi w^3):
// |h| = integral (1 - cos(w.h)) / (2 pi |w|^3) dw.
double linearDensity(double omega);

// The numerical transform itself, for a correlation that vanishes beyond
// `support`: composite Gauss-Legendre panels, each at most 3 radians of
// J0's argument wide.
double hankelDensity(const std::function<double(double)>& rho, double support, double omega);

}  // namespace cokmap::lmc
