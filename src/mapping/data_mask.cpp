#include "mapping/data_mask.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace cokmap::mapping {
namespace {

// The data points in square buckets of side `distance`: every point within
// `distance` of a node lies in the node's bucket or one of its eight
// neighbours.
class Buckets {
 public:
  Buckets(const std::vector<MapPoint>& points, double side) : side_(side) {
    for (const MapPoint& point : points)
      cells_[key(cell(point.x), cell(point.y))].push_back(&point);
  }

  bool anyWithin(double x, double y, double distance) const {
    const int64_t cx = cell(x);
    const int64_t cy = cell(y);
    const double squared = distance * distance;
    for (int64_t dx = -1; dx <= 1; ++dx)
      for (int64_t dy = -1; dy <= 1; ++dy) {
        const auto found = cells_.find(key(cx + dx, cy + dy));
        if (found == cells_.end()) continue;
        for (const MapPoint* point : found->second) {
          const double ex = point->x - x;
          const double ey = point->y - y;
          if (ex * ex + ey * ey <= squared) return true;
        }
      }
    return false;
  }

 private:
  int64_t cell(double coordinate) const {
    return static_cast<int64_t>(std::floor(coordinate / side_));
  }
  // Bucket indices of any real map fit in 32 bits each.
  static uint64_t key(int64_t x, int64_t y) {
    return (static_cast<uint64_t>(x) << 32) ^ (static_cast<uint64_t>(y) & 0xffffffffu);
  }

  double side_;
  std::unordered_map<uint64_t, std::vector<const MapPoint*>> cells_;
};

}  // namespace

std::vector<uint8_t> nodesFartherThan(const DeckGrid& deck, double distance) {
  std::vector<uint8_t> far(static_cast<size_t>(deck.nodeCount()), 1);
  if (deck.points.empty()) return far;
  const Buckets buckets(deck.points, distance);
  for (int32_t row = 1; row <= deck.rowCount; ++row)
    for (int32_t column = 1; column <= deck.columnCount; ++column)
      if (buckets.anyWithin(deck.west[column - 1], deck.north[row - 1], distance))
        far[static_cast<size_t>(int64_t{row - 1} * deck.columnCount + column - 1)] = 0;
  return far;
}

}  // namespace cokmap::mapping
