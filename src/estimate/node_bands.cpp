/*
 * Turns one node's result into a flat row of bands in three steps. Variances are formed first,
 * then copied along with the estimates, and blanking comes last, since the copy would overwrite
 * its NaN.
 */
#include "estimate/node_bands.h"

#include <limits>

#include "mapping/undefined_nodes.h"

namespace cokmap::estimate {

void programVariances(const InputDeck& deck, const NodeResult& result, std::span<float> out) {
  if (!deck.options.resultFiles()) return;
  for (int32_t k = 1; k <= deck.variableCount(); ++k)
    out[static_cast<size_t>(k - 1)] = variableVariance(deck, result, k);
}

void nodeBandValues(const NodeResult& result, std::span<const float> variances, int32_t nv,
                    bool withVariances, std::span<float> out) {
  const auto count = static_cast<size_t>(nv);
  for (size_t k = 0; k < count; ++k) {
    out[k] = result.estimates[k];
    if (withVariances) out[count + k] = variances[k];
  }
  // With nv = 2 the total lands at index 4, after two estimates and two variances, or at index 2
  // without variances.
  out[bandCountOf(nv, withVariances) - 1] = result.totalVariance;
}

void blankUnsampled(uint8_t unsampledMask, int32_t nv, bool withVariances, std::span<float> bands) {
  if (unsampledMask == 0) return;
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const auto count = static_cast<size_t>(nv);
  for (size_t k = 0; k < count; ++k) {
    if (!mapping::lacksVariable(unsampledMask, static_cast<int32_t>(k + 1))) continue;
    bands[k] = nan;
    if (withVariances) bands[count + k] = nan;
  }
  // One missing variable is enough to void the total.
  bands[bandCountOf(nv, withVariances) - 1] = nan;
}

}  // namespace cokmap::estimate
