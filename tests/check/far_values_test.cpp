// Values far outside the rest: the codes of missing samples are found,
// the tail of a skewed variable and values of few or equal kinds are not.
#include "check/far_values.h"

#include <gtest/gtest.h>
#include <cmath>

namespace cokmap::check {
namespace {

// Values of 10 to 500 (20 of them, evenly spread), with `extra` put at
// the positions given.
std::vector<double> spread(std::vector<std::pair<std::size_t, double>> extra) {
  std::vector<double> values;
  for (int i = 0; i < 20; ++i) values.push_back(10 + 490.0 * i / 19);
  for (auto [at, v] : extra) values[at] = v;
  return values;
}

TEST(FarValues, FindsCodesAndLeavesTheTailsOfSkewedValues) {
  // Log-normal values (sigma 1.2, at normal scores -2.2 to 2.2): the
  // largest is 14 times the median, a tail and no code.
  std::vector<double> skewed;
  for (int i = 0; i <= 40; ++i) skewed.push_back(100 * std::exp(1.2 * (-2.2 + 0.11 * i)));
  struct Case {
    const char* name;
    std::vector<double> values;
    std::vector<std::size_t> far;
  };
  const std::vector<Case> cases = {
      {"-9999 codes", spread({{3, -9999}, {11, -9999}}), {3, 11}},
      {"99999 code", spread({{17, 99999}}), {17}},
      {"no code", spread({}), {}},
      {"a skewed tail", skewed, {}},
      {"fewer than 8 values", {1, 2, 3, 4, 5, 6, -9999}, {}},
      {"equal values but one code", {5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 4, -9999}, {11}},
      {"all equal", std::vector<double>(10, 3.0), {}},
  };
  for (const Case& c : cases) {
    const FarValues far = farValues(c.values);
    EXPECT_EQ(far.indices, c.far) << c.name;
  }
  const FarValues quartiles = farValues(spread({}));
  EXPECT_NEAR(quartiles.lowerQuartile, 10 + 490.0 * 4.75 / 19, 1e-9);
  EXPECT_NEAR(quartiles.upperQuartile, 10 + 490.0 * 14.25 / 19, 1e-9);
}

}  // namespace
}  // namespace cokmap::check
