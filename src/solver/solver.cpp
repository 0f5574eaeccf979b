#include "solver/solver.h"

#include "textio/real32.h"

namespace cokmap {

void solveSystem(CokrigingSystem& system, WeightMatrix& weights, SolverScratch& scratch) {
  const int32_t n = system.sizes.order;
  const int32_t nv = system.sizes.variableCount;
  auto a = [&](int32_t row, int32_t column) -> float& { return system.a(row, column); };
  auto b = [&](int32_t row, int32_t column) -> float& { return system.b(row, column); };
  auto w = [&](int32_t row, int32_t column) -> float& { return weights.w(row, column); };
  auto saved = [&](int32_t row, int32_t column) -> float& {
    return scratch.savedRightHandSides[(column - 1) * systemCapacity + (row - 1)];
  };

  for (int32_t r = 1; r <= n; ++r) {
    for (int32_t l = 1; l <= nv; ++l) saved(r, l) = b(r, l);
  }

  // Elimination on the upper triangle; an exactly zero pivot leaves its row
  // as it stands and forms no multipliers.
  for (int32_t k = 1; k <= n; ++k) {
    const double pivot = a(k, k);
    if (pivot == 0) continue;
    for (int32_t i = k + 1; i <= n; ++i) {
      // Row I is updated with the unrounded quotient; only the stored
      // multiplier is single precision.
      const double x = a(k, i) / pivot;
      for (int32_t j = i; j <= n; ++j) a(i, j) = f32(a(i, j) - x * a(k, j));
      a(k, i) = f32(x);
    }
  }

  for (int32_t l = 1; l <= nv; ++l) {
    for (int32_t k = 1; k <= n; ++k) {
      for (int32_t i = k + 1; i <= n; ++i) {
        const float multiplier = a(k, i);
        if (multiplier != 0) b(i, l) = f32(b(i, l) - double(multiplier) * b(k, l));
      }
      const float pivot = a(k, k);
      if (pivot != 0) b(k, l) = f32(double(b(k, l)) / pivot);
    }
  }

  for (int32_t r = 1; r <= n; ++r) {
    for (int32_t l = 1; l <= nv; ++l) w(r, l) = b(r, l);
  }

  for (int32_t l = 1; l <= nv; ++l) {
    for (int32_t k = n - 1; k >= 1; --k) {
      for (int32_t i = k + 1; i <= n; ++i) {
        const float multiplier = a(k, i);
        if (multiplier != 0) w(k, l) = f32(w(k, l) - double(multiplier) * w(i, l));
      }
    }
  }

  for (int32_t r = 1; r <= n; ++r) {
    for (int32_t l = 1; l <= nv; ++l) b(r, l) = saved(r, l);
  }
}

}  // namespace cokmap
