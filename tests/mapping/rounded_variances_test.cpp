// The map's variance bands: a variance the program printed a little under
// 0 by rounding is 0 in the raster and the pictures; estimates, larger
// negative variances and nodata pass as they are.
#include "mapping/rounded_variances.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "input/deck_file.h"

namespace cokmap::mapping {
namespace {

struct KeptRows : BandRowSink {
  std::vector<float> row;
  void takeRow(int32_t, std::span<const float> values) override {
    row.assign(values.begin(), values.end());
  }
};

TEST(RoundedVariances, VarianceBandsLoseOnlyTheirRounding) {
  // Two variables of SILL 1 and 1000; two columns a band.
  const InputDeck deck = readDeckText(
      "0 2 1 1\n1 2 10 10 1 1\n1 1 0 1 5 0 1 5\n2 1 0 1000 5 0 1 5\n1 2 1 0 1001 5 0 1 5\n"
      "1 10 1 1\n2 20 5 5\n3 30 9 9\n0 0 0 0\n",
      "two.dat");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    bool variableBands;
    std::vector<float> in, out;
  };
  const std::vector<Case> cases = {
      // estimate 1, estimate 2, variance 1, variance 2, total variance
      {true,
       {-0.0f, -3, 2, -4, -0.0f, -2e-5f, -0.004f, -0.5f, -0.005f, nan},
       {-0.0f, -3, 2, -4, 0, -2e-5f, 0, -0.5f, 0, nan}},
      // the console report: the estimates and the total variance
      {false, {-0.0f, -3, 2, -4, -0.0f, -0.02f}, {-0.0f, -3, 2, -4, 0, -0.02f}},
  };
  for (const Case& c : cases) {
    KeptRows kept;
    RoundedVariances rounded(deck, 2, c.variableBands, kept);
    rounded.takeRow(1, c.in);
    ASSERT_EQ(kept.row.size(), c.out.size());
    for (std::size_t i = 0; i < c.out.size(); ++i) {
      if (std::isnan(c.out[i])) {
        EXPECT_TRUE(std::isnan(kept.row[i])) << i;
      } else {
        EXPECT_EQ(kept.row[i], c.out[i]) << i;
        EXPECT_EQ(std::signbit(kept.row[i]), std::signbit(c.out[i])) << i;
      }
    }
  }
}

}  // namespace
}  // namespace cokmap::mapping
