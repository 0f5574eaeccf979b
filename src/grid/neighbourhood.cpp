#include "grid/neighbourhood.h"

#include <cmath>

#include "textio/real32.h"

namespace cokmap {

NeighbourSearch::NeighbourSearch(const InputDeck& deck) : deck_(deck) {
  for (int32_t k = 1; k <= deck.variableCount(); ++k)
    directions_[k - 1] = Direction::of(deck.variogram(k).angle);
}

float NeighbourSearch::variableDistance(float dx, float dy, int32_t k) const {
  const Direction& d = directions_[k - 1];
  const double along = double(dx) * d.cosine + double(dy) * d.sine;
  const double across = double(deck_.variogram(k).ratio) * (double(dy) * d.cosine - double(dx) * d.sine);
  // Squared distance stored in single precision, then the root.
  const float squared = f32(along * along + across * across);
  return f32(std::sqrt(double(squared)));
}

void NeighbourSearch::selectNeighbours(float north, float west, NeighbourList& list) const {
  const int32_t nv = deck_.variableCount();
  list.count = 0;
  for (int32_t p = 1; p <= deck_.pointCount(); ++p) {
    const DataPoint& point = deck_.point(p);
    const float dx = f32(double(west) - double(point.x));
    const float dy = f32(double(north) - double(point.y));
    float rank = 0;
    bool eligible = true;
    for (int32_t k = 1; k <= nv; ++k) {
      const float distance = variableDistance(dx, dy, k);
      // Written as "not within" so that an unordered comparison rejects.
      if (!(distance <= deck_.variogram(k).influence)) {
        eligible = false;
        break;
      }
      if (k == 1) rank = distance;
    }
    if (!eligible) continue;

    if (list.count < maxNeighbours) {
      list.pointIndex[list.count] = p;
      list.rankDistance[list.count] = rank;
      ++list.count;
      continue;
    }
    float largest = 0.0f;
    int32_t farthest = 0;
    for (int32_t m = 0; m < list.count; ++m) {
      if (list.rankDistance[m] >= largest) {
        largest = list.rankDistance[m];
        farthest = m;
      }
    }
    if (rank <= largest) {
      list.pointIndex[farthest] = p;
      list.rankDistance[farthest] = rank;
    }
  }
}

}  // namespace cokmap
