#pragma once
// The variance the solved system of a node implies, every unknown included.
//
// The program's variance of a variable K (variableVariance) sums the
// right-hand-side row of K at each neighbour against that neighbour's
// weights: in an undersampled deck a neighbour that misses K has that row
// zero, so every term of the neighbour drops out of the variance, its other
// values included, while the estimate of K does use those values. The
// system variance is SILL - c0'λ of the estimate of K over every unknown:
// the right-hand side of K against its own solution column. Where no
// neighbour misses a value the two are the same sums in the same order and
// agree bit for bit.
//
// It is no arithmetic of the program's: a caller amid the program's
// arithmetic runs it where no trap fires and its flags are not taken for
// the program's (UncheckedArithmetic, core/fault_trap.h).

#include <cstdint>

#include "model/cokriging_system.h"
#include "model/deck_tables.h"
#include "solver/solver.h"

namespace cokmap {

// Variable k (1..NV) of the node whose system and solution these are.
float systemVariance(const InputDeck& deck, const CokrigingSystem& system,
                     const WeightMatrix& weights, int32_t k);

}  // namespace cokmap
