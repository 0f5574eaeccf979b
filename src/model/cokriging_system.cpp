#include "model/cokriging_system.h"

#include <algorithm>
#include <cmath>

#include "model/covariance.h"
#include "model/variogram_model.h"
#include "core/real32.h"

namespace cokmap {

namespace {

// The diagonal of a removed unknown: its equation reads 1.0E10 x weight = 0.
constexpr float removedDiagonal = 1.0E10f;

// True when unknown K of neighbour `point` is a missing sample.
bool isMissing(const InputDeck& deck, int32_t point, int32_t k) {
  return deck.point(point).values[k - 1] == 0.0f;
}

// When no covariance of the deck can fault, the order of their evaluation
// cannot decide which fault is met first, and a cross-covariance may take
// the two variables' covariances at its lag from the diagonal of the block
// instead of evaluating them again.
bool covariancesCannotFault(const InputDeck& deck, int32_t nv) {
  for (int32_t k = 1; k <= nv; ++k)
    if (!parametersCannotFault(deck.variogram(k))) return false;
  for (int32_t slot = 1; slot <= nv * (nv - 1) / 2; ++slot)
    if (!parametersCannotFault(deck.crossVariogram(slot))) return false;
  return true;
}

// The NV x NV block of covariances at one lag: entry (k, j) and (j, k) of
// `block`, row by row of the upper triangle, the pairs in slot order.
// crossCovariance's expression, with Ci and Cj from the diagonal.
void covarianceBlock(float h, const InputDeck& deck, int32_t nv, float (&block)[maxVariables][maxVariables]) {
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

}  // namespace

void setSystemSizes(CokrigingSystem& system, int32_t neighbourCount, int32_t variableCount) {
  system.sizes.blockRowCount = neighbourCount + 1;
  system.sizes.blockColumnCount = neighbourCount + 1;
  system.sizes.variableCount = variableCount;
  system.sizes.order = variableCount * (neighbourCount + 1);
}

void assembleSystem(CokrigingSystem& system, const DerivedModel& model, float nodeNorth,
                    float nodeWest, std::span<const int32_t> pointIndex, CovarianceTerms terms) {
  const InputDeck& deck = model.input();
  const int32_t nv = system.sizes.variableCount;
  const int32_t order = system.sizes.order;
  const auto n = static_cast<int32_t>(pointIndex.size());
  const int32_t constraintBase = n * nv;
  // Only variable 1's anisotropy shapes the system.
  const Direction direction = model.variable(1).direction;
  const float ratio = model.variable(1).ratio;
  auto p = [&](int32_t l) { return pointIndex[l - 1]; };
  const bool quiet =
      terms == CovarianceTerms::Automatic && nv > 1 && covariancesCannotFault(deck, nv);

  // Point blocks: one lag per pair of points, one covariance call per
  // unordered pair of variables, copied to the symmetric positions.
  for (int32_t l = 1; l <= n; ++l) {
    const DataPoint& pl = deck.point(p(l));
    const int32_t rowL = (l - 1) * nv;
    for (int32_t m = l; m <= n; ++m) {
      const DataPoint& pm = deck.point(p(m));
      const int32_t rowM = (m - 1) * nv;
      const float dx = f32(double(pl.x) - pm.x);
      const float dy = f32(double(pl.y) - pm.y);
      const float h = anisotropicLag(dx, dy, direction, ratio);
      if (quiet) {
        float c[maxVariables][maxVariables];
        covarianceBlock(h, deck, nv, c);
        for (int32_t k = 1; k <= nv; ++k)
          for (int32_t j = 1; j <= nv; ++j) {
            system.a(rowL + k, rowM + j) = c[k - 1][j - 1];
            system.a(rowM + j, rowL + k) = c[k - 1][j - 1];
          }
        continue;
      }
      int32_t slot = 0;
      for (int32_t k = 1; k <= nv; ++k) {
        for (int32_t j = k; j <= nv; ++j) {
          if (j == k) {
            const float c = covariance(h, k, deck);
            system.a(rowL + k, rowM + k) = c;
            system.a(rowM + k, rowL + k) = c;
          } else {
            ++slot;
            const float c = crossCovariance(h, slot, k, j, deck);
            system.a(rowL + k, rowM + j) = c;
            system.a(rowL + j, rowM + k) = c;
            system.a(rowM + j, rowL + k) = c;
            system.a(rowM + k, rowL + j) = c;
          }
        }
      }
    }
    for (int32_t k = 1; k <= nv; ++k) {
      for (int32_t j = 1; j <= nv; ++j) {
        const float unit = j == k ? 1.0f : 0.0f;
        system.a(rowL + k, constraintBase + j) = unit;
        system.a(constraintBase + j, rowL + k) = unit;
      }
    }
  }

  for (int32_t column = constraintBase + 1; column <= order; ++column) {
    for (int32_t row = constraintBase + 1; row <= order; ++row) system.a(row, column) = 0.0f;
  }

  // A removed unknown keeps only its diagonal, so it enters no other
  // equation, not even its variable's unbiasedness condition.
  for (int32_t l = 1; l <= n; ++l) {
    if (!model.isUndersampledPoint(p(l))) continue;
    for (int32_t k = 1; k <= nv; ++k) {
      if (!isMissing(deck, p(l), k)) continue;
      const int32_t r = (l - 1) * nv + k;
      for (int32_t i = 1; i <= order; ++i) {
        system.a(r, i) = 0.0f;
        system.a(i, r) = 0.0f;
      }
      system.a(r, r) = removedDiagonal;
    }
  }

  for (int32_t l = 1; l <= n; ++l) {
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

  for (int32_t l = 1; l <= n; ++l) {
    if (!model.isUndersampledPoint(p(l))) continue;
    for (int32_t k = 1; k <= nv; ++k) {
      if (!isMissing(deck, p(l), k)) continue;
      const int32_t r = (l - 1) * nv + k;
      for (int32_t column = 1; column <= nv; ++column) system.b(r, column) = 0.0f;
    }
  }

  for (int32_t k = 1; k <= nv; ++k) {
    for (int32_t j = 1; j <= nv; ++j) system.b(constraintBase + k, j) = j == k ? 1.0f : 0.0f;
  }
}

}  // namespace cokmap
