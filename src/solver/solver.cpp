#include "solver/solver.h"

#include "core/real32.h"

namespace cokmap {

// Every stored value is the same single rounding of the same double
// expression as in the textbook loop order (row by row, right-hand side by
// right-hand side); only independent updates are reordered, so that the
// inner loops run down contiguous columns. In double, none of these
// operations can fault on finite single-precision operands; only a store
// can overflow, so the order of the updates cannot change which fault a
// node meets.
void solveSystem(CokrigingSystem& system, WeightMatrix& weights, SolverScratch& scratch) {
  const int32_t n = system.sizes.order;
  const int32_t nv = system.sizes.variableCount;
  float* const a = system.matrix.data();   // a[(column - 1) * 100 + row - 1]
  float* const b = system.rightHandSides.data();
  float* const w = weights.values.data();
  float* const saved = scratch.savedRightHandSides.data();
  constexpr int32_t ld = systemCapacity;
  auto column = [](float* base, int32_t j) { return base + std::ptrdiff_t(j - 1) * ld - 1; };  // 1-based rows

  for (int32_t l = 1; l <= nv; ++l)
    for (int32_t r = 1; r <= n; ++r) column(saved, l)[r] = column(b, l)[r];

  // Elimination on the upper triangle; an exactly zero pivot leaves its row
  // as it stands and forms no multipliers. Row I is updated with the
  // unrounded quotient x(I) = a(K, I) / pivot; only the stored multiplier
  // is single precision.
  double x[systemCapacity + 1];
  for (int32_t k = 1; k <= n; ++k) {
    const double pivot = column(a, k)[k];
    if (pivot == 0) continue;
    for (int32_t i = k + 1; i <= n; ++i) x[i] = column(a, i)[k] / pivot;
    for (int32_t j = k + 1; j <= n; ++j) {
      float* const cj = column(a, j);
      const double akj = cj[k];
      for (int32_t i = k + 1; i <= j; ++i) cj[i] = f32(cj[i] - x[i] * akj);
      cj[k] = f32(x[j]);
    }
  }

  // Forward substitution, all right-hand sides together: row K's
  // multipliers, gathered once, update the rows below K.
  float multiplier[systemCapacity + 1];
  for (int32_t k = 1; k <= n; ++k) {
    for (int32_t i = k + 1; i <= n; ++i) multiplier[i] = column(a, i)[k];
    const float pivot = column(a, k)[k];
    for (int32_t l = 1; l <= nv; ++l) {
      float* const bl = column(b, l);
      const double bk = bl[k];
      for (int32_t i = k + 1; i <= n; ++i) {
        // A zero multiplier leaves the row as it is (even a negative zero).
        const float updated = f32(bl[i] - double(multiplier[i]) * bk);
        bl[i] = multiplier[i] != 0 ? updated : bl[i];
      }
      if (pivot != 0) bl[k] = f32(double(bl[k]) / pivot);
    }
  }

  for (int32_t l = 1; l <= nv; ++l)
    for (int32_t r = 1; r <= n; ++r) column(w, l)[r] = column(b, l)[r];

  // Back substitution: each unknown is a chain of roundings in row order;
  // the chains of the right-hand sides run side by side.
  for (int32_t k = n - 1; k >= 1; --k) {
    float chain[maxVariables];
    for (int32_t l = 1; l <= nv; ++l) chain[l - 1] = column(w, l)[k];
    for (int32_t i = k + 1; i <= n; ++i) {
      const float m = column(a, i)[k];
      if (m == 0) continue;
      for (int32_t l = 1; l <= nv; ++l) chain[l - 1] = f32(chain[l - 1] - double(m) * column(w, l)[i]);
    }
    for (int32_t l = 1; l <= nv; ++l) column(w, l)[k] = chain[l - 1];
  }

  for (int32_t l = 1; l <= nv; ++l)
    for (int32_t r = 1; r <= n; ++r) column(b, l)[r] = column(saved, l)[r];
}

}  // namespace cokmap
