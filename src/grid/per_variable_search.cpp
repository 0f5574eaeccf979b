#include "grid/per_variable_search.h"

#include <algorithm>
#include <cmath>

#include "core/real32.h"

namespace cokmap {

namespace {

// The deck's rule for one list of capacity `capacity`.
void place(std::vector<int32_t>& points, std::vector<float>& rank, int32_t capacity, int32_t p,
           float distance, int32_t& farthest) {
  if (static_cast<int32_t>(points.size()) < capacity) {
    points.push_back(p);
    rank.push_back(distance);
    return;
  }
  if (farthest < 0) {
    float largest = 0.0f;
    for (int32_t m = 0; m < capacity; ++m)
      if (rank[m] >= largest) {
        largest = rank[m];
        farthest = m;
      }
  }
  if (distance <= rank[farthest]) {
    points[farthest] = p;
    rank[farthest] = distance;
    farthest = -1;
  }
}

}  // namespace

void selectPerVariable(const NeighbourIndex& index, float north, float west, int32_t perVariable,
                       float maxDistance, std::span<const int32_t> excluded, VariableLists& lists) {
  const DerivedModel& model = index.model();
  const int32_t nv = model.variableCount();
  const int32_t n = model.pointCount();
  lists.variableCount = nv;
  for (int32_t k = 0; k < maxVariables; ++k) {
    lists.points[k].clear();
    lists.rank[k].clear();
  }
  std::array<int32_t, maxVariables> farthest;
  farthest.fill(-1);
  std::size_t skip = 0;
  for (int32_t p = 1; p <= n; ++p) {
    if (skip < excluded.size() && excluded[skip] <= p) {
      while (skip < excluded.size() && excluded[skip] < p) ++skip;
      if (skip < excluded.size() && excluded[skip] == p) continue;
    }
    const DataPoint& point = model.point(p);
    const float dx = f32(double(west) - double(point.x));
    const float dy = f32(double(north) - double(point.y));
    float rank = 0;
    bool eligible = true;
    for (int32_t k = 1; k <= nv && eligible; ++k) {
      const float distance = index.variableDistance(dx, dy, k);
      // Written as "not within" so that an unordered comparison rejects.
      if (!(distance <= model.variable(k).influence)) eligible = false;
      if (k == 1) rank = distance;
    }
    if (!eligible || !(rank <= maxDistance)) continue;
    for (int32_t k = 1; k <= nv; ++k) {
      if (model.isMissing(p, k)) continue;
      place(lists.points[k - 1], lists.rank[k - 1], perVariable, p, rank, farthest[k - 1]);
    }
  }
}

}  // namespace cokmap
