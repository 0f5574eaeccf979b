#include "model/variogram_model.h"

#include <cmath>

#include "core/real32.h"

namespace cokmap {

namespace {

// Nugget and sill beyond this size may overflow single precision in the
// sums of the assembly; a Gaussian range below the smallest one here may
// make its quotient overflow.
constexpr float largestSafeSill = 1e30f;
constexpr float smallestSafeRange = 1e-30f;

}  // namespace

bool influenceFollowsRange(int32_t code) {
  return modelEntry(code).model == VariogramModel::Linear;
}

float influenceFromRange(float range) { return f32(double(range) * double(linearInfluenceFactor)); }

bool parametersCannotFault(const VariogramParams& p) {
  if (!std::isfinite(p.nugget) || !std::isfinite(p.sill) || !std::isfinite(p.range)) return false;
  if (std::fabs(p.nugget) > largestSafeSill || std::fabs(p.sill) > largestSafeSill) return false;
  const ModelEntry& entry = modelEntry(p.model);
  if (!entry.bounded) return false;
  return !entry.dividesByRange || std::fabs(p.range) >= smallestSafeRange;
}

}  // namespace cokmap
