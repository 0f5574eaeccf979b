#pragma once
// Values far outside the rest of a variable's: the -9999 or 99999 that
// marks a missing sample among values of 10 to 500, which the variograms
// and every estimate near it would take as data.

#include <cstddef>
#include <span>
#include <vector>

namespace cokmap::check {

struct FarValues {
  double lowerQuartile = 0;
  double upperQuartile = 0;
  std::vector<std::size_t> indices;  // into the values given, in order
};

// A value lies far outside the rest when it lies more than ten
// interquartile ranges beyond the quartiles (the 10th to 90th percentile
// span where the quartiles coincide) and, when every value is positive, on
// the logarithmic scale too by three of its interquartile ranges, so the
// tail of a skewed variable is not taken for a code. Fewer than 8 values, or
// values that do not spread, have none.
FarValues farValues(std::span<const double> values);

}  // namespace cokmap::check
