#pragma once
// The choice of a node's neighbour points.
//
// A point is eligible when it lies within the influence ellipse of every
// variable (a distance equal to the influence passes). At most
// maxNeighbours eligible points are kept, the nearest by variable 1's
// anisotropic distance: once the list is full, a candidate replaces the
// farthest entry (the last of equal largest distances) when it is no
// farther. The list keeps the order of placement; it is the order of the
// unknowns in the node's system.

#include <array>
#include <cstdint>

#include "input/input_deck.h"
#include "model/covariance.h"

namespace cokmap {

inline constexpr int32_t maxNeighbours = 10;

struct NeighbourList {
  int32_t count = 0;
  std::array<int32_t, 15> pointIndex{};  // 1-based point numbers, entries 0..count-1
  std::array<float, 15> rankDistance{};
};

class NeighbourSearch {
 public:
  // The deck's angles must already be in radians.
  explicit NeighbourSearch(const InputDeck& deck);

  void selectNeighbours(float north, float west, NeighbourList& list) const;

  // The distance of (dx, dy) under variable k's anisotropy: the squared
  // distance is rounded to single precision before the root is taken.
  float variableDistance(float dx, float dy, int32_t k) const;

 private:
  const InputDeck& deck_;
  std::array<Direction, maxVariables> directions_{};
};

}  // namespace cokmap
