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
//
// A search that also counts every eligible point (a survey of the grid)
// cannot stop at the list: it walks the box's cells in their own order and
// places in table order only the points that can still change the list,
// the table's first points deciding which: the same list and the same ties.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <span>

#include "model/cokriging_system.h"
#include "model/derived_model.h"

namespace cokmap {

inline constexpr int32_t maxNeighbours = 10;
// A node with fewer eligible points is skipped.
inline constexpr int32_t leastNeighbours = 3;
// The largest system a node can pose: NV weights per neighbour and NV
// multipliers, 5 x 11 = 55 equations, within the matrix's leading dimension.
static_assert(maxVariables * (maxNeighbours + 1) <= systemCapacity);

struct NeighbourList {
  int32_t count = 0;
  std::array<int32_t, maxNeighbours> pointIndex{};  // 1-based point numbers, entries 0..count-1
  std::array<float, maxNeighbours> rankDistance{};
};

class NeighbourIndex;

// Per-search scratch of one estimator (one thread): candidate marks by
// point position, 64 to a word, the candidate list, the distances under
// each variable, and the candidates of the last box searched. That box
// reaches further east than its node's, so the next nodes of the row find
// their candidates there. It is kept for the index last searched: a scratch
// serves one index at a time (an index built where another one was needs a
// new scratch).
struct NeighbourScratch {
  struct CandidateRun {
    const NeighbourIndex* index = nullptr;
    double left = 0, right = 0, bottom = 0, top = 0;
    std::vector<int32_t> positions;  // 0-based, in table order
    std::vector<float> x, y;         // their coordinates, a group more for padding
  };
  // An eligible point of a counting search: its position and its rank.
  struct Ranked {
    int32_t position;
    float rank;
  };
  std::vector<uint64_t> marks;
  std::vector<int32_t> candidates;
  std::vector<float> distance;
  CandidateRun run;
  std::vector<Ranked> ranked, chunk;
};

// The points of one deck, ready to be searched: immutable once built, so
// one index serves every thread.
class NeighbourIndex {
 public:
  // `model` must outlive the index. `useIndex` false keeps to the full scan,
  // `useFourLanes` false to distances two at a time where the processor
  // could work out four (both for comparisons).
  explicit NeighbourIndex(const DerivedModel& model, bool useIndex = true,
                          bool useFourLanes = true);

  // The distance of (dx, dy) under variable k's anisotropy: the squared
  // distance is rounded to single precision before the root is taken.
  float variableDistance(float dx, float dy, int32_t k) const;

  // Whether the node at (west, north) is searched through the bucket grid.
  bool usesIndexAt(float north, float west) const;

  const DerivedModel& model() const { return model_; }

 private:
  friend void selectNeighbours(const NeighbourIndex&, float, float, NeighbourList&,
                               NeighbourScratch&, std::span<const int32_t>);
  friend int32_t selectNeighboursAndCount(const NeighbourIndex&, float, float, NeighbourList&,
                                          NeighbourScratch&, bool*);
  struct Variable {
    double cosine;
    double sine;
    double ratio;
    float influence;
  };
  // Variables of the same direction and ratio have the same distances, bit
  // for bit: a point is within all their ellipses when it is within the
  // smallest. Each shape's distances are worked out once; the first shape
  // is variable 1's, whose distance ranks the points.
  struct Shape {
    int32_t variable;  // 1-based, the first variable of the shape
    float influence;   // the smallest influence of its variables
  };

  // The bucket grid: the points of cell c are cellPoints[cellStart[c] ..
  // cellStart[c + 1]), in table order.
  struct Buckets {
    double minX, maxX, minY, maxY;
    double halfX, halfY;  // padded half-widths of the search box
    double offsetLimit;   // largest node-to-point offset that is safe
    double cellWidth, cellHeight;
    int32_t columns, rows;
    std::vector<int32_t> cellStart;
    std::vector<int32_t> cellPoints;  // 0-based point positions, a group more for padding
    std::vector<float> x, y;          // the coordinates, by point position, a group more
    // The coordinates in the order of cellPoints, a group more for padding
    // (a point's own, so that its offsets cannot fault either).
    std::vector<float> cellX, cellY;

    // The points' coordinates and their extent from the model's table;
    // false for a point not at a finite place.
    bool takePoints(const DerivedModel& model);
    // Cells about square, about pointsPerCell of the `n` points to a cell,
    // each side kept to a count the area can hold.
    void layOutCells(int32_t n);
    // Each point into its cell, in table order within it.
    void fillCells(int32_t n);

    // The points of row r's cells c0 to c1: cellPoints[rowBegin, rowEnd).
    std::size_t rowBegin(int32_t r, int32_t c0) const {
      return std::size_t(cellStart[std::size_t(r) * columns + c0]);
    }
    std::size_t rowEnd(int32_t r, int32_t c1) const {
      return std::size_t(cellStart[std::size_t(r) * columns + c1 + 1]);
    }
    int32_t columnAt(double x) const {
      return std::min(columns - 1, static_cast<int32_t>((x - minX) / cellWidth));
    }
    int32_t rowAt(double y) const {
      return std::min(rows - 1, static_cast<int32_t>((y - minY) / cellHeight));
    }
  };

  // The full list's farthest entry, while the list is unchanged.
  struct Farthest {
    bool known = false;
    int32_t position = 0;
    float largest = 0;
  };

  // One search; `counting` also counts every eligible point, apart from
  // the program's own searches.
  template <bool counting>
  struct Search;

  void buildBuckets();
  // The distances of the points (x[c], y[c]), c < padded (a whole number
  // of groups), from the node under each shape, shape s's at s * padded of
  // `distance` (grown as needed); its data.
  const float* shapeDistances(float west, float north, const float* x, const float* y,
                              std::size_t padded, std::vector<float>& distance) const;

  const DerivedModel& model_;
  int32_t nv_;
  std::array<Variable, maxVariables> variables_{};
  std::array<Shape, maxVariables> shapes_{};
  int32_t shapeCount_ = 0;
  bool indexed_ = false;
  bool fourLanes_ = false;
  Buckets buckets_;
};

// The neighbours of the node at (west, north), into `list`. The points in
// `excluded` (sorted 1-based point numbers) are left out exactly as if they
// were not in the table: the others keep their order and their ties.
void selectNeighbours(const NeighbourIndex& index, float north, float west, NeighbourList& list,
                      NeighbourScratch& scratch, std::span<const int32_t> excluded = {});

// The same list, and the number of points eligible at the node however
// many there are (the list keeps maxNeighbours of them): one search serves
// a survey of the grid that wants both. Into `tied`, when given, whether
// the full list is decided by a tie: an eligible point left out lies at
// exactly the distance of the farthest one kept, so the table order chose.
int32_t selectNeighboursAndCount(const NeighbourIndex& index, float north, float west,
                                 NeighbourList& list, NeighbourScratch& scratch,
                                 bool* tied = nullptr);

}  // namespace cokmap
