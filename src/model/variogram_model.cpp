#include "model/variogram_model.h"

#include <array>
#include <cmath>

namespace cokmap {

namespace {

// Nugget and sill beyond this size may overflow single precision in the
// sums of the assembly; a Gaussian range below the smallest one here may
// make its quotient overflow.
constexpr float largestSafeSill = 1e30f;
constexpr float smallestSafeRange = 1e-30f;

constexpr std::array<ModelEntry, 3> catalogue{{
    {1, VariogramModel::Spherical, "spherical", sphericalCovariance, true, false,
     "never: a range of 0 or below gives a covariance of 0 at every lag"},
    {2, VariogramModel::Gaussian, "Gaussian", gaussianCovariance, true, true,
     "a zero range: an invalid operation at zero lag, a division by zero at every other lag"},
    {3, VariogramModel::Linear, "linear", linearCovariance, false, true,
     "a zero range: a division by zero (an invalid operation when the sill equals the nugget); it grows with the lag and may overflow"},
}};

}  // namespace

// The covariance functions themselves are defined with covarianceValue, in
// covariance.cpp, so that they inline into its dispatch.

std::span<const ModelEntry> modelCatalogue() { return catalogue; }

const ModelEntry& modelEntry(int32_t code) {
  return isKnownModelCode(code) ? catalogue[code - 1] : catalogue[0];
}

bool isKnownModelCode(int32_t code) { return code >= 1 && code <= int32_t(catalogue.size()); }

bool influenceFollowsRange(int32_t code) { return modelEntry(code).model == VariogramModel::Linear; }

bool parametersCannotFault(const VariogramParams& p) {
  if (!std::isfinite(p.nugget) || !std::isfinite(p.sill) || !std::isfinite(p.range)) return false;
  if (std::fabs(p.nugget) > largestSafeSill || std::fabs(p.sill) > largestSafeSill) return false;
  const ModelEntry& entry = modelEntry(p.model);
  if (!entry.bounded) return false;
  return !entry.dividesByRange || std::fabs(p.range) >= smallestSafeRange;
}

}  // namespace cokmap
