#include "grid/system_variance.h"

#include "core/real32.h"

namespace cokmap {

float systemVariance(const InputDeck& deck, const CokrigingSystem& system,
                     const WeightMatrix& weights, int32_t k) {
  const int32_t nv = system.sizes.variableCount;
  const int32_t n = system.sizes.blockColumnCount - 1;
  // In the order of the program's covariance term (neighbour, then
  // variable), one rounding per addition: the covariances are symmetric,
  // so b(L K3, K) is the b(L K, K3) that the program's term reads.
  float term = 0.0f;
  for (int32_t l = 1; l <= n; ++l)
    for (int32_t k3 = 1; k3 <= nv; ++k3) {
      const int32_t r = (l - 1) * nv + k3;
      term = f32(double(term) + double(system.b(r, k)) * double(weights.w(r, k)));
    }
  const float multiplier = weights.w(nv * n + k, k);
  return f32((double(deck.variogram(k).sill) - double(term)) - double(multiplier));
}

}  // namespace cokmap
