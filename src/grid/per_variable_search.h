#pragma once
// The neighbours of a target, variable by variable.
//
// A point is eligible exactly as under the deck's rule (within the
// influence ellipse of every variable), and, with a largest distance, when
// its ranking distance (variable 1's anisotropic distance) is no larger.
// Variable K keeps the `perVariable` eligible points where K is sampled
// that come first by ranking distance and, at equal distances, by point
// number (the deck's table order): a strict order, so the lists do not
// depend on how the points are searched. Each list is in that order, the
// nearest first; it is the order of the variable's unknowns.
//
// The full scan examines every point. The bucket search (VariableBuckets)
// gives the same lists: each variable's sampled points lie in a grid of
// cells, visited in rings around the target until no point of a ring can
// come before the last one kept. Where it could not bound the distances
// safely (coordinates that are not finite or far outside the single
// precision's comfort, a ratio of variable 1 that is not a positive finite
// number), it is the full scan.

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

// The full scan: up to `perVariable` points for each variable at (west,
// north), the points in `excluded` (sorted 1-based numbers) left out.
void selectPerVariable(const NeighbourIndex& index, float north, float west, int32_t perVariable,
                       float maxDistance, std::span<const int32_t> excluded, VariableLists& lists,
                       int32_t missingPoint = 0, int32_t missingVariable = 0);

// The bucket grids of one index's points, one per variable over the points
// where it is sampled; with the scratch of one search (one per thread).
class VariableBuckets {
 public:
  explicit VariableBuckets(const NeighbourIndex& index);

  // The lists of selectPerVariable; with `missingPoint` (1-based, 0 for
  // none), value `missingVariable` of that point is taken as missing: the
  // point is no candidate of that variable, and stays one of the others.
  void select(float north, float west, int32_t perVariable, float maxDistance,
              std::span<const int32_t> excluded, VariableLists& lists, int32_t missingPoint = 0,
              int32_t missingVariable = 0);

 private:
  struct Grid {
    double minX = 0, minY = 0, cellWidth = 1, cellHeight = 1;
    int32_t columns = 0, rows = 0;
    std::vector<int32_t> cellStart;  // cell c's points: points[cellStart[c] .. cellStart[c + 1])
    std::vector<int32_t> points;     // 1-based point numbers
  };
  struct Candidate {
    float rank;
    int32_t point;
    bool operator<(const Candidate& other) const {
      return rank < other.rank || (rank == other.rank && point < other.point);
    }
  };

  const NeighbourIndex& index_;
  int32_t nv_;
  bool searchable_ = false;
  // A lower bound of the ranking distance per unit of plain distance.
  double rankPerLength_ = 0;
  std::array<Grid, maxVariables> grids_;
  std::vector<Candidate> kept_;
};

}  // namespace cokmap
