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
//
// With many points, a bucket grid over them narrows each node's search to
// the points in a padded box around the smallest of the influence ellipses.
// Those candidates go through exactly the test of the full scan, in table
// order, so the list, its order and every tie are the full scan's. The
// index is used only where no point of the full scan could have raised a
// floating-point fault (finite coordinates, offsets far inside the single
// precision range, bounded ellipses); elsewhere every point is examined.

#include <array>
#include <cstdint>
#include <vector>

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
  // The deck's angles must already be in radians. `useIndex` false keeps to
  // the full scan (for comparisons).
  explicit NeighbourSearch(const InputDeck& deck, bool useIndex = true);

  void selectNeighbours(float north, float west, NeighbourList& list) const;

  // The distance of (dx, dy) under variable k's anisotropy: the squared
  // distance is rounded to single precision before the root is taken.
  float variableDistance(float dx, float dy, int32_t k) const;

  // Whether the node at (west, north) is searched through the index.
  bool usesIndexAt(float north, float west) const;

 private:
  struct Variable {
    double cosine;
    double sine;
    double ratio;
    float influence;
  };

  // The bucket grid: the points of cell c are cellPoints_[cellStart_[c] ..
  // cellStart_[c + 1]), in table order.
  struct Index {
    double minX, maxX, minY, maxY;
    double halfX, halfY;   // padded half-widths of the search box
    double offsetLimit;    // largest node-to-point offset that is safe
    double cellWidth, cellHeight;
    int32_t columns, rows;
    std::vector<int32_t> cellStart;
    std::vector<int32_t> cellPoints;  // 0-based point positions
    std::vector<float> x, y;          // the coordinates, by point position
  };

  // The full list's farthest entry, while the list is unchanged.
  struct Farthest {
    bool known = false;
    int32_t position = 0;
    float largest = 0;
  };

  void buildIndex();
  void consider(int32_t p, float north, float west, NeighbourList& list, Farthest& farthest) const;
  void searchIndex(float north, float west, NeighbourList& list) const;

  const InputDeck& deck_;
  int32_t nv_;
  std::array<Variable, maxVariables> variables_{};
  bool indexed_ = false;
  Index index_;
  // Per-search scratch: candidate marks by point position, 64 to a word.
  mutable std::vector<uint64_t> marks_;
  mutable std::vector<int32_t> candidates_;
};

}  // namespace cokmap
