/*
 * Clamps the variance bands of each row against their sills before handing the row to the next
 * sink. The constructor lays out one sill per band, in band order, and takeRow works through a
 * copy of the row by that list.
 */
#include "mapping/rounded_variances.h"

#include "companion/rounded_variance.h"

namespace cokmap::mapping {

RoundedVariances::RoundedVariances(const InputDeck& deck, int32_t columns, bool variableBands,
                                   BandRowSink& next)
    : columns_(static_cast<std::size_t>(columns)), next_(next) {
  const int32_t nv = deck.variableCount();
  double total = 0;
  // Two variables with sills 2 and 3 and variableBands give 0, 0, 2, 3, 5.
  sills_.assign(static_cast<std::size_t>(nv), 0.0);
  for (int32_t k = 1; k <= nv; ++k) {
    total += deck.variogram(k).sill;
    if (variableBands) sills_.push_back(deck.variogram(k).sill);
  }
  sills_.push_back(total);
}

void RoundedVariances::takeRow(int32_t row, std::span<const float> values) {
  row_.assign(values.begin(), values.end());
  for (std::size_t band = 0; band < sills_.size(); ++band) {
    if (sills_[band] == 0) continue;
    for (std::size_t at = band * columns_; at < (band + 1) * columns_ && at < row_.size(); ++at)
      row_[at] = companion::clampRoundedVariance(row_[at], sills_[band]);
  }
  next_.takeRow(row, row_);
}

}  // namespace cokmap::mapping
