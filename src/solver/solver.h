#pragma once
// The direct solver of the co-kriging system.
//
// Symmetric Gaussian elimination without row exchanges on the upper
// triangle, in place, then a forward and a back substitution for each of
// the NV right-hand sides; one factorisation serves them all. An exactly
// zero pivot is skipped rather than divided by. The right-hand sides are
// left exactly as assembled (node results read them again).

#include <array>
#include <cstdint>

#include "model/cokriging_system.h"

namespace cokmap {

// Column K is the solution for the estimate of variable K: the weights,
// then the NV Lagrange multipliers, in the order of unknowns. Stored by
// columns, leading dimension 100, 1-based access.
struct WeightMatrix {
  std::array<float, systemCapacity * maxVariables> values{};

  float& w(int32_t row, int32_t column) { return values[(column - 1) * systemCapacity + (row - 1)]; }
  float w(int32_t row, int32_t column) const { return values[(column - 1) * systemCapacity + (row - 1)]; }
};

// The solver's work area (the saved right-hand sides); one per thread.
struct SolverScratch {
  std::array<float, systemCapacity * maxVariables> savedRightHandSides{};
};

// Solves `system` (order and NV from its sizes) into `weights`, rows
// 1..order and columns 1..NV only. Overwrites the upper triangle of the
// leading block of the matrix with the multipliers and pivots.
void solveSystem(CokrigingSystem& system, WeightMatrix& weights, SolverScratch& scratch);

}  // namespace cokmap
