/*
 * Passes single-precision variances through a clamp in place, against the variable's sill, or
 * against the sum of the sills for the total.
 */
#include "companion/rounded_variance.h"
#include "python/bindings.h"

namespace cokmap::python {

void clampRoundedVariances(const InputDeck& deck, int64_t count, float* variance,
                           float* systemVariance, float* totalVariance) {
  double total = 0;
  for (int32_t k = 1; k <= deck.variableCount(); ++k) {
    const double sill = deck.variogram(k).sill;
    total += sill;
    // Variable k's values form one block: with count 10, variable 3 starts at 20.
    const int64_t first = int64_t(k - 1) * count;
    for (int64_t t = first; t < first + count; ++t) {
      variance[t] = companion::clampRoundedVariance(variance[t], sill);
      systemVariance[t] = companion::clampRoundedVariance(systemVariance[t], sill);
    }
  }
  for (int64_t t = 0; t < count; ++t)
    totalVariance[t] = companion::clampRoundedVariance(totalVariance[t], total);
}

}  // namespace cokmap::python
