#pragma once
// A variogram parameter set for tests: isotropic, as the model tests use it.

#include <cstdint>

#include "input/input_deck.h"

namespace cokmap::testing {

inline VariogramParams params(int32_t model, float nugget, float sill, float range) {
  VariogramParams p;
  p.model = model;
  p.nugget = nugget;
  p.sill = sill;
  p.range = range;
  p.ratio = 1;
  return p;
}

}  // namespace cokmap::testing
