#pragma once
// The neighbours of a target, variable by variable.
//
// A point is eligible exactly as under the deck's rule (within the
// influence ellipse of every variable), and, with a largest distance, when
// its ranking distance (variable 1's anisotropic distance) is no larger.
// Variable K keeps up to N of the eligible points where K is sampled, the
// nearest by the ranking distance, placed in table order by the deck's rule
// for a full list: a candidate replaces the farthest entry (the last of
// equal largest distances) when it is no farther. So where every point is
// sampled for every variable, each variable keeps the deck's list for N =
// 10, in the deck's order. Each list keeps the order of placement; it is
// the order of the variable's unknowns.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "grid/neighbourhood.h"

namespace cokmap {

struct VariableLists {
  int32_t variableCount = 0;
  // Entry K - 1: the 1-based point numbers kept for variable K, and their
  // ranking distances.
  std::array<std::vector<int32_t>, maxVariables> points;
  std::array<std::vector<float>, maxVariables> rank;

  int32_t count(int32_t k) const { return static_cast<int32_t>(points[k - 1].size()); }
};

// Up to `perVariable` points for each variable at (west, north), the
// points in `excluded` (sorted 1-based numbers) left out.
void selectPerVariable(const NeighbourIndex& index, float north, float west, int32_t perVariable,
                       float maxDistance, std::span<const int32_t> excluded, VariableLists& lists);

}  // namespace cokmap
