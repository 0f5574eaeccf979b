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
  float (*covariance)(double lag, const VariogramParams& params);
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

// The three models, in code order.
std::span<const ModelEntry> modelCatalogue();

// The entry of a model code: codes other than 1, 2 and 3 are Spherical.
const ModelEntry& modelEntry(int32_t code);

// Whether `code` names a model of its own (1, 2 or 3).
bool isKnownModelCode(int32_t code);

// Linear variables take their influence from their range (0.45 x range).
bool influenceFollowsRange(int32_t code);

// No operation of this parameter set's covariance can fault, at any lag:
// finite, bounded nugget and sill, a bounded model and a range that is
// never a divisor near zero.
bool parametersCannotFault(const VariogramParams& params);

}  // namespace cokmap
