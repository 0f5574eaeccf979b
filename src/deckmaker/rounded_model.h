#pragma once
// A model of coregionalization as the deck holds it: every sill a 32-bit
// real. A fitted model on the edge of the positive semi-definite (a
// perfect correlation, a rank the fit cut) crosses it by rounding alone;
// its cross parts shrunk by a few millionths bring the rounded model back
// inside, so that another program (gstat's "not a legal model") takes it
// as it is.

#include <span>
#include <utility>
#include <vector>

#include "deckmaker/variography.h"

namespace cokmap::deckmaker {

// The pair records' models, the variogram of each pair's sum
// g_I + g_J + 2 (1 - shrink) g_IJ of the coregionalization.
std::vector<FittedModel> pairSumModels(const Coregionalization& lmc,
                                       std::span<const std::pair<int, int>> pairs,
                                       double shrink = 0);

// The shrinks tried, in order, until the rounded model is inside: from a
// millionth, four times more each, to a hundredth; beyond it the model is
// not on the edge by rounding and the check reports it.
std::vector<double> roundingShrinks();

}  // namespace cokmap::deckmaker
