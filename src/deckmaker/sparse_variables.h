#pragma once
// A variable sampled at far fewer points than another. The deck's rule
// keeps the 10 nearest points of any variable, so around most nodes the
// dense variable's points fill the neighbourhood and the sparse one has
// none there: its map is a patchwork of nodata. Per-variable
// neighbourhoods keep each variable's own nearest samples.

#include <string>
#include <vector>

#include "deckmaker/samples.h"

namespace cokmap::deckmaker {

// A variable with fewer than this share of the best-sampled variable's
// values is crowded out.
inline constexpr double crowdedShare = 1.0 / 3.0;

// One line per crowded variable: "note: Cu has values at 31 of the 155
// samples (Zn at 155): ..." with the option to use; none when no variable
// is.
std::vector<std::string> crowdedOutNotes(const SampleTable& table);

}  // namespace cokmap::deckmaker
