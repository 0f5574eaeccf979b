// A variance below zero only by rounding is 0 in the companions' outputs;
// one more negative than the bound says the model is wrong and is kept.
#include "companion/rounded_variance.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace cokmap::companion {
namespace {

TEST(RoundedVariance, OnlyRoundingIsClampedToZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float variance;
    double sill;
    float expected;
  };
  const Case cases[] = {
      {-8.4e-7f, 1, 0},      // the rounding at a sample point
      {-0.0f, 1, 0},         // printed -0.000
      {-0.004f, 1000, 0},    // a few thousandths under 0 where the sill is large
      {-1e-5f, 1, 0},        // the bound itself
      {-2e-5f, 1, -2e-5f},   // beyond it: kept
      {-0.5f, 1000, -0.5f},  //
      {0.25f, 1, 0.25f},     // positive as it is
  };
  for (const Case& c : cases) {
    const float clamped = clampRoundedVariance(c.variance, c.sill);
    EXPECT_EQ(clamped, c.expected) << c.variance << " of sill " << c.sill;
    EXPECT_FALSE(std::signbit(clamped) && clamped == 0) << c.variance;
  }
  EXPECT_TRUE(std::isnan(clampRoundedVariance(nan, 1)));
}

}  // namespace
}  // namespace cokmap::companion
