#pragma once
// The direct solver of the co-kriging system.
//
// Symmetric Gaussian elimination without row exchanges on the upper
// triangle, then a forward and a back substitution for each of the NV
// right-hand sides; one factorisation serves them all. An exactly zero
// pivot is skipped rather than divided by. The right-hand sides are left
// exactly as assembled (node results read them again).
//
// The factorisation depends on the matrix alone, so it is a value of its
// own (SystemFactors): a node whose matrix equals an earlier node's may
// substitute with the earlier factors. Every kernel stores every value
// with the same single rounding of the same double expression; they differ
// only in how many independent entries one instruction takes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "model/cokriging_system.h"

namespace cokmap {

// Column K is the solution for the estimate of variable K: the weights,
// then the NV Lagrange multipliers, in the order of unknowns. Stored by
// columns, leading dimension 100, 1-based access.
struct WeightMatrix {
  std::array<float, systemCapacity * maxVariables> values{};

  float& w(int32_t row, int32_t column) {
    return values[(column - 1) * systemCapacity + (row - 1)];
  }
  float w(int32_t row, int32_t column) const {
    return values[(column - 1) * systemCapacity + (row - 1)];
  }
};

// The factors of one matrix, by rows: row K holds the K-th pivot at column
// K and the multipliers of step K beyond it (the values the in-place
// elimination leaves in row K of the upper triangle). Each row is padded
// with zeros past the order, so that four entries at a time never meet
// anything but zeros beyond it.
struct SystemFactors {
  static constexpr int32_t stride = systemCapacity + 4;
  int32_t order = 0;
  // Every entry of the factorised matrix was finite; otherwise the
  // substitutions too keep to the textbook order.
  bool finite = true;
  // Row K has an exactly zero multiplier (its substitution steps test each).
  std::array<bool, systemCapacity + 1> zeroMultiplier{};
  // Not cleared on construction: every entry read is written first (an
  // estimator makes its factors once per node with a new list).
  alignas(32) std::array<float, systemCapacity * stride> rows;

  float at(int32_t row, int32_t column) const { return rows[(row - 1) * stride + (column - 1)]; }
  // Row `row`, indexed by 1-based column: row(r)[c] is at(r, c).
  float* row(int32_t row) { return rows.data() + std::ptrdiff_t(row - 1) * stride - 1; }
  const float* row(int32_t row) const { return rows.data() + std::ptrdiff_t(row - 1) * stride - 1; }
};

// How the solver runs. Reference is the textbook loop order, in place, one
// entry at a time; the others work on SystemFactors several entries at a
// time: Portable in plain C++, four at a time; Sse2 with two-lane double
// instructions (every x86-64 has them); Avx2 factorises with four-lane ones
// where the processor has them. The substitutions are chains of dependent
// roundings, where the two-lane conversions are quicker: both x86 kernels
// substitute back two lanes at a time. Forward, Avx2 takes four lanes at a
// time for three variables or more (its updates are independent of each
// other). No kernel fuses a multiply with an add.
enum class SolverKernel { Reference, Portable, Sse2, Avx2 };

// Whether this processor runs `kernel`; the fastest that it runs.
bool solverKernelRuns(SolverKernel kernel);
SolverKernel fastestSolverKernel();

// The solver's work area (the factors of solveSystem); one per thread.
struct SolverScratch {
  SystemFactors factors;
};

// Factorises the leading order x order block of `system`'s matrix (its
// upper triangle) into `factors`. A matrix with an entry that is not finite
// is factorised in the textbook order whatever the kernel, so that the
// first operation to fault is the one the textbook meets.
void factoriseSystem(const CokrigingSystem& system, SystemFactors& factors,
                     SolverKernel kernel = fastestSolverKernel());

// Factorises `factors` in place: its order set and row R holding row R
// of the matrix from column R to the order (entries before column R are
// not read). Clears the padding first. factoriseSystem is a copy, then this.
void factoriseInPlace(SystemFactors& factors, SolverKernel kernel = fastestSolverKernel());

// The forward and back substitutions of `system`'s right-hand sides (NV
// from its sizes) with `factors` of the same order, into `weights` rows
// 1..order and columns 1..NV. The right-hand sides are only read.
void substituteSystem(const SystemFactors& factors, const CokrigingSystem& system,
                      WeightMatrix& weights, SolverKernel kernel = fastestSolverKernel());

// The substitutions of several nodes' right-hand sides with the same
// `factors`, side by side: the NV sets of each system in lanes of their
// own, each into its `weights` exactly as substituteSystem gives it alone.
// Up to substitutionLanes / NV systems share the lanes; more, or operands
// that are not finite, are substituted one system at a time.
inline constexpr int32_t substitutionLanes = 16;
void substituteSystems(const SystemFactors& factors,
                       std::span<const CokrigingSystem* const> systems,
                       std::span<WeightMatrix* const> weights,
                       SolverKernel kernel = fastestSolverKernel());

// Solves `system` (order and NV from its sizes) into `weights`, rows
// 1..order and columns 1..NV only. Overwrites the upper triangle of the
// leading block of the matrix with the multipliers and pivots.
void solveSystem(CokrigingSystem& system, WeightMatrix& weights, SolverScratch& scratch,
                 SolverKernel kernel = fastestSolverKernel());

}  // namespace cokmap
