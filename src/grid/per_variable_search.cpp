/*
 * Picks, for each variable, the nearest eligible sampled points of a target, either by scanning
 * every point or by walking over grid cells. Both paths test candidates with isExcluded and rankOf
 * and order them by rank, then point number, which is why they agree. The VariableBuckets
 * constructor bins the points once; select then visits rings of cells, keeps the best candidates
 * in a heap, and hands over to selectPerVariable when the grids or the target cannot be used. The
 * grids hold point numbers only and coordinates are read through the index, so the index must
 * outlive the object and its points must not move.
 */
#include "grid/per_variable_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/real32.h"

namespace cokmap {

namespace {

// About this many points to a cell.
constexpr double pointsPerCell = 2;
// Coordinates within this bound keep every offset and every distance far
// inside the single-precision range, where a distance rounds by no more
// than a relative few 1E-7.
constexpr double safeCoordinate = 1e15;
// The bound on the ranking distance is shrunk by this much for those
// roundings.
constexpr double boundMargin = 1e-5;

// The binary search needs ascending numbers; in an unsorted span it could miss an excluded point.
bool isExcluded(std::span<const int32_t> excluded, int32_t p) {
  return !excluded.empty() && std::binary_search(excluded.begin(), excluded.end(), p);
}

// The eligibility test and ranking distance of point p, false when not
// eligible: within every variable's influence, and ranked no farther than
// the largest distance. Written as "not within" so that an unordered
// comparison rejects.
bool rankOf(const NeighbourIndex& index, int32_t p, float north, float west, float maxDistance,
            float& rank) {
  const DerivedModel& model = index.model();
  const DataPoint& point = model.point(p);
  const float dx = f32(double(west) - double(point.x));
  const float dy = f32(double(north) - double(point.y));
  // Variable 1 comes first and its distance becomes the rank, so a point rejected by a later
  // variable leaves rank already set; callers may read it only after a true return.
  for (int32_t k = 1; k <= model.variableCount(); ++k) {
    const float distance = index.variableDistance(dx, dy, k);
    if (!(distance <= model.variable(k).influence)) return false;
    if (k == 1) rank = distance;
  }
  return rank <= maxDistance;
}

}  // namespace

void selectPerVariable(const NeighbourIndex& index, float north, float west, int32_t perVariable,
                       float maxDistance, std::span<const int32_t> excluded, VariableLists& lists,
                       int32_t missingPoint, int32_t missingVariable) {
  const DerivedModel& model = index.model();
  const int32_t nv = model.variableCount();
  lists.variableCount = nv;
  std::array<std::vector<std::pair<float, int32_t>>, maxVariables> ranked;
  // Eligibility does not depend on which variable is being listed, so each point is ranked once
  // and that rank goes to every variable sampled there.
  for (int32_t p = 1; p <= model.pointCount(); ++p) {
    float rank = 0;
    if (isExcluded(excluded, p) || !rankOf(index, p, north, west, maxDistance, rank)) continue;
    for (int32_t k = 1; k <= nv; ++k)
      if (!model.isMissing(p, k) && !(p == missingPoint && k == missingVariable))
        ranked[k - 1].push_back({rank, p});
  }
  // Runs to maxVariables, past nv, so that lists left by an earlier call with more variables are
  // emptied too.
  for (int32_t k = 0; k < maxVariables; ++k) {
    auto& r = ranked[k];
    const auto keep = std::min<std::size_t>(r.size(), std::size_t(std::max(perVariable, 0)));
    // Pairs compare by rank, then by point number. With perVariable 2, the entries (2.0, 7), (1.5,
    // 9) and (2.0, 3) keep point 9, then point 3.
    std::partial_sort(r.begin(), r.begin() + std::ptrdiff_t(keep), r.end());
    lists.points[k].clear();
    lists.rank[k].clear();
    for (std::size_t i = 0; i < keep; ++i) {
      lists.points[k].push_back(r[i].second);
      lists.rank[k].push_back(r[i].first);
    }
  }
}

VariableBuckets::VariableBuckets(const NeighbourIndex& index)
    : index_(index), nv_(index.model().variableCount()) {
  const DerivedModel& model = index.model();
  const VariableGeometry& first = model.variable(1);
  // An early return leaves searchable_ false, which sends every select to the full scan.
  if (!(first.ratio > 0.0f) || !std::isfinite(first.ratio) ||
      !std::isfinite(first.direction.cosine) || !std::isfinite(first.direction.sine))
    return;
  // along^2 + (ratio across)^2 >= min(1, ratio)^2 (along^2 + across^2).
  rankPerLength_ = std::min(1.0, double(first.ratio)) * (1 - boundMargin);
  for (int32_t p = 1; p <= model.pointCount(); ++p) {
    const DataPoint& point = model.point(p);
    // Negated so that a NaN coordinate fails too. One such point turns the grids off for all
    // variables.
    if (!(std::fabs(double(point.x)) <= safeCoordinate) ||
        !(std::fabs(double(point.y)) <= safeCoordinate))
      return;
  }
  for (int32_t k = 1; k <= nv_; ++k) {
    Grid& grid = grids_[k - 1];
    std::vector<int32_t> sampled;
    double maxX = -std::numeric_limits<double>::infinity(), maxY = maxX;
    grid.minX = grid.minY = std::numeric_limits<double>::infinity();
    for (int32_t p = 1; p <= model.pointCount(); ++p) {
      if (model.isMissing(p, k)) continue;
      sampled.push_back(p);
      const DataPoint& point = model.point(p);
      grid.minX = std::min(grid.minX, double(point.x));
      grid.minY = std::min(grid.minY, double(point.y));
      maxX = std::max(maxX, double(point.x));
      maxY = std::max(maxY, double(point.y));
    }
    // Zero columns mark a variable without samples; select then leaves its list empty.
    if (sampled.empty()) {
      grid.columns = grid.rows = 0;
      continue;
    }
    const double width = std::max(maxX - grid.minX, 0.0), height = std::max(maxY - grid.minY, 0.0);
    const double cells = std::max(1.0, double(sampled.size()) / pointsPerCell);
    // Cells start out square. 200 samples over 100 by 50 ask for 100 cells, so the side is about
    // 7.07, giving 15 columns and 8 rows, and the cells are then stretched to 6.67 by 6.25 to fit
    // the extent exactly.
    double side = std::sqrt(std::max(width * height, 0.0) / cells);
    // Points on one line along an axis have no area, so the longer extent is divided instead;
    // coincident points get a side of 1 and a single cell.
    if (!(side > 0)) side = std::max(std::max(width, height) / cells, 1.0);
    grid.columns = int32_t(std::clamp(std::floor(width / side) + 1, 1.0, 4096.0));
    grid.rows = int32_t(std::clamp(std::floor(height / side) + 1, 1.0, 4096.0));
    grid.cellWidth = std::max(width / grid.columns, std::numeric_limits<double>::min());
    grid.cellHeight = std::max(height / grid.rows, std::numeric_limits<double>::min());
    // With no extent every point falls in column 0 whatever the width. A width of 1 keeps the
    // smaller cell side, and with it the ring bound in select, from shrinking to almost nothing.
    if (width == 0) grid.cellWidth = 1;
    if (height == 0) grid.cellHeight = 1;
    auto cellOf = [&grid](const DataPoint& point) {
      // A point at the largest x divides out to the column count itself, one past the end, so it
      // is pulled back into the last column; rows do the same.
      const int32_t c =
          std::min(grid.columns - 1, int32_t((double(point.x) - grid.minX) / grid.cellWidth));
      const int32_t r =
          std::min(grid.rows - 1, int32_t((double(point.y) - grid.minY) / grid.cellHeight));
      return std::size_t(r) * std::size_t(grid.columns) + std::size_t(c);
    };
    grid.cellStart.assign(std::size_t(grid.columns) * std::size_t(grid.rows) + 1, 0);
    // A counting sort: counts are stored one place ahead, so the running sum turns them into
    // starts. Cells of 2, 0 and 3 points give 0, 2, 2, 5.
    for (const int32_t p : sampled) ++grid.cellStart[cellOf(model.point(p)) + 1];
    for (std::size_t c = 1; c < grid.cellStart.size(); ++c)
      grid.cellStart[c] += grid.cellStart[c - 1];
    grid.points.assign(sampled.size(), 0);
    std::vector<int32_t> fill(grid.cellStart.begin(), grid.cellStart.end() - 1);
    for (const int32_t p : sampled) grid.points[std::size_t(fill[cellOf(model.point(p))]++)] = p;
  }
  // Set only once every grid is complete, since select trusts the grids as soon as it is true.
  searchable_ = true;
}

void VariableBuckets::select(float north, float west, int32_t perVariable, float maxDistance,
                             std::span<const int32_t> excluded, VariableLists& lists,
                             int32_t missingPoint, int32_t missingVariable) {
  if (!searchable_ || !(std::fabs(double(north)) <= safeCoordinate) ||
      !(std::fabs(double(west)) <= safeCoordinate))
    return selectPerVariable(index_, north, west, perVariable, maxDistance, excluded, lists,
                             missingPoint, missingVariable);
  const DerivedModel& model = index_.model();
  lists.variableCount = nv_;
  // No point ranks beyond variable 1's influence or the largest distance.
  const double reach = std::min(double(model.variable(1).influence), double(maxDistance));
  const auto wanted = std::size_t(std::max(perVariable, 0));
  for (int32_t k = 1; k <= maxVariables; ++k) {
    lists.points[k - 1].clear();
    lists.rank[k - 1].clear();
    if (k > nv_ || wanted == 0) continue;
    const Grid& grid = grids_[k - 1];
    if (grid.columns == 0 || !(reach >= 0)) continue;
    // The target's cell, which may lie outside the grid.
    const double fx = std::floor((double(west) - grid.minX) / grid.cellWidth);
    const double fy = std::floor((double(north) - grid.minY) / grid.cellHeight);
    const double span = double(std::max(grid.columns, grid.rows));
    // Clamped before the cast, as a distant target could overflow the integer and would need
    // endless empty rings. The clamped cell stays on the target's side of the grid and no farther
    // away, so the ring bound still holds.
    const auto cx = int64_t(std::clamp(fx, -span - 1, span + 1));
    const auto cy = int64_t(std::clamp(fy, -span - 1, span + 1));
    // Every cell of ring r is at least this far from the target in plain
    // distance: r - 1 whole cells of the smaller side, and more when the
    // target lies outside the grid.
    const double cell = std::min(grid.cellWidth, grid.cellHeight);
    kept_.clear();
    // Infinite until the heap is full, so the walk cannot stop on this test while places remain.
    auto farthest = [this, wanted] {
      return kept_.size() < wanted ? std::numeric_limits<double>::infinity()
                                   : double(kept_.front().rank);
    };
    // Enough rings to cover the grid from any clamped cell: with 15 columns, 8 rows and the target
    // in cell (3, 2), the last ring is 15 + 2 + 12 = 29.
    const int64_t lastRing =
        int64_t(span) + 2 +
        std::max<int64_t>({std::llabs(cx), std::llabs(cy), std::llabs(cx - grid.columns),
                           std::llabs(cy - grid.rows)});
    for (int64_t r = 0; r <= lastRing; ++r) {
      const double bound = double(std::max<int64_t>(r - 1, 0)) * cell * rankPerLength_;
      // Strictly greater, because a ring whose bound equals the worst kept rank may still hold a
      // point of that rank with a smaller number. The bound never falls as r grows, so later rings
      // can be dropped as well.
      if (bound > reach || bound > farthest()) break;
      for (int64_t y = cy - r; y <= cy + r; ++y) {
        if (y < 0 || y >= grid.rows) continue;
        const bool edge = y == cy - r || y == cy + r;
        // Only the ring's outline is visited: its first and last rows in full, the rows between at
        // their two ends. Ring 2 has 5 + 5 + 3 times 2 = 16 cells.
        const int64_t step = edge ? 1 : 2 * r;
        for (int64_t x = cx - r; x <= cx + r; x += std::max<int64_t>(step, 1)) {
          if (x < 0 || x >= grid.columns) continue;
          const std::size_t c = std::size_t(y) * std::size_t(grid.columns) + std::size_t(x);
          for (int32_t i = grid.cellStart[c]; i < grid.cellStart[c + 1]; ++i) {
            const int32_t p = grid.points[std::size_t(i)];
            if (isExcluded(excluded, p) || (p == missingPoint && k == missingVariable)) continue;
            float rank = 0;
            if (!rankOf(index_, p, north, west, maxDistance, rank)) continue;
            const Candidate candidate{rank, p};
            // A max-heap of the best `wanted`, its worst on top.
            if (kept_.size() < wanted) {
              kept_.push_back(candidate);
              std::push_heap(kept_.begin(), kept_.end());
            } else if (candidate < kept_.front()) {
              // pop_heap moves the worst candidate to the back, where the new one overwrites it
              // before being sifted in.
              std::pop_heap(kept_.begin(), kept_.end());
              kept_.back() = candidate;
              std::push_heap(kept_.begin(), kept_.end());
            }
          }
        }
      }
    }
    std::sort(kept_.begin(), kept_.end());
    for (const Candidate& c : kept_) {
      lists.points[k - 1].push_back(c.point);
      lists.rank[k - 1].push_back(c.rank);
    }
  }
}

}  // namespace cokmap
