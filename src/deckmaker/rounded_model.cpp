/*
 * Derives the variogram models of pair sums from a coregionalization, and lists the shrinks that
 * can weaken their cross parts.
 */
#include "deckmaker/rounded_model.h"

namespace cokmap::deckmaker {

std::vector<FittedModel> pairSumModels(const Coregionalization& lmc,
                                       std::span<const std::pair<int, int>> pairs, double shrink) {
  std::vector<FittedModel> models;
  const double cross = 2 * (1 - shrink);
  for (auto [i, j] : pairs) {
    FittedModel m = lmc.entry(i, j);
    m.nugget = lmc.nugget(i, i) + lmc.nugget(j, j) + cross * lmc.nugget(i, j);
    m.partialSill = lmc.structure(i, i) + lmc.structure(j, j) + cross * lmc.structure(i, j);
    models.push_back(m);
  }
  return models;
}

std::vector<double> roundingShrinks() {
  std::vector<double> shrinks;
  // Gives seven values, the last 0.004096; the next, 0.016384, is past the limit.
  for (double s = 1e-6; s <= 1e-2; s *= 4) shrinks.push_back(s);
  return shrinks;
}

}  // namespace cokmap::deckmaker
