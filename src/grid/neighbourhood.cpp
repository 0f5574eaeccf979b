#include "grid/neighbourhood.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/avx2_target.h"
#include "core/real32.h"

namespace cokmap {

namespace {

// Below this many points the full scan is as quick as any index.
constexpr int32_t leastIndexedPoints = 32;
// About this many points to a bucket.
constexpr int32_t pointsPerCell = 2;
// Up to this many candidates are put in table order by sorting them; more
// are marked in a bit set over all points and read back in order.
constexpr std::size_t sortedCandidateLimit = 64;
// The candidates of a node serve the nodes east of it on its row up to this
// share of the box's half-width further east.
constexpr double runReach = 0.5;

// A computed distance that passes the influence test may exceed the exact
// ellipse distance by a few single-precision roundings, and a squared
// distance that underflows to zero hides up to about 4E-23; the search box
// is widened well beyond both.
constexpr double relativePad = 1e-4;
constexpr double absolutePad = 1e-22;
// Outside this band of ratios the rounding of the across component is no
// longer bounded by the relative pad: such a variable's ellipse bounds
// nothing.
constexpr double leastBoundedRatio = 1e-6;
constexpr double largestBoundedRatio = 1e6;
// An offset of at most this (times the largest ratio, when above 1) keeps
// every squared distance below 1E37, far inside the single-precision range.
constexpr double safeOffset = 1e18;

constexpr double infinity = std::numeric_limits<double>::infinity();

// The candidates of a run are taken a group of this many at a time: the
// distances are worked out for whole groups (the last padded with the node
// itself, a zero offset) and the eligibility test gives a group's mask.
constexpr std::size_t groupLanes = 4;

// The first chunk of a counting search's eligible points put in table
// order; each next chunk is twice as large, so that however the points are
// numbered the chunks cost at most a sort of them all.
constexpr std::size_t firstChunk = 64;

// Half-widths, along X and along Y, of the box around the ellipse of
// semi-axes a (along the direction) and b (across it).
double halfWidth(double a, double b, double along, double across) {
  const double first = along == 0 ? 0 : a * a * along * along;
  const double second = across == 0 ? 0 : b * b * across * across;
  return std::sqrt(first + second);
}

// Masks the traps and keeps the flags while the index is built: nothing
// the sequential walk does not do may raise a fault or leave a flag.
class QuietFloatingPoint {
 public:
  QuietFloatingPoint() { std::feholdexcept(&saved_); }
  ~QuietFloatingPoint() { std::fesetenv(&saved_); }
  QuietFloatingPoint(const QuietFloatingPoint&) = delete;
  QuietFloatingPoint& operator=(const QuietFloatingPoint&) = delete;

 private:
  std::fenv_t saved_;
};

}  // namespace

NeighbourIndex::NeighbourIndex(const DerivedModel& model, bool useIndex, bool useFourLanes)
    : model_(model), nv_(model.variableCount()) {
#if defined(__x86_64__)
  fourLanes_ = useFourLanes && __builtin_cpu_supports("avx2");
#else
  (void)useFourLanes;
#endif
  for (int32_t k = 1; k <= nv_ && k <= maxVariables; ++k) {
    const VariableGeometry& v = model.variable(k);
    variables_[k - 1] = {v.direction.cosine, v.direction.sine, double(v.ratio), v.influence};
  }
  const auto sameShape = [](const Variable& a, const Variable& b) {
    return std::bit_cast<uint64_t>(a.cosine) == std::bit_cast<uint64_t>(b.cosine) &&
           std::bit_cast<uint64_t>(a.sine) == std::bit_cast<uint64_t>(b.sine) &&
           std::bit_cast<uint64_t>(a.ratio) == std::bit_cast<uint64_t>(b.ratio);
  };
  for (int32_t k = 1; k <= nv_ && k <= maxVariables; ++k) {
    const Variable& v = variables_[k - 1];
    int32_t s = 0;
    while (s < shapeCount_ && !sameShape(variables_[shapes_[s].variable - 1], v)) ++s;
    if (s == shapeCount_)
      shapes_[shapeCount_++] = {k, v.influence};
    else if (std::isnan(v.influence) || v.influence < shapes_[s].influence)
      shapes_[s].influence = v.influence;  // a NaN, once there, stays: it rejects every point
  }
  if (useIndex && nv_ >= 1 && nv_ <= maxVariables && model.pointCount() >= leastIndexedPoints) {
    QuietFloatingPoint quiet;
    buildBuckets();
  }
}

bool NeighbourIndex::Buckets::takePoints(const DerivedModel& model) {
  const int32_t n = model.pointCount();
  x.resize(std::size_t(n) + groupLanes);
  y.resize(std::size_t(n) + groupLanes);
  minX = minY = infinity;
  maxX = maxY = -infinity;
  for (int32_t p = 0; p < n; ++p) {
    const DataPoint& point = model.point(p + 1);
    if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
    x[p] = point.x;
    y[p] = point.y;
    minX = std::min(minX, double(point.x));
    maxX = std::max(maxX, double(point.x));
    minY = std::min(minY, double(point.y));
    maxY = std::max(maxY, double(point.y));
  }
  // A group more, at a point's own place: its offsets cannot fault either.
  std::fill(x.begin() + n, x.end(), x[0]);
  std::fill(y.begin() + n, y.end(), y[0]);
  return true;
}

void NeighbourIndex::Buckets::layOutCells(int32_t n) {
  const double width = maxX - minX;
  const double height = maxY - minY;
  const double cells = std::max(1.0, double(n) / pointsPerCell);
  double across = 1;
  double down = 1;
  if (width > 0 && height > 0) {
    across = std::sqrt(cells * width / height);
    down = cells / std::max(across, 1.0);
  } else if (width > 0) {
    across = cells;
  } else if (height > 0) {
    down = cells;
  }
  columns = static_cast<int32_t>(std::clamp(std::ceil(across), 1.0, cells));
  rows = static_cast<int32_t>(std::clamp(std::ceil(down), 1.0, cells));
  cellWidth = width > 0 ? width / columns : 1;
  cellHeight = height > 0 ? height / rows : 1;
}

void NeighbourIndex::Buckets::fillCells(int32_t n) {
  auto cellOf = [this](int32_t p) {
    const int32_t cx = std::min(columns - 1, static_cast<int32_t>((x[p] - minX) / cellWidth));
    const int32_t cy = std::min(rows - 1, static_cast<int32_t>((y[p] - minY) / cellHeight));
    return cy * columns + cx;
  };
  const std::size_t cellCount = std::size_t(columns) * std::size_t(rows);
  cellStart.assign(cellCount + 1, 0);
  for (int32_t p = 0; p < n; ++p) ++cellStart[cellOf(p) + 1];
  for (std::size_t c = 0; c < cellCount; ++c) cellStart[c + 1] += cellStart[c];
  cellPoints.resize(std::size_t(n) + groupLanes, 0);
  std::vector<int32_t> fill(cellStart.begin(), cellStart.end() - 1);
  for (int32_t p = 0; p < n; ++p) cellPoints[fill[cellOf(p)]++] = p;  // table order in each cell
  cellX.resize(std::size_t(n) + groupLanes, x[0]);
  cellY.resize(std::size_t(n) + groupLanes, y[0]);
  for (int32_t i = 0; i < n; ++i) {
    cellX[i] = x[cellPoints[i]];
    cellY[i] = y[cellPoints[i]];
  }
}

void NeighbourIndex::buildBuckets() {
  Buckets& ix = buckets_;
  double halfX = infinity;
  double halfY = infinity;
  double largestRatio = 1;
  for (int32_t k = 0; k < nv_; ++k) {
    const Variable& v = variables_[k];
    if (std::isnan(v.influence) || !std::isfinite(v.ratio) || !std::isfinite(v.cosine) ||
        !std::isfinite(v.sine))
      return;
    const double ratio = std::fabs(v.ratio);
    largestRatio = std::max(largestRatio, ratio);
    if (ratio < leastBoundedRatio || ratio > largestBoundedRatio || std::isinf(v.influence))
      continue;
    const double a = std::max(double(v.influence), 0.0) * (1 + relativePad) + absolutePad;
    const double b = a / ratio;
    halfX = std::min(halfX, halfWidth(a, b, v.cosine, v.sine) * (1 + relativePad) + absolutePad);
    halfY = std::min(halfY, halfWidth(a, b, v.sine, v.cosine) * (1 + relativePad) + absolutePad);
  }
  if (std::isinf(halfX) && std::isinf(halfY)) return;

  if (!ix.takePoints(model_)) return;
  ix.offsetLimit = safeOffset / largestRatio;
  const double width = ix.maxX - ix.minX;
  const double height = ix.maxY - ix.minY;
  if (!(width <= ix.offsetLimit && height <= ix.offsetLimit)) return;
  ix.halfX = halfX;
  ix.halfY = halfY;

  ix.layOutCells(model_.pointCount());
  ix.fillCells(model_.pointCount());
  indexed_ = true;
}

float NeighbourIndex::variableDistance(float dx, float dy, int32_t k) const {
  const Variable& v = variables_[k - 1];
  const double along = double(dx) * v.cosine + double(dy) * v.sine;
  const double across = v.ratio * (double(dy) * v.cosine - double(dx) * v.sine);
  // Squared distance stored in single precision, then the root.
  const float squared = f32(along * along + across * across);
  return f32(std::sqrt(double(squared)));
}

bool NeighbourIndex::usesIndexAt(float north, float west) const {
  if (!indexed_ || !std::isfinite(north) || !std::isfinite(west)) return false;
  const Buckets& ix = buckets_;
  const double x = west;
  const double y = north;
  return std::max(std::fabs(x - ix.minX), std::fabs(x - ix.maxX)) <= ix.offsetLimit &&
         std::max(std::fabs(y - ix.minY), std::fabs(y - ix.maxY)) <= ix.offsetLimit;
}

// One search: the node, the list it fills and the thread's scratch.
template <bool counting>
struct NeighbourIndex::Search {
  const NeighbourIndex& index;
  NeighbourScratch& scratch;
  std::span<const int32_t> excluded;
  float north;
  float west;
  NeighbourList& list;
  Farthest farthest;
  int32_t eligibleCount = 0;  // counted only when `counting`
  // The nearest of the entries the full list let go, only when `counting`.
  // Every eligible point left out is at least as far as the final list's
  // farthest entry, and only one let go can be exactly as far: a point
  // never placed was farther than the farthest entry of its time, which
  // never grows.
  float nearestLetGo = std::numeric_limits<float>::infinity();

  bool isExcluded(int32_t p) const {
    return !excluded.empty() && std::binary_search(excluded.begin(), excluded.end(), p);
  }

  void consider(int32_t p) {
    if (isExcluded(p)) return;
    const DataPoint& point = index.model_.point(p);
    const float dx = f32(double(west) - double(point.x));
    const float dy = f32(double(north) - double(point.y));
    float rank = 0;
    for (int32_t k = 1; k <= index.nv_; ++k) {
      const float distance = index.variableDistance(dx, dy, k);
      // Written as "not within" so that an unordered comparison rejects.
      if (!(distance <= index.variables_[k - 1].influence)) return;
      if (k == 1) rank = distance;
    }
    if constexpr (counting) ++eligibleCount;
    place(p, rank);
  }

  // The full list's farthest entry: the last of its largest distances.
  void findFarthest() {
    farthest.largest = 0.0f;
    for (int32_t m = 0; m < list.count; ++m) {
      if (list.rankDistance[m] >= farthest.largest) {
        farthest.largest = list.rankDistance[m];
        farthest.position = m;
      }
    }
    farthest.known = true;
  }

  // Point p is eligible with ranking distance `rank`.
  void place(int32_t p, float rank) {
    if (list.count < maxNeighbours) {
      list.pointIndex[list.count] = p;
      list.rankDistance[list.count] = rank;
      ++list.count;
      return;
    }
    // The farthest entry depends on the list alone: it is looked for again
    // only after the list has changed.
    if (!farthest.known) findFarthest();
    if (rank <= farthest.largest) {
      if constexpr (counting) nearestLetGo = std::min(nearestLetGo, farthest.largest);
      list.pointIndex[farthest.position] = p;
      list.rankDistance[farthest.position] = rank;
      farthest.known = false;
    }
  }

  void scanAll() {
    const int32_t n = index.model_.pointCount();
    for (int32_t p = 1; p <= n; ++p) consider(p);
  }

  // consider() for the points of `run`, in its (table) order, with every
  // distance worked out first, two at a time: only where the index is used,
  // whose offsets cannot fault, so that working out the distances the
  // one-by-one test would have skipped changes nothing.
  void considerRun(NeighbourScratch::CandidateRun& run);
  // The points of the box [left, right] x [bottom, top] (within the
  // extent), in table order, into `run`.
  void collectRun(NeighbourScratch::CandidateRun& run, double left, double right, double bottom,
                  double top);

  // The points of group `first` (of `count`, distances at `padded` a
  // shape) within every shape's influence, a bit each.
  unsigned eligibleIn(const float* distance, std::size_t padded, std::size_t first,
                      std::size_t count) const;

  // The counting search in the box: the points of its cells, in the cells'
  // order, their distances worked out a group at a time, the eligible ones
  // counted and then placed in table order.
  void surveyCells(double left, double right, double bottom, double top);
  // The cells c0 to c1 of the rows r0 to r1.
  struct CellSpan {
    int32_t c0, c1, r0, r1;
  };
  // The eligible points of the table's first `cut` placed in table order;
  // how many.
  int32_t placeBelowCut(int32_t cut);
  // The points of the span's cells from `cut` on: each eligible one added
  // to `counted`, and those ranked within `bound` kept at the front of
  // scratch.ranked; how many are kept.
  std::size_t keepFromCut(const CellSpan& span, int32_t cut, float bound, int32_t& counted);
  // The eligible points of scratch.chunk (every one below `cut`) and the
  // first `count` of scratch.ranked (the others) placed as consider() would
  // in table order, without ordering them all: a chunk of the lowest
  // positions at a time, the rest thinned out by the list's farthest entry
  // once it is full (a point farther than it is never placed).
  void placeInTableOrder(std::size_t count, int64_t cut);

  // Whether the full list is decided by a tie (only when `counting`).
  bool tiedAtLastPlace() {
    if (list.count < maxNeighbours) return false;
    if (!farthest.known) findFarthest();
    return nearestLetGo == farthest.largest;
  }

  void searchBuckets();
};

#if defined(__x86_64__)
namespace {

// The distances of the points (x[c], y[c]) from the node under one
// variable, two at a time, into `distance` (`count` is a whole number of
// groups): the expression of variableDistance, lane by lane, with the same
// roundings.
void distancesFrom(float west, float north, const float* x, const float* y, std::size_t count,
                   double cosine, double sine, double ratio, float* distance) {
  const __m128d w = _mm_set1_pd(west), nn = _mm_set1_pd(north);
  const __m128d c = _mm_set1_pd(cosine), s = _mm_set1_pd(sine), r = _mm_set1_pd(ratio);
  auto single = [](__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); };
  // Two floats as one double's bytes: the pair need not lie on a double's
  // alignment (a cell's points start anywhere).
  auto pair = [](const float* at) {
    double bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return _mm_castpd_ps(_mm_set_sd(bytes));
  };
  for (std::size_t i = 0; i < count; i += 2) {
    const __m128d px = _mm_cvtps_pd(pair(x + i));
    const __m128d py = _mm_cvtps_pd(pair(y + i));
    const __m128d dx = single(_mm_sub_pd(w, px));
    const __m128d dy = single(_mm_sub_pd(nn, py));
    const __m128d along = _mm_add_pd(_mm_mul_pd(dx, c), _mm_mul_pd(dy, s));
    const __m128d across = _mm_mul_pd(r, _mm_sub_pd(_mm_mul_pd(dy, c), _mm_mul_pd(dx, s)));
    const __m128d squared =
        single(_mm_add_pd(_mm_mul_pd(along, along), _mm_mul_pd(across, across)));
    _mm_store_sd(reinterpret_cast<double*>(distance + i),
                 _mm_castps_pd(_mm_cvtpd_ps(_mm_sqrt_pd(squared))));
  }
}

// The bits of the group at `distance` whose distance is at most `bound`
// (an unordered comparison fails, as "not within" rejects it).
inline unsigned notAbove(const float* distance, float bound) {
  return unsigned(_mm_movemask_ps(_mm_cmple_ps(_mm_loadu_ps(distance), _mm_set1_ps(bound))));
}

}  // namespace

// The same distances four at a time, only called where the processor has
// AVX2.
COKMAP_AVX2_BEGIN
namespace {

void distancesFromInFours(float west, float north, const float* x, const float* y,
                          std::size_t count, double cosine, double sine, double ratio,
                          float* distance) {
  const __m256d w = _mm256_set1_pd(west), nn = _mm256_set1_pd(north);
  const __m256d c = _mm256_set1_pd(cosine), s = _mm256_set1_pd(sine), r = _mm256_set1_pd(ratio);
  for (std::size_t i = 0; i < count; i += 4) {
    const __m256d px = _mm256_cvtps_pd(_mm_loadu_ps(x + i));
    const __m256d py = _mm256_cvtps_pd(_mm_loadu_ps(y + i));
    const __m256d dx = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(w, px)));
    const __m256d dy = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(nn, py)));
    const __m256d along = _mm256_add_pd(_mm256_mul_pd(dx, c), _mm256_mul_pd(dy, s));
    const __m256d across =
        _mm256_mul_pd(r, _mm256_sub_pd(_mm256_mul_pd(dy, c), _mm256_mul_pd(dx, s)));
    const __m256d squared = _mm256_cvtps_pd(
        _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(along, along), _mm256_mul_pd(across, across))));
    _mm_storeu_ps(distance + i, _mm256_cvtpd_ps(_mm256_sqrt_pd(squared)));
  }
}

}  // namespace
COKMAP_AVX2_END
#endif  // __x86_64__

namespace {

// The bits of the group at `group` whose distance is at most `bound`.
inline unsigned notAboveInGroup(const float* group, float bound) {
#if defined(__x86_64__)
  return notAbove(group, bound);
#else
  unsigned bits = 0;
  for (std::size_t lane = 0; lane < groupLanes; ++lane)
    if (group[lane] <= bound) bits |= 1u << lane;
  return bits;
#endif
}

}  // namespace

const float* NeighbourIndex::shapeDistances(float west, float north, const float* x, const float* y,
                                            std::size_t padded,
                                            std::vector<float>& distance) const {
  if (distance.size() < padded * std::size_t(shapeCount_))
    distance.resize(padded * std::size_t(shapeCount_));
  for (int32_t s = 0; s < shapeCount_; ++s) {
    float* const out = distance.data() + std::size_t(s) * padded;
    const int32_t k = shapes_[s].variable;
#if defined(__x86_64__)
    const Variable& v = variables_[k - 1];
    if (fourLanes_)
      distancesFromInFours(west, north, x, y, padded, v.cosine, v.sine, v.ratio, out);
    else
      distancesFrom(west, north, x, y, padded, v.cosine, v.sine, v.ratio, out);
#else
    for (std::size_t c = 0; c < padded; ++c)
      out[c] =
          variableDistance(f32(double(west) - double(x[c])), f32(double(north) - double(y[c])), k);
#endif
  }
  return distance.data();
}

template <bool counting>
unsigned NeighbourIndex::Search<counting>::eligibleIn(const float* distance, std::size_t padded,
                                                      std::size_t first, std::size_t count) const {
  unsigned eligible = (1u << std::min(groupLanes, count - first)) - 1;
  for (int32_t s = 0; s < index.shapeCount_ && eligible != 0; ++s)
    eligible &=
        notAboveInGroup(distance + std::size_t(s) * padded + first, index.shapes_[s].influence);
  return eligible;
}

template <bool counting>
void NeighbourIndex::Search<counting>::considerRun(NeighbourScratch::CandidateRun& run) {
  const std::size_t count = run.positions.size();
  const std::size_t padded = (count + groupLanes - 1) / groupLanes * groupLanes;
  for (std::size_t c = count; c < padded; ++c) {  // the node itself: a zero offset
    run.x[c] = west;
    run.y[c] = north;
  }
  const float* const distance =
      index.shapeDistances(west, north, run.x.data(), run.y.data(), padded, scratch.distance);
  // The eligible candidates of each group, in table order.
  for (std::size_t first = 0; first < count; first += groupLanes) {
    unsigned eligible = eligibleIn(distance, padded, first, count);
    // Once the list is full, a candidate farther than its farthest entry
    // changes nothing (placing one only brings that entry nearer), so the
    // group's ranks are first held against it.
    if (eligible != 0 && list.count == maxNeighbours) {
      if (!farthest.known) findFarthest();
      eligible &= notAboveInGroup(distance + first, farthest.largest);
    }
    for (; eligible != 0; eligible &= eligible - 1) {
      const std::size_t c = first + std::size_t(std::countr_zero(eligible));
      const int32_t p = run.positions[c] + 1;
      if (!isExcluded(p)) place(p, distance[c]);
    }
  }
}

template <bool counting>
void NeighbourIndex::Search<counting>::surveyCells(double left, double right, double bottom,
                                                   double top) {
  const Buckets& ix = index.buckets_;
  const CellSpan span{ix.columnAt(left), ix.columnAt(right), ix.rowAt(bottom), ix.rowAt(top)};
  std::size_t most = 0;
  for (int32_t r = span.r0; r <= span.r1; ++r)
    most += ix.rowEnd(r, span.c1) - ix.rowBegin(r, span.c0);

  // First the points numbered below a cut that would take about
  // firstChunk of the box's points were they numbered at random, placed in
  // table order: then the list is full, most likely, and its farthest
  // entry bounds the ranks of the points that can still enter. They are the
  // first of the table: no need to look for them in the cells. The cut is
  // never beyond the box's count, so that a box of few points is not
  // paid for with a look at the whole table.
  const int32_t n = index.model_.pointCount();
  const auto cut = static_cast<int32_t>(std::min<int64_t>(
      {n, int64_t(most),
       1 + int64_t(n) * int64_t(firstChunk) / int64_t(std::max<std::size_t>(most, 1))}));
  int32_t counted = placeBelowCut(cut);
  const bool full = list.count == maxNeighbours;
  if (full && !farthest.known) findFarthest();
  const float bound = full ? farthest.largest : std::numeric_limits<float>::infinity();

  // Then every point of the box from the cut on: each eligible one
  // counted, those that can still enter kept for their turn.
  std::vector<NeighbourScratch::Ranked>& ranked = scratch.ranked;
  if (ranked.size() < most + groupLanes) ranked.resize(most + groupLanes);
  const std::size_t kept = keepFromCut(span, cut, bound, counted);
  eligibleCount = counted;
  scratch.chunk.clear();
  placeInTableOrder(kept, cut);
}

template <bool counting>
int32_t NeighbourIndex::Search<counting>::placeBelowCut(int32_t cut) {
  const Buckets& ix = index.buckets_;
  const std::size_t padded = (std::size_t(cut) + groupLanes - 1) / groupLanes * groupLanes;
  const float* const distance =
      index.shapeDistances(west, north, ix.x.data(), ix.y.data(), padded, scratch.distance);
  int32_t counted = 0;
  for (std::size_t first = 0; first < std::size_t(cut); first += groupLanes) {
    for (unsigned eligible = eligibleIn(distance, padded, first, std::size_t(cut)); eligible != 0;
         eligible &= eligible - 1) {
      const std::size_t c = first + std::size_t(std::countr_zero(eligible));
      place(static_cast<int32_t>(c) + 1, distance[c]);
      ++counted;
    }
  }
  return counted;
}

template <bool counting>
std::size_t NeighbourIndex::Search<counting>::keepFromCut(const CellSpan& span, int32_t cut,
                                                          float bound, int32_t& counted) {
  using Ranked = NeighbourScratch::Ranked;
  const Buckets& ix = index.buckets_;
  Ranked* const rest = scratch.ranked.data();
  std::size_t kept = 0;
  // Every eligible point lies in the box, so the test of eligibility alone
  // sorts the points of its cells; those outside it fail it.
  for (int32_t r = span.r0; r <= span.r1; ++r) {
    const std::size_t begin = ix.rowBegin(r, span.c0);
    const std::size_t count = ix.rowEnd(r, span.c1) - begin;
    const std::size_t rowPadded = (count + groupLanes - 1) / groupLanes * groupLanes;
    // The lanes past the row's last point are the next points of the
    // cell-ordered arrays (or their padding), left out by the group's mask.
    const float* const distance = index.shapeDistances(
        west, north, ix.cellX.data() + begin, ix.cellY.data() + begin, rowPadded, scratch.distance);
    const int32_t* const positions = ix.cellPoints.data() + begin;
    for (std::size_t first = 0; first < count; first += groupLanes) {
      const unsigned eligible = eligibleIn(distance, rowPadded, first, count);
      // Each lane written, the next one written over it unless it stays:
      // no branch on a mask that the ellipse's edge makes unpredictable.
      for (std::size_t lane = 0; lane < groupLanes; ++lane) {
        const Ranked e{positions[first + lane], distance[first + lane]};
        const unsigned later = ((eligible >> lane) & 1u) & unsigned(e.position >= cut);
        counted += static_cast<int32_t>(later);
        rest[kept] = e;
        kept += later & unsigned(e.rank <= bound);
      }
    }
  }
  return kept;
}

template <bool counting>
void NeighbourIndex::Search<counting>::placeInTableOrder(std::size_t count, int64_t cut) {
  using Ranked = NeighbourScratch::Ranked;
  Ranked* const rest = scratch.ranked.data();
  std::vector<Ranked>& chunk = scratch.chunk;
  // The positions of the rest lie in [lowest, highest]: at first all from
  // the cut on, then what the last pass saw.
  auto lowest = static_cast<int32_t>(std::min<int64_t>(cut, index.model_.pointCount() - 1));
  int32_t highest = index.model_.pointCount() - 1;
  std::size_t wanted = firstChunk;
  for (;;) {
    std::sort(chunk.begin(), chunk.end(),
              [](const Ranked& a, const Ranked& b) { return a.position < b.position; });
    for (const Ranked& e : chunk) place(e.position + 1, e.rank);
    chunk.clear();
    if (count == 0) return;
    // The next chunk: the positions below a cut that would take about
    // `wanted` of the rest were they spread evenly over [lowest, highest].
    // Each pass either takes the lowest or shrinks the bounds to the
    // rest's own.
    wanted *= 2;
    const int64_t span = int64_t(highest) - lowest + 1;
    cut = lowest + 1 + span * int64_t(std::min(wanted, count)) / int64_t(count);
    // Thinned out by the full list's farthest entry as it is before the
    // chunk: it only comes nearer.
    const bool full = list.count == maxNeighbours;
    if (full && !farthest.known) findFarthest();
    const float bound = full ? farthest.largest : std::numeric_limits<float>::infinity();
    lowest = std::numeric_limits<int32_t>::max();
    highest = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const Ranked e = rest[i];
      const unsigned near = unsigned(e.rank <= bound);
      const unsigned stays = near & unsigned(e.position >= cut);
      if ((near & ~stays) != 0) chunk.push_back(e);
      rest[kept] = e;
      kept += stays;
      lowest = stays != 0 ? std::min(lowest, e.position) : lowest;
      highest = stays != 0 ? std::max(highest, e.position) : highest;
    }
    count = kept;
  }
}

template <bool counting>
void NeighbourIndex::Search<counting>::collectRun(NeighbourScratch::CandidateRun& run, double left,
                                                  double right, double bottom, double top) {
  const Buckets& ix = index.buckets_;
  const int32_t c0 = ix.columnAt(left), c1 = ix.columnAt(right);
  const int32_t r0 = ix.rowAt(bottom), r1 = ix.rowAt(top);

  // Candidates: the points of the box's cells that lie in the box itself.
  std::vector<int32_t>& candidates = scratch.candidates;
  candidates.clear();
  for (int32_t r = r0; r <= r1; ++r) {
    const int32_t* first = ix.cellPoints.data() + ix.cellStart[std::size_t(r) * ix.columns + c0];
    const int32_t* last = ix.cellPoints.data() + ix.cellStart[std::size_t(r) * ix.columns + c1 + 1];
    for (const int32_t* q = first; q != last; ++q) {
      const int32_t p = *q;
      const double px = ix.x[p];
      const double py = ix.y[p];
      if (px >= left && px <= right && py >= bottom && py <= top) candidates.push_back(p);
    }
  }

  // In table order: a sort for a few, marks for many.
  std::vector<int32_t>& ordered = run.positions;
  if (candidates.size() <= sortedCandidateLimit) {
    std::sort(candidates.begin(), candidates.end());
    ordered.assign(candidates.begin(), candidates.end());
  } else {
    std::vector<uint64_t>& marks = scratch.marks;
    const std::size_t words = (std::size_t(index.model_.pointCount()) + 63) / 64;
    if (marks.size() != words) marks.assign(words, 0);
    std::size_t firstWord = marks.size();
    std::size_t lastWord = 0;
    for (const int32_t p : candidates) {
      const std::size_t word = std::size_t(p) >> 6;
      marks[word] |= uint64_t(1) << (p & 63);
      firstWord = std::min(firstWord, word);
      lastWord = std::max(lastWord, word);
    }
    ordered.clear();
    for (std::size_t word = firstWord; word <= lastWord; ++word) {
      uint64_t bits = marks[word];
      marks[word] = 0;
      while (bits != 0) {
        ordered.push_back(static_cast<int32_t>(word * 64) + std::countr_zero(bits));
        bits &= bits - 1;
      }
    }
  }
  // Their coordinates, with room for a padding lane.
  run.x.resize(ordered.size() + groupLanes);
  run.y.resize(ordered.size() + groupLanes);
  for (std::size_t c = 0; c < ordered.size(); ++c) {
    run.x[c] = ix.x[std::size_t(ordered[c])];
    run.y[c] = ix.y[std::size_t(ordered[c])];
  }
  run.index = &index;
  run.left = left;
  run.right = right;
  run.bottom = bottom;
  run.top = top;
}

template <bool counting>
void NeighbourIndex::Search<counting>::searchBuckets() {
  const Buckets& ix = index.buckets_;
  const double x = west;
  const double y = north;
  // The box, cut to the points' extent; the node and the extent are finite
  // here, the half-widths at worst infinite, so nothing below can fault.
  const double left = std::max(x - ix.halfX, ix.minX);
  const double right = std::min(x + ix.halfX, ix.maxX);
  const double bottom = std::max(y - ix.halfY, ix.minY);
  const double top = std::min(y + ix.halfY, ix.maxY);
  if (left > right || bottom > top) return;
  if (ix.columnAt(left) == 0 && ix.rowAt(bottom) == 0 && ix.columnAt(right) == ix.columns - 1 &&
      ix.rowAt(top) == ix.rows - 1)
    return scanAll();
  if constexpr (counting) return surveyCells(left, right, bottom, top);

  // Every eligible point lies in the box, so the points of any larger box,
  // in table order, give the same list: the nodes further east on the row
  // take the candidates of a box that reaches half a box further east.
  NeighbourScratch::CandidateRun& run = scratch.run;
  if (run.index != &index || left < run.left || right > run.right || bottom < run.bottom ||
      top > run.top)
    collectRun(run, left, std::min(x + ix.halfX * (1 + runReach), ix.maxX), bottom, top);
  considerRun(run);
}

void selectNeighbours(const NeighbourIndex& index, float north, float west, NeighbourList& list,
                      NeighbourScratch& scratch, std::span<const int32_t> excluded) {
  list.count = 0;
  NeighbourIndex::Search<false> search{index, scratch, excluded, north, west, list, {}};
  if (index.usesIndexAt(north, west)) return search.searchBuckets();
  search.scanAll();
}

int32_t selectNeighboursAndCount(const NeighbourIndex& index, float north, float west,
                                 NeighbourList& list, NeighbourScratch& scratch, bool* tied) {
  list.count = 0;
  NeighbourIndex::Search<true> search{index, scratch, {}, north, west, list, {}};
  if (index.usesIndexAt(north, west))
    search.searchBuckets();
  else
    search.scanAll();
  if (tied) *tied = search.tiedAtLastPlace();
  return search.eligibleCount;
}

}  // namespace cokmap
