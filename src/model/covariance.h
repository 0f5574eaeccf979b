#pragma once
// Variogram models, covariances and the anisotropic lag.
//
// Covariances are always sill minus variogram. The cross-covariance of two
// variables is not modelled directly: the pair's parameters describe the
// variogram of the sum of the two variables, and since
// C(sum) = Ci + Cj + 2 Cij, Cij = (Cp - Ci - Cj) / 2.

#include <cstdint>

#include "model/deck_tables.h"

namespace cokmap {

// The sine and cosine of an angle in radians, taken in double from the
// single-precision angle and kept in double.
struct Direction {
  double cosine = 1;
  double sine = 0;
  static Direction of(float angle);
};

// sqrt(along^2 + (ratio * across)^2), along = dx cos + dy sin and
// across = dy cos - dx sin, rounded once to single precision.
float anisotropicLag(float dx, float dy, const Direction& direction, float ratio);
float anisotropicLag(float dx, float dy, float angle, float ratio);

// C(lag) of one parameter set, through the model catalogue
// (model/variogram_model.h). Gaussian and Linear form their quotients before
// the zero-lag test, so a zero range faults even at zero lag.
float covarianceValue(float lag, const VariogramParams& params);

// The covariance of variable k (1..NV) at `lag`.
float covariance(float lag, int32_t k, const InputDeck& deck);

// The cross-covariance of variables first < second, whose pair slot is
// `slot`: Cp, then Ci, then Cj are evaluated in that order.
float crossCovariance(float lag, int32_t slot, int32_t first, int32_t second,
                      const InputDeck& deck);

}  // namespace cokmap
