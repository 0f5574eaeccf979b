#pragma once
// The catalogue of variogram models: one entry per model code, with its
// name, its covariance function and when it can fault. Everything that asks
// what a model code means asks this table, from the deck reader's influence
// rule to the system assembly's shortcut and the companions' listings.
//
// A covariance function takes the lag in double and returns C(lag) = sill -
// gamma(lag) rounded once to single precision. Each one deals with its edge
// cases first, in the order the model's definition gives them: which test
// comes first decides whether a zero range faults.
//
// A unit shape is the model's variogram of nugget 0 and sill 1 (for Linear,
// of a rise of 1 over one range) in double, at the lag u in units of the
// range, u > 0: what fitting a model to an experimental variogram and
// transforming a correlation 1 - g(u) need, away from the program's
// single-precision rounding and its order of faults.

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "model/deck_tables.h"

namespace cokmap {

enum class VariogramModel : int32_t { Spherical = 1, Gaussian = 2, Linear = 3 };

struct ModelEntry {
  int32_t code;
  VariogramModel model;
  std::string_view name;
  std::string_view gstatName;  // gstat's vgm() name of the same shape
  float (*covariance)(double lag, const VariogramParams& params);
  double (*unitShape)(double u);
  // The covariance stays within the sill at every lag (false for Linear,
  // which grows without bound and so has no covariance function proper).
  bool bounded;
  // The range is a divisor: a zero range divides by zero, at every lag.
  bool dividesByRange;
  // When the model can raise a floating-point fault, in words.
  std::string_view faults;
};

float sphericalCovariance(double lag, const VariogramParams& params);
float gaussianCovariance(double lag, const VariogramParams& params);
float linearCovariance(double lag, const VariogramParams& params);

// 1.5 u - 0.5 u^3 below the range, 1 from it on (and for a NaN lag).
inline double sphericalUnitShape(double u) { return u < 1 ? 1.5 * u - 0.5 * u * u * u : 1.0; }
// 1 - exp(-3 u^2): 95 % of the sill at the range. The 3 is exact here; the
// program's covariance divides the lag by its single-precision root of 3,
// which makes its exponent smaller by 4e-8 relative. The exponent is named
// for the closed forms that need it (the spectral density).
inline constexpr double gaussianUnitExponent = 3.0;
inline double gaussianUnitShape(double u) { return 1.0 - std::exp(-gaussianUnitExponent * u * u); }
// u: a rise of 1 over one range, without a sill.
inline double linearUnitShape(double u) { return u; }

// The three models, in code order.
inline constexpr std::array<ModelEntry, 3> modelTable{{
    {1, VariogramModel::Spherical, "Spherical", "Sph", sphericalCovariance, sphericalUnitShape,
     true, false, "never: a range of 0 or below gives a covariance of 0 at every lag"},
    {2, VariogramModel::Gaussian, "Gaussian", "Gau", gaussianCovariance, gaussianUnitShape, true,
     true, "a zero range: an invalid operation at zero lag, a division by zero at every other lag"},
    {3, VariogramModel::Linear, "Linear", "Lin", linearCovariance, linearUnitShape, false, true,
     "a zero range: a division by zero (an invalid operation when the sill equals the nugget); "
     "it grows with the lag and may overflow"},
}};

inline std::span<const ModelEntry> modelCatalogue() { return modelTable; }

// Whether `code` names a model of its own (1, 2 or 3).
constexpr bool isKnownModelCode(int32_t code) {
  return code >= 1 && code <= int32_t(modelTable.size());
}

// The entry of a model code: codes other than 1, 2 and 3 are Spherical.
constexpr const ModelEntry& modelEntry(int32_t code) {
  return isKnownModelCode(code) ? modelTable[code - 1] : modelTable[0];
}

// The entry of a model.
constexpr const ModelEntry& modelEntry(VariogramModel model) {
  return modelTable[std::size_t(model) - 1];
}

// The model of a code, as modelEntry(code).model. The entries are in code
// order and each model's enumerator is its code, so this folds into a plain
// switch on the code where the assembly asks it for every covariance.
constexpr VariogramModel modelOf(int32_t code) {
  return isKnownModelCode(code) ? VariogramModel(code) : VariogramModel::Spherical;
}
static_assert([] {
  for (std::size_t i = 0; i < modelTable.size(); ++i)
    if (modelTable[i].code != int32_t(i + 1) || modelTable[i].model != VariogramModel(i + 1))
      return false;
  return true;
}());

// Linear variables take their influence from their range: the reader
// replaces the deck's influence by range x this single-precision factor
// (0.449999988), rounded to single precision.
inline constexpr float linearInfluenceFactor = 0.45f;
bool influenceFollowsRange(int32_t code);
float influenceFromRange(float range);

// No operation of this parameter set's covariance can fault, at any lag:
// finite, bounded nugget and sill, a bounded model and a range that is
// never a divisor near zero.
bool parametersCannotFault(const VariogramParams& params);

}  // namespace cokmap
