#include "model/cokriging_system.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/avx2_target.h"
#include "core/real32.h"
#include "model/covariance.h"
#include "model/variogram_model.h"

namespace cokmap {

namespace {

// The diagonal of a removed unknown: its equation reads 1.0E10 x weight = 0.
constexpr float removedDiagonal = 1.0E10f;

// When no covariance of the deck can fault, the order of their evaluation
// cannot decide which fault is met first, and a cross-covariance may take
// the two variables' covariances at its lag from the diagonal of the block
// instead of evaluating them again.
// The model answers for the deck's own NV (worked out once).
bool covariancesCannotFault(const DerivedModel& model, int32_t nv) {
  if (nv == model.variableCount()) return model.covariancesCannotFault();
  const InputDeck& deck = model.input();
  for (int32_t k = 1; k <= nv; ++k)
    if (!parametersCannotFault(deck.variogram(k))) return false;
  for (int32_t slot = 1; slot <= nv * (nv - 1) / 2; ++slot)
    if (!parametersCannotFault(deck.crossVariogram(slot))) return false;
  return true;
}

// The NV x NV block of covariances at one lag: entry (k, j) and (j, k) of
// `block`, row by row of the upper triangle, the pairs in slot order.
// crossCovariance's expression, with Ci and Cj from the diagonal.
void covarianceBlock(float h, const InputDeck& deck, int32_t nv,
                     float (&block)[maxVariables][maxVariables]) {
  for (int32_t k = 1; k <= nv; ++k) block[k - 1][k - 1] = covariance(h, k, deck);
  int32_t slot = 0;
  for (int32_t k = 1; k <= nv; ++k)
    for (int32_t j = k + 1; j <= nv; ++j) {
      const double cp = covarianceValue(h, deck.crossVariogram(++slot));
      const double ci = block[k - 1][k - 1];
      const double cj = block[j - 1][j - 1];
      block[k - 1][j - 1] = block[j - 1][k - 1] = f32(0.5 * ((cp - ci) - cj));
    }
}

// The lag between two points as the point rows of the matrix take it: only
// variable 1's anisotropy shapes the system.
float pointLag(const DerivedModel& model, const DataPoint& pl, const DataPoint& pm) {
  const float dx = f32(double(pl.x) - pm.x);
  const float dy = f32(double(pl.y) - pm.y);
  return anisotropicLag(dx, dy, model.variable(1).direction, model.variable(1).ratio);
}

// Coordinates and a variable-1 ratio within these bounds keep every lag
// between two points far inside the single-precision range.
constexpr double largestSafeCoordinate = 1e15;

bool within(double value, double bound) {
  return std::isfinite(value) && std::fabs(value) <= bound;
}

// A matrix stored by columns with leading dimension `ld`, indexed from 1.
struct ColumnMajor {
  float* data;
  int32_t ld;
  float& operator()(int32_t row, int32_t column) const {
    return data[std::ptrdiff_t(column - 1) * ld + (row - 1)];
  }
};

// Point l's entries in the unbiasedness conditions, row rowL + k against
// condition j: a unit where its unknown is of that condition's variable.
inline void placeConditionUnits(ColumnMajor a, int32_t rowL, int32_t nv, int32_t constraintBase) {
  for (int32_t k = 1; k <= nv; ++k) {
    for (int32_t j = 1; j <= nv; ++j) {
      const float unit = j == k ? 1.0f : 0.0f;
      a(rowL + k, constraintBase + j) = unit;
      a(constraintBase + j, rowL + k) = unit;
    }
  }
}

// The point blocks of the matrix, three ways to the same values. Block
// (l, m) covers rows (l - 1) NV + 1.. and columns (m - 1) NV + 1.., for
// m >= l, copied to its mirror (m, l); then the point's condition units.

// From the table of kept pair blocks: entry (k, j) of a block goes to row
// rowL + k, column rowM + j, and to its mirror. A block is symmetric (C_kj
// is C_jk at the same lag), so its row j is column j of the matrix's block
// as well as row j of the mirror's: each is one copy of NV floats.
template <int32_t NV>
void pointBlocksFromPairs(ColumnMajor a, std::span<const int32_t> pointIndex,
                          int32_t constraintBase, PairCovariances& pairs) {
  const auto n = static_cast<int32_t>(pointIndex.size());
  for (int32_t l = 1; l <= n; ++l) {
    const int32_t rowL = (l - 1) * NV;
    for (int32_t m = l; m <= n; ++m) {
      const int32_t rowM = (m - 1) * NV;
      const float* const c =
          l == m ? pairs.zeroLagBlock() : pairs.block(pointIndex[l - 1], pointIndex[m - 1]);
      for (int32_t j = 1; j <= NV; ++j) {
        const float* const row = c + (j - 1) * NV;
        std::memcpy(&a(rowL + 1, rowM + j), row, sizeof(float) * NV);
        std::memcpy(&a(rowM + 1, rowL + j), row, sizeof(float) * NV);
      }
    }
    placeConditionUnits(a, rowL, NV, constraintBase);
  }
}

// From the table of every pair, a point of the list at a time: the block
// of (m, l) for every l, its row j (symmetric, as above) into column
// (m - 1) NV + j at the rows of point l. A row of three is copied as four
// floats (the table has room beyond its last block): the fourth lands on
// the next point's first row, written after it, or on the first row of the
// conditions, written after the point's blocks.
template <int32_t NV>
void pointBlocksFromEveryPair(ColumnMajor a, std::span<const int32_t> pointIndex,
                              int32_t constraintBase, const PointPairTable& every) {
  const auto n = static_cast<int32_t>(pointIndex.size());
  constexpr int32_t copied = NV == 3 ? 4 : NV;
  constexpr std::size_t blockSize = std::size_t(NV) * NV;
  for (int32_t m = 1; m <= n; ++m) {
    const int32_t rowM = (m - 1) * NV;
    const float* const blocks = every.row(pointIndex[m - 1]);
    float* const columns = &a(1, rowM + 1);
    for (int32_t l = 0; l < n; ++l) {
      const float* const block = blocks + std::size_t(pointIndex[l] - 1) * blockSize;
      for (int32_t j = 0; j < NV; ++j)
        std::memcpy(columns + std::ptrdiff_t(j) * a.ld + l * NV, block + j * NV,
                    sizeof(float) * copied);
    }
    placeConditionUnits(a, rowM, NV, constraintBase);
  }
}

bool processorHasAvx2() {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

#if defined(__x86_64__)
COKMAP_AVX2_BEGIN

// pointBlocksFromEveryPair, eight rows of a column at a time: row
// (l - 1) NV + k of column (m - 1) NV + j is entry (j, k) of the block of
// the list's points m and l, gathered from point m's row of the table at
// one offset per row, worked out once for the list. The last rows of a
// column are gathered and stored under a mask, so nothing beyond them is
// written.
template <int32_t NV>
void pointBlocksGathered(ColumnMajor a, std::span<const int32_t> pointIndex, int32_t constraintBase,
                         const PointPairTable& every) {
  const auto n = static_cast<int32_t>(pointIndex.size());
  const int32_t rowCount = n * NV;
  constexpr int32_t room = (systemCapacity + 7) / 8 * 8;
  alignas(32) int32_t offsets[room];
  for (int32_t l = 0; l < n; ++l)
    for (int32_t k = 0; k < NV; ++k) offsets[l * NV + k] = (pointIndex[l] - 1) * NV * NV + k;
  const int32_t whole = rowCount / 8 * 8;
  const __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32(rowCount - whole),
                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (int32_t m = 1; m <= n; ++m) {
    const int32_t rowM = (m - 1) * NV;
    const float* const blocks = every.row(pointIndex[m - 1]);
    for (int32_t j = 0; j < NV; ++j) {
      const float* const rowJ = blocks + j * NV;
      float* const column = &a(1, rowM + j + 1);
      for (int32_t r = 0; r < whole; r += 8) {
        const __m256i at = _mm256_load_si256(reinterpret_cast<const __m256i*>(offsets + r));
        _mm256_storeu_ps(column + r, _mm256_i32gather_ps(rowJ, at, 4));
      }
      if (whole < rowCount) {
        const __m256i at = _mm256_load_si256(reinterpret_cast<const __m256i*>(offsets + whole));
        const __m256 c =
            _mm256_mask_i32gather_ps(_mm256_setzero_ps(), rowJ, at, _mm256_castsi256_ps(tail), 4);
        _mm256_maskstore_ps(column + whole, tail, c);
      }
    }
    placeConditionUnits(a, rowM, NV, constraintBase);
  }
}

COKMAP_AVX2_END
#endif  // __x86_64__

void pointBlocksFromPairs(ColumnMajor a, std::span<const int32_t> pointIndex, int32_t nv,
                          int32_t constraintBase, PairCovariances& pairs) {
  if (const PointPairTable* every = pairs.everyPair()) {
#if defined(__x86_64__)
    if (processorHasAvx2()) {
      switch (nv) {
        case 1: return pointBlocksGathered<1>(a, pointIndex, constraintBase, *every);
        case 2: return pointBlocksGathered<2>(a, pointIndex, constraintBase, *every);
        case 3: return pointBlocksGathered<3>(a, pointIndex, constraintBase, *every);
        case 4: return pointBlocksGathered<4>(a, pointIndex, constraintBase, *every);
        default: return pointBlocksGathered<5>(a, pointIndex, constraintBase, *every);
      }
    }
#endif
    switch (nv) {
      case 1: return pointBlocksFromEveryPair<1>(a, pointIndex, constraintBase, *every);
      case 2: return pointBlocksFromEveryPair<2>(a, pointIndex, constraintBase, *every);
      case 3: return pointBlocksFromEveryPair<3>(a, pointIndex, constraintBase, *every);
      case 4: return pointBlocksFromEveryPair<4>(a, pointIndex, constraintBase, *every);
      default: return pointBlocksFromEveryPair<5>(a, pointIndex, constraintBase, *every);
    }
  }
  switch (nv) {
    case 1: return pointBlocksFromPairs<1>(a, pointIndex, constraintBase, pairs);
    case 2: return pointBlocksFromPairs<2>(a, pointIndex, constraintBase, pairs);
    case 3: return pointBlocksFromPairs<3>(a, pointIndex, constraintBase, pairs);
    case 4: return pointBlocksFromPairs<4>(a, pointIndex, constraintBase, pairs);
    default: return pointBlocksFromPairs<5>(a, pointIndex, constraintBase, pairs);
  }
}

// One lag per pair of points and the whole block at it, each pair's Ci and
// Cj taken from the block's diagonal (only where no covariance can fault).
void pointBlocksQuiet(ColumnMajor a, const DerivedModel& model, std::span<const int32_t> pointIndex,
                      int32_t nv, int32_t constraintBase) {
  const InputDeck& deck = model.input();
  const auto n = static_cast<int32_t>(pointIndex.size());
  for (int32_t l = 1; l <= n; ++l) {
    const DataPoint& pl = deck.point(pointIndex[l - 1]);
    const int32_t rowL = (l - 1) * nv;
    for (int32_t m = l; m <= n; ++m) {
      const int32_t rowM = (m - 1) * nv;
      const float h = pointLag(model, pl, deck.point(pointIndex[m - 1]));
      float c[maxVariables][maxVariables];
      covarianceBlock(h, deck, nv, c);
      for (int32_t k = 1; k <= nv; ++k)
        for (int32_t j = 1; j <= nv; ++j) {
          a(rowL + k, rowM + j) = c[k - 1][j - 1];
          a(rowM + j, rowL + k) = c[k - 1][j - 1];
        }
    }
    placeConditionUnits(a, rowL, nv, constraintBase);
  }
}

// Term by term, in the definition's order: one covariance call per
// unordered pair of variables, copied to the symmetric positions, so the
// first fault met is the definition's.
void pointBlocksTermByTerm(ColumnMajor a, const DerivedModel& model,
                           std::span<const int32_t> pointIndex, int32_t nv,
                           int32_t constraintBase) {
  const InputDeck& deck = model.input();
  const auto n = static_cast<int32_t>(pointIndex.size());
  for (int32_t l = 1; l <= n; ++l) {
    const DataPoint& pl = deck.point(pointIndex[l - 1]);
    const int32_t rowL = (l - 1) * nv;
    for (int32_t m = l; m <= n; ++m) {
      const int32_t rowM = (m - 1) * nv;
      const float h = pointLag(model, pl, deck.point(pointIndex[m - 1]));
      int32_t slot = 0;
      for (int32_t k = 1; k <= nv; ++k) {
        for (int32_t j = k; j <= nv; ++j) {
          if (j == k) {
            const float c = covariance(h, k, deck);
            a(rowL + k, rowM + k) = c;
            a(rowM + k, rowL + k) = c;
          } else {
            ++slot;
            const float c = crossCovariance(h, slot, k, j, deck);
            a(rowL + k, rowM + j) = c;
            a(rowL + j, rowM + k) = c;
            a(rowM + j, rowL + k) = c;
            a(rowM + k, rowL + j) = c;
          }
        }
      }
    }
    placeConditionUnits(a, rowL, nv, constraintBase);
  }
}

#if defined(__x86_64__)
COKMAP_AVX2_BEGIN

// The lags from the node to `count` points (coordinates `xs`, `ys`, padded
// to a multiple of four with the node's own), four at a time: each lane the
// expression of anisotropicLag, widened and rounded where it is.
void nodeLagsInFours(float nodeNorth, float nodeWest, const float* xs, const float* ys,
                     int32_t count, const Direction& direction, float ratio, float* lags) {
  const __m256d west = _mm256_set1_pd(nodeWest);
  const __m256d north = _mm256_set1_pd(nodeNorth);
  const __m256d cosine = _mm256_set1_pd(direction.cosine);
  const __m256d sine = _mm256_set1_pd(direction.sine);
  const __m256d wideRatio = _mm256_set1_pd(ratio);
  for (int32_t i = 0; i < count; i += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(xs + i));
    const __m256d y = _mm256_cvtps_pd(_mm_loadu_ps(ys + i));
    const __m256d dx = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(west, x)));
    const __m256d dy = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(north, y)));
    const __m256d along = _mm256_add_pd(_mm256_mul_pd(dx, cosine), _mm256_mul_pd(dy, sine));
    const __m256d across = _mm256_sub_pd(_mm256_mul_pd(dy, cosine), _mm256_mul_pd(dx, sine));
    const __m256d scaled = _mm256_mul_pd(wideRatio, across);
    const __m256d squares =
        _mm256_add_pd(_mm256_mul_pd(along, along), _mm256_mul_pd(scaled, scaled));
    _mm_storeu_ps(lags + i, _mm256_cvtpd_ps(_mm256_sqrt_pd(squares)));
  }
}

// The spherical covariance of `count` lags (padded to fours), four at a
// time, for a range above zero: each lane sphericalCovariance's expression.
// The quotient is formed in every lane, which cannot fault for a positive
// range; lanes at or beyond the range, or at zero lag, are set aside before
// anything is rounded to single precision.
void sphericalInFours(const float* lags, int32_t count, const VariogramParams& p, float* out) {
  const __m256d range = _mm256_set1_pd(p.range);
  const __m256d nugget = _mm256_set1_pd(p.nugget);
  const __m256d sill = _mm256_set1_pd(p.sill);
  const __m256d partialSill = _mm256_sub_pd(sill, nugget);
  const __m256d oneAndHalf = _mm256_set1_pd(1.5);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d zero = _mm256_setzero_pd();
  for (int32_t i = 0; i < count; i += 4) {
    const __m256d h = _mm256_cvtps_pd(_mm_loadu_ps(lags + i));
    const __m256d within = _mm256_cmp_pd(range, h, _CMP_GT_OQ);
    const __m256d lagged = _mm256_and_pd(within, _mm256_cmp_pd(h, zero, _CMP_NEQ_OQ));
    const __m256d q = _mm256_div_pd(h, range);
    const __m256d cube = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(half, q), q), q);
    const __m256d shape = _mm256_sub_pd(_mm256_mul_pd(oneAndHalf, q), cube);
    const __m256d gamma = _mm256_add_pd(nugget, _mm256_mul_pd(partialSill, shape));
    const __m256d gammaRounded = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_and_pd(lagged, gamma)));
    const __m256d c = _mm256_sub_pd(sill, gammaRounded);
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_and_pd(within, c)));
  }
}

COKMAP_AVX2_END
#endif  // __x86_64__

// Whether the right-hand sides may be formed several neighbours at a time:
// where no covariance of the deck can fault, only a lag can (an overflow),
// so forming every lag first meets the same first fault at the same node.
bool rightHandSidesInFours() { return processorHasAvx2(); }

// covarianceValue of `count` lags into `out` (padded to fours).
void covariancesOfLags(const float* lags, int32_t count, const VariogramParams& p, float* out) {
#if defined(__x86_64__)
  if (modelOf(p.model) == VariogramModel::Spherical && p.range > 0)
    return sphericalInFours(lags, count, p, out);
#endif
  for (int32_t i = 0; i < count; ++i) out[i] = covarianceValue(lags[i], p);
}

#if defined(__x86_64__)
COKMAP_AVX2_BEGIN

// Entry (k, j), k <= j, of the covariance blocks at `padded` lags (a
// multiple of four), lag by lag: each variogram's covariances at all of
// them, then each pair's cross term as covarianceBlock forms it (widened,
// the two differences and the half, rounded once). Only where no
// covariance can fault.
constexpr int32_t lagRoom = (systemCapacity + 3) / 4 * 4;

template <int32_t NV>
void blocksOfLags(const InputDeck& deck, const float* lags, int32_t padded,
                  float (&blocks)[NV][NV][lagRoom]) {
  for (int32_t k = 0; k < NV; ++k)
    covariancesOfLags(lags, padded, deck.variogram(k + 1), blocks[k][k]);
  const __m256d half = _mm256_set1_pd(0.5);
  int32_t slot = 0;
  for (int32_t k = 0; k < NV; ++k)
    for (int32_t j = k + 1; j < NV; ++j) {
      float* const cross = blocks[k][j];
      covariancesOfLags(lags, padded, deck.crossVariogram(++slot), cross);
      for (int32_t i = 0; i < padded; i += 4) {
        const __m256d cp = _mm256_cvtps_pd(_mm_load_ps(cross + i));
        const __m256d ci = _mm256_cvtps_pd(_mm_load_ps(blocks[k][k] + i));
        const __m256d cj = _mm256_cvtps_pd(_mm_load_ps(blocks[j][j] + i));
        _mm_store_ps(cross + i, _mm256_cvtpd_ps(
                                    _mm256_mul_pd(half, _mm256_sub_pd(_mm256_sub_pd(cp, ci), cj))));
      }
    }
}

// The point rows of the right-hand sides, the neighbours four at a time:
// the lags from the node, their blocks, then every neighbour's block into
// its rows. Only where no covariance can fault (the padded lanes are at
// zero lag).
template <int32_t NV>
void pointRowsInFours(CokrigingSystem& system, const DerivedModel& model, float nodeNorth,
                      float nodeWest, std::span<const int32_t> pointIndex) {
  const InputDeck& deck = model.input();
  const auto n = static_cast<int32_t>(pointIndex.size());  // n + 1 <= order <= 100
  alignas(32) float xs[lagRoom], ys[lagRoom], lags[lagRoom];
  alignas(32) float blocks[NV][NV][lagRoom];
  const int32_t padded = (n + 3) / 4 * 4;
  for (int32_t l = 0; l < padded; ++l) {
    const bool listed = l < n;
    xs[l] = listed ? deck.point(pointIndex[l]).x : nodeWest;
    ys[l] = listed ? deck.point(pointIndex[l]).y : nodeNorth;
  }
  nodeLagsInFours(nodeNorth, nodeWest, xs, ys, padded, model.variable(1).direction,
                  model.variable(1).ratio, lags);
  blocksOfLags<NV>(deck, lags, padded, blocks);
  for (int32_t l = 0; l < n; ++l) {
    const int32_t rowL = l * NV;
    for (int32_t k = 0; k < NV; ++k)
      for (int32_t j = 0; j < NV; ++j)
        system.b(rowL + k + 1, j + 1) = k <= j ? blocks[k][j][l] : blocks[j][k][l];
  }
}

// Point p's row of the table of every pair, the other points four at a
// time: the lag from p to q taken as the node's lag to a neighbour is
// pointLag's either way round (the two differences only change sign, which
// no rounding after them sees), and zero for p itself.
template <int32_t NV>
void rowOfBlocksInFours(const DerivedModel& model, int32_t p, float* row) {
  const InputDeck& deck = model.input();
  const DataPoint& from = deck.point(p);
  alignas(32) float xs[lagRoom], ys[lagRoom], lags[lagRoom];
  alignas(32) float blocks[NV][NV][lagRoom];
  for (int32_t first = 1; first <= deck.pointCount(); first += lagRoom) {
    const int32_t count = std::min(lagRoom, deck.pointCount() - first + 1);
    const int32_t padded = (count + 3) / 4 * 4;
    for (int32_t i = 0; i < padded; ++i) {
      const bool listed = i < count;
      xs[i] = listed ? deck.point(first + i).x : from.x;
      ys[i] = listed ? deck.point(first + i).y : from.y;
    }
    nodeLagsInFours(from.y, from.x, xs, ys, padded, model.variable(1).direction,
                    model.variable(1).ratio, lags);
    blocksOfLags<NV>(deck, lags, padded, blocks);
    for (int32_t i = 0; i < count; ++i) {
      float* const kept = row + std::size_t(first - 1 + i) * NV * NV;
      for (int32_t k = 0; k < NV; ++k)
        for (int32_t j = 0; j < NV; ++j)
          kept[k * NV + j] = k <= j ? blocks[k][j][i] : blocks[j][k][i];
    }
  }
}

COKMAP_AVX2_END
#endif  // __x86_64__

void pointRowsInFours(CokrigingSystem& system, const DerivedModel& model, float nodeNorth,
                      float nodeWest, std::span<const int32_t> pointIndex) {
#if defined(__x86_64__)
  switch (system.sizes.variableCount) {
    case 1: return pointRowsInFours<1>(system, model, nodeNorth, nodeWest, pointIndex);
    case 2: return pointRowsInFours<2>(system, model, nodeNorth, nodeWest, pointIndex);
    case 3: return pointRowsInFours<3>(system, model, nodeNorth, nodeWest, pointIndex);
    case 4: return pointRowsInFours<4>(system, model, nodeNorth, nodeWest, pointIndex);
    default: return pointRowsInFours<5>(system, model, nodeNorth, nodeWest, pointIndex);
  }
#else
  (void)system, (void)model, (void)nodeNorth, (void)nodeWest, (void)pointIndex;
#endif
}

// Whether a row of the table of every pair may be worked out four points at
// a time (the table exists only where no covariance can fault).
bool rowOfBlocksInFours(const DerivedModel& model, int32_t p, float* row) {
#if defined(__x86_64__)
  if (!processorHasAvx2()) return false;
  switch (model.variableCount()) {
    case 1: rowOfBlocksInFours<1>(model, p, row); break;
    case 2: rowOfBlocksInFours<2>(model, p, row); break;
    case 3: rowOfBlocksInFours<3>(model, p, row); break;
    case 4: rowOfBlocksInFours<4>(model, p, row); break;
    default: rowOfBlocksInFours<5>(model, p, row); break;
  }
  return true;
#else
  (void)model, (void)p, (void)row;
  return false;
#endif
}

}  // namespace

bool PairCovariances::appliesTo(const DerivedModel& model) {
  const InputDeck& deck = model.input();
  const int32_t nv = deck.variableCount();
  if (nv < 1 || nv > maxVariables || !covariancesCannotFault(model, nv)) return false;
  const VariableGeometry& first = model.variable(1);
  if (!within(first.direction.cosine, 1) || !within(first.direction.sine, 1) ||
      !within(first.ratio, largestSafeCoordinate))
    return false;
  for (const DataPoint& point : deck.points)
    if (!within(point.x, largestSafeCoordinate) || !within(point.y, largestSafeCoordinate))
      return false;
  return true;
}

std::size_t PointPairTable::bytesFor(int32_t points, int32_t nv) {
  const std::size_t n = std::size_t(std::max(points, 0));
  return n * n * std::size_t(nv) * std::size_t(nv) * sizeof(float);
}

bool PointPairTable::appliesTo(const DerivedModel& model) {
  return PairCovariances::appliesTo(model) &&
         bytesFor(model.pointCount(), model.variableCount()) <= maxBytes;
}

PointPairTable::PointPairTable(const DerivedModel& model)
    : model_(model),
      blockSize_(model.variableCount() * model.variableCount()),
      rowSize_(std::size_t(model.pointCount()) * std::size_t(blockSize_)),
      blocks_(std::size_t(model.pointCount()) * rowSize_ + padding),
      ready_(std::make_unique<std::atomic<bool>[]>(std::size_t(model.pointCount()))) {}

PointPairTable::~PointPairTable() = default;

void PointPairTable::workOut(int32_t p) const {
  const std::lock_guard<std::mutex> turn(workingOut_);
  std::atomic<bool>& ready = ready_[std::size_t(p - 1)];
  if (ready.load(std::memory_order_relaxed)) return;
  const int32_t nv = model_.variableCount();
  float* const blocks = blocks_.data() + std::size_t(p - 1) * rowSize_;
  if (rowOfBlocksInFours(model_, p, blocks)) {
    ready.store(true, std::memory_order_release);
    return;
  }
  auto place = [&](int32_t q, const float(&c)[maxVariables][maxVariables]) {
    float* const kept = blocks + std::size_t(q - 1) * std::size_t(blockSize_);
    for (int32_t k = 0; k < nv; ++k)
      for (int32_t j = 0; j < nv; ++j) kept[k * nv + j] = c[k][j];
  };
  // Each block as PairCovariances::keep forms it, from the lower-numbered
  // point to the higher, or its zero-lag block; a pair whose other point's
  // row is out already is copied from there (a block is symmetric).
  float c[maxVariables][maxVariables];
  for (int32_t q = 1; q <= model_.pointCount(); ++q) {
    if (q != p && ready_[std::size_t(q - 1)].load(std::memory_order_relaxed)) {
      const float* const kept = blocks_.data() + std::size_t(q - 1) * rowSize_ +
                                std::size_t(p - 1) * std::size_t(blockSize_);
      std::copy(kept, kept + blockSize_, blocks + std::size_t(q - 1) * std::size_t(blockSize_));
      continue;
    }
    const float h =
        q == p ? anisotropicLag(0.0f, 0.0f, model_.variable(1).direction, model_.variable(1).ratio)
               : pointLag(model_, model_.point(std::min(p, q)), model_.point(std::max(p, q)));
    covarianceBlock(h, model_.input(), nv, c);
    place(q, c);
  }
  ready.store(true, std::memory_order_release);
}

std::size_t PairCovariances::capacityFor(int32_t estimators) {
  const std::size_t share = sharedBytes / std::size_t(std::max(estimators, 1));
  return std::clamp(share, leastBytes, maxBytes);
}

PairCovariances::PairCovariances(const DerivedModel& model, int32_t estimators)
    : model_(model),
      every_(model.pointPairTable()),
      nv_(model.variableCount()),
      blockSize_(nv_ * nv_),
      zeroLag_(std::size_t(nv_ * nv_)) {
  // As many places as the cap holds, but no more than the deck has pairs.
  const std::size_t slotBytes = sizeof(uint64_t) + sizeof(float) * std::size_t(blockSize_);
  const std::size_t points = std::size_t(std::max(model.pointCount(), 2));
  const std::size_t pairs = points * (points - 1) / 2;
  const std::size_t capacity = capacityFor(estimators);
  std::size_t slots = 1;
  int32_t bits = 0;
  while (slots * 2 * slotBytes <= capacity && slots < pairs) {
    slots *= 2;
    ++bits;
  }
  shift_ = 64 - bits;
  if (every_ == nullptr) {
    keys_.assign(slots, 0);
    blocks_.assign(slots * std::size_t(blockSize_), 0.0f);
  }
  float c[maxVariables][maxVariables];
  covarianceBlock(anisotropicLag(0.0f, 0.0f, model.variable(1).direction, model.variable(1).ratio),
                  model.input(), nv_, c);
  for (int32_t k = 0; k < nv_; ++k)
    for (int32_t j = 0; j < nv_; ++j) zeroLag_[std::size_t(k * nv_ + j)] = c[k][j];
}

void PairCovariances::keep(std::size_t slot, int32_t p, int32_t q) {
  float* const kept = blocks_.data() + slot * std::size_t(blockSize_);
  float c[maxVariables][maxVariables];
  covarianceBlock(pointLag(model_, model_.point(p), model_.point(q)), model_.input(), nv_, c);
  for (int32_t k = 0; k < nv_; ++k)
    for (int32_t j = 0; j < nv_; ++j) kept[k * nv_ + j] = c[k][j];
  keys_[slot] = (uint64_t(uint32_t(p)) << 32) | uint32_t(q);
}

void setSystemSizes(CokrigingSystem& system, int32_t neighbourCount, int32_t variableCount) {
  system.sizes.blockRowCount = neighbourCount + 1;
  system.sizes.blockColumnCount = neighbourCount + 1;
  system.sizes.variableCount = variableCount;
  system.sizes.order = variableCount * (neighbourCount + 1);
}

void assembleSystem(CokrigingSystem& system, const DerivedModel& model, float nodeNorth,
                    float nodeWest, std::span<const int32_t> pointIndex, CovarianceTerms terms) {
  assembleMatrix(system.matrix.data(), systemCapacity, system.sizes, model, pointIndex, nullptr,
                 terms);
  assembleRightHandSides(system, model, nodeNorth, nodeWest, pointIndex, terms);
}

void assembleMatrix(float* matrix, int32_t ld, const SystemSizes& sizes, const DerivedModel& model,
                    std::span<const int32_t> pointIndex, PairCovariances* pairs,
                    CovarianceTerms terms) {
  const int32_t nv = sizes.variableCount;
  const int32_t order = sizes.order;
  const auto n = static_cast<int32_t>(pointIndex.size());
  const int32_t constraintBase = n * nv;
  auto p = [&](int32_t l) { return pointIndex[l - 1]; };
  const ColumnMajor a{matrix, ld};
  const bool quiet =
      terms == CovarianceTerms::Automatic && nv > 1 && covariancesCannotFault(model, nv);
  if (terms == CovarianceTerms::EveryTerm) pairs = nullptr;

  if (pairs != nullptr) {
    pointBlocksFromPairs(a, pointIndex, nv, constraintBase, *pairs);
  } else if (quiet) {
    pointBlocksQuiet(a, model, pointIndex, nv, constraintBase);
  } else {
    pointBlocksTermByTerm(a, model, pointIndex, nv, constraintBase);
  }

  // Nothing where the unbiasedness conditions meet each other.
  for (int32_t column = constraintBase + 1; column <= order; ++column) {
    for (int32_t row = constraintBase + 1; row <= order; ++row) a(row, column) = 0.0f;
  }

  // A removed unknown keeps only its diagonal, so it enters no other
  // equation, not even its variable's unbiasedness condition.
  for (int32_t l = 1; l <= n && !model.undersampledPoints().empty(); ++l) {
    for (int32_t k = 1; k <= nv; ++k) {
      if (!model.isMissing(p(l), k)) continue;
      const int32_t r = (l - 1) * nv + k;
      for (int32_t i = 1; i <= order; ++i) {
        a(r, i) = 0.0f;
        a(i, r) = 0.0f;
      }
      a(r, r) = removedDiagonal;
    }
  }
}

void assembleRightHandSides(CokrigingSystem& system, const DerivedModel& model, float nodeNorth,
                            float nodeWest, std::span<const int32_t> pointIndex,
                            CovarianceTerms terms) {
  const InputDeck& deck = model.input();
  const int32_t nv = system.sizes.variableCount;
  const auto n = static_cast<int32_t>(pointIndex.size());
  const int32_t constraintBase = n * nv;
  const Direction direction = model.variable(1).direction;
  const float ratio = model.variable(1).ratio;
  auto p = [&](int32_t l) { return pointIndex[l - 1]; };
  const bool cannotFault = terms == CovarianceTerms::Automatic && covariancesCannotFault(model, nv);
  const bool quiet = cannotFault && nv > 1;
  const bool inFours = cannotFault && rightHandSidesInFours();

  if (inFours) pointRowsInFours(system, model, nodeNorth, nodeWest, pointIndex);
  for (int32_t l = 1; l <= n && !inFours; ++l) {
    const DataPoint& pl = deck.point(p(l));
    const int32_t rowL = (l - 1) * nv;
    const float dx = f32(double(nodeWest) - pl.x);
    const float dy = f32(double(nodeNorth) - pl.y);
    const float h0 = anisotropicLag(dx, dy, direction, ratio);
    if (quiet) {
      float c[maxVariables][maxVariables];
      covarianceBlock(h0, deck, nv, c);
      for (int32_t k = 1; k <= nv; ++k)
        for (int32_t j = 1; j <= nv; ++j) system.b(rowL + k, j) = c[k - 1][j - 1];
      continue;
    }
    int32_t slot = 0;
    for (int32_t k = 1; k <= nv; ++k) {
      for (int32_t j = k; j <= nv; ++j) {
        if (j == k) {
          system.b(rowL + k, k) = covariance(h0, k, deck);
        } else {
          ++slot;
          const float c = crossCovariance(h0, slot, k, j, deck);
          system.b(rowL + k, j) = c;
          system.b(rowL + j, k) = c;
        }
      }
    }
  }

  for (int32_t l = 1; l <= n && !model.undersampledPoints().empty(); ++l) {
    for (int32_t k = 1; k <= nv; ++k) {
      if (!model.isMissing(p(l), k)) continue;
      const int32_t r = (l - 1) * nv + k;
      for (int32_t column = 1; column <= nv; ++column) system.b(r, column) = 0.0f;
    }
  }

  for (int32_t k = 1; k <= nv; ++k) {
    for (int32_t j = 1; j <= nv; ++j) system.b(constraintBase + k, j) = j == k ? 1.0f : 0.0f;
  }
}

}  // namespace cokmap
