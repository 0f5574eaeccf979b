#pragma once
// What one estimated node or point gives each band: the program's own
// single-precision values, as its result files print them.
//
// Bands in the map's order (mapping/result_files.h): the estimates of
// variables 1..NV, their variances when asked for, the total variance.
// A variable with no sample among the kept neighbours (an undersampled
// deck) has no estimate: its values and the total variance are NaN, by
// the map's rule (mapping/undefined_nodes.h).

#include <cstdint>
#include <span>

#include "grid/grid_estimation.h"

namespace cokmap::estimate {

// The bands of a deck of `nv` variables, with or without the variances.
inline size_t bandCountOf(int32_t nv, bool withVariances) {
  return static_cast<size_t>(withVariances ? 2 * nv + 1 : nv + 1);
}

// The program's arithmetic of a node after its estimate: each variable's
// variance, formed (as the program forms it) only when the deck asks for
// VARI.DAT, so that a fault in it is the program's only then. The values
// go to out[k - 1] for variable K; out is left alone otherwise.
void programVariances(const InputDeck& deck, const NodeResult& result, std::span<float> out);

// The bands of `result` into `out` (one entry per band, bandCountOf), with
// the variances of `variances` (entry K - 1) when `withVariances`.
void nodeBandValues(const NodeResult& result, std::span<const float> variances, int32_t nv,
                    bool withVariances, std::span<float> out);

// The values of the variables of `unsampledMask` (bit K - 1 for variable
// K) in bands `bands`, and the total variance when there is one, made NaN.
void blankUnsampled(uint8_t unsampledMask, int32_t nv, bool withVariances, std::span<float> bands);

}  // namespace cokmap::estimate
