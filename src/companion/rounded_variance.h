#pragma once
// A kriging variance below zero only by rounding. At a sample point, and
// wherever the data decide the estimate, the variance is 0, and the
// program's single-precision arithmetic leaves a few 1e-7 of the sill
// either side of it (-8.4e-7 where the sill is 1): the root of such a
// value, a standard deviation, is NaN. Every companion's and the Python
// module's output writes a variance between -1e-5 times its sill and 0 as
// 0; anything more negative is kept, since it says the model or the data
// are wrong, not the rounding. The program's own text stays as printed.

namespace cokmap::companion {

// The bound, relative to the sill of the variance: the rounding of a
// co-kriging system of 50 unknowns with weights up to 3 stays within it.
inline constexpr double varianceRoundingBound = 1e-5;

// `variance`, or 0 when it lies in [-varianceRoundingBound * sill, 0]
// (negative zero included); NaN and positive values as they are.
inline float clampRoundedVariance(float variance, double sill) {
  if (variance <= 0 && double(variance) >= -varianceRoundingBound * sill) return 0.0f;
  return variance;
}

}  // namespace cokmap::companion
