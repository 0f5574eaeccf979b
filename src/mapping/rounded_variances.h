#pragma once
// The variance bands as the map writes them: a variance below zero only by
// rounding (companion/rounded_variance.h), printed -0.000 or a few
// thousandths under 0 where the sill is large, is 0 in the raster and the
// pictures, so that its root, a standard deviation, is one.

#include <cstdint>
#include <span>
#include <vector>

#include "mapping/result_files.h"
#include "model/deck_tables.h"

namespace cokmap::mapping {

class RoundedVariances : public BandRowSink {
 public:
  // The bands: the deck's NV estimates, then (with `variableBands`) its NV
  // variances, then the total variance; `columns` values a band.
  RoundedVariances(const InputDeck& deck, int32_t columns, bool variableBands, BandRowSink& next);
  void takeRow(int32_t row, std::span<const float> values) override;

 private:
  std::size_t columns_;
  std::vector<double> sills_;  // per band; 0 for an estimate band (left as it is)
  BandRowSink& next_;
  std::vector<float> row_;
};

}  // namespace cokmap::mapping
