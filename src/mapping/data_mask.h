#pragma once
// The nodes of a map that lie far from every data point: an estimate there
// is an extrapolation (the model's mean and its sill, whatever the data
// say), and a map that paints it like the rest is read as knowledge.

#include <cstdint>
#include <vector>

#include "mapping/deck_grid.h"

namespace cokmap::mapping {

// One entry per node of `deck` (row by row, as DeckGrid's nodes): 1 where
// the nearest data point is farther than `distance` from the node (at the
// node's coordinates as the program prints them, in double), 0 elsewhere.
// `distance` must be positive.
std::vector<uint8_t> nodesFartherThan(const DeckGrid& deck, double distance);

}  // namespace cokmap::mapping
