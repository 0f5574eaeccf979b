#pragma once
// The covariates of a drift at the data points, as the estimator takes them.

#include <vector>

namespace cokmap::variants {

struct CovariateTable {
  // values[c][p - 1]: covariate c of DriftSpec::covariates() at data point
  // p; NaN where the point has none.
  std::vector<std::vector<double>> values;
};

}  // namespace cokmap::variants
