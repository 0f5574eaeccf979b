// The analysis of the model of coregionalization: a table of sets with
// their verdicts, the limits it gives for a pair's sill against closed
// forms, and against the smallest eigenvalue of a large point set's
// covariance matrix.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>

#include "check/check.h"
#include "check/program_model.h"
#include "lmc/coregionalization.h"
#include "support/variogram.h"

namespace cokmap::check {

using findings::Finding;
using findings::Findings;
using lmc::analyseCoregionalization;
using lmc::CoregionalizationAnalysis;
using lmc::frequencyGrid;
using lmc::Interval;
using lmc::PairAnalysis;

namespace {

using cokmap::testing::params;

InputDeck modelDeck(std::vector<VariogramParams> variables, std::vector<VariogramParams> pairs) {
  InputDeck deck;
  deck.options.variableCount = static_cast<int32_t>(variables.size());
  deck.options.artSwitch = 1;
  for (std::size_t k = 0; k < variables.size(); ++k) {
    deck.variograms[k] = variables[k];
    deck.variograms[k].influence = 1e6;
  }
  deck.pairCount = static_cast<int32_t>(pairs.size());
  for (std::size_t s = 0; s < pairs.size(); ++s) deck.crossVariograms[s] = pairs[s];
  return deck;
}

struct SetCase {
  const char* name;
  std::vector<VariogramParams> variables;
  std::vector<VariogramParams> pairs;
  bool shared;
  bool nuggetValid;
  bool structuredValid;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class SetVerdict : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetVerdict, MatchesTheExpectedVerdict) {
  const SetCase& c = GetParam();
  const CoregionalizationAnalysis a = analyseCoregionalization(modelDeck(c.variables, c.pairs));
  ASSERT_TRUE(a.analysed);
  EXPECT_EQ(a.sharedStructure, c.shared);
  EXPECT_EQ(a.nuggetValid, c.nuggetValid) << a.nuggetSmallest;
  EXPECT_EQ(a.structuredValid, c.structuredValid) << a.structuredSmallest;
}

// Variables: sills 0.1 + 0.9 and 0.2 + 1.8 above their nuggets; the pair's
// structured sill must lie within 2.7 -+ 2 sqrt(1.62) = [0.1544, 5.2456]
// and its nugget within 0.3 -+ 2 sqrt(0.02) = [0.0172, 0.5828].
INSTANTIATE_TEST_SUITE_P(
    Sets, SetVerdict,
    ::testing::Values(SetCase{"ValidLinearModel",
                              {params(1, 0.1f, 1, 400), params(1, 0.2f, 2, 400)},
                              {params(1, 0.3f, 4, 400)},
                              true,
                              true,
                              true},
                      SetCase{"CrossSillTooLarge",
                              {params(1, 0.1f, 1, 400), params(1, 0.2f, 2, 400)},
                              {params(1, 0.3f, 6, 400)},
                              true,
                              true,
                              false},
                      SetCase{"CrossSillTooSmall",
                              {params(1, 0.1f, 1, 400), params(1, 0.2f, 2, 400)},
                              {params(1, 0.3f, 0.4f, 400)},
                              true,
                              true,
                              false},
                      SetCase{"NuggetMatrixOnly",
                              {params(1, 0.1f, 1, 400), params(1, 0.2f, 2, 400)},
                              {params(1, 1.0f, 4.7f, 400)},
                              true,
                              false,
                              true},
                      SetCase{"GaussianLinearModel",
                              {params(2, 0, 1, 50), params(2, 0, 4, 50)},
                              {params(2, 0, 8.9f, 50)},
                              true,
                              true,
                              true},
                      SetCase{"LinearSlopes",
                              {params(3, 0, 1, 100), params(3, 0, 1, 100)},
                              {params(3, 0, 3, 100)},
                              true,
                              true,
                              true},
                      SetCase{"ValidWithDifferingRanges",
                              {params(1, 0, 0.9f, 400), params(1, 0, 1.8f, 300)},
                              {params(1, 0, 2.4f, 350)},
                              false,
                              true,
                              true},
                      SetCase{"InvalidOnlyAtSomeFrequencies",
                              {params(1, 0, 0.9f, 400), params(1, 0, 1.8f, 300)},
                              {params(1, 0, 3.3f, 350)},
                              false,
                              true,
                              false},
                      SetCase{"ShorterGaussianPair",
                              {params(2, 0, 1, 100), params(2, 0, 1, 100)},
                              {params(2, 0, 2.5f, 90)},
                              false,
                              true,
                              false},
                      SetCase{"SphericalAndGaussianMixed",
                              {params(1, 0, 1, 100), params(2, 0, 1, 100)},
                              {params(1, 0, 2, 100)},
                              false,
                              true,
                              false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PairLimits, AgreeWithTheTwoByTwoClosedForm) {
  // Two variables: (b_p - b_1 - b_2)^2 / 4 <= b_1 b_2.
  const CoregionalizationAnalysis a = analyseCoregionalization(
      modelDeck({params(1, 0.1f, 1, 400), params(1, 0.2f, 2, 400)}, {params(1, 1.0f, 9, 400)}));
  ASSERT_FALSE(a.structuredValid);
  ASSERT_FALSE(a.nuggetValid);
  const double b1 = double(1.0f) - double(0.1f), b2 = double(2.0f) - double(0.2f);
  const PairAnalysis& p = a.pairAnalyses.at(0);
  EXPECT_NEAR(p.sillInterval.low, b1 + b2 - 2 * std::sqrt(b1 * b2), 1e-6);
  EXPECT_NEAR(p.sillInterval.high, b1 + b2 + 2 * std::sqrt(b1 * b2), 1e-6);
  const double c1 = double(0.1f), c2 = double(0.2f);
  EXPECT_NEAR(p.nuggetInterval.low, c1 + c2 - 2 * std::sqrt(c1 * c2), 1e-7);
  EXPECT_NEAR(p.nuggetInterval.high, c1 + c2 + 2 * std::sqrt(c1 * c2), 1e-7);
  EXPECT_NEAR(p.zeroLagCorrelation, 0.5 * (9 - 1 - 2) / std::sqrt(2.0), 1e-6);
}

TEST(PairLimits, NameTheFaultyPairOfThree) {
  // Pair (1,3) alone is too strongly correlated; the other two pairs are
  // moderate, and no value of theirs can mend it.
  const CoregionalizationAnalysis a = analyseCoregionalization(
      modelDeck({params(1, 0, 1, 400), params(1, 0, 1, 400), params(1, 0, 1, 400)},
                {params(1, 0, 2.6f, 400), params(1, 0, 4.3f, 400), params(1, 0, 2.6f, 400)}));
  ASSERT_FALSE(a.structuredValid);
  for (const PairAnalysis& p : a.pairAnalyses) {
    const double sill = a.pairs[p.slot - 1].structuredSill;
    const bool named = !p.sillInterval.empty() && !p.sillInterval.contains(sill);
    EXPECT_EQ(named, p.first == 1 && p.second == 3) << p.first << "," << p.second;
  }
}

TEST(PairLimits, ZeroRangeGaussianIsNotAnalysed) {
  const CoregionalizationAnalysis a = analyseCoregionalization(
      modelDeck({params(2, 0, 1, 0), params(1, 0, 1, 100)}, {params(1, 0, 2, 100)}));
  EXPECT_FALSE(a.analysed);
}

// The smallest eigenvalue of the covariance matrix of 500 random points in
// a square of side `side`, as the program's covariances give it, relative
// to the largest.
double smallestDataEigenvalue(const InputDeck& base, float pairSill, float side, int count = 500) {
  InputDeck deck = base;
  deck.crossVariograms[0].sill = pairSill;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(0, side);
  deck.points.clear();
  for (int i = 0; i < count; ++i) {
    DataPoint p;
    p.x = coordinate(random);
    p.y = coordinate(random);
    p.values = {1, 1, 0, 0, 0};
    deck.points.push_back(p);
  }
  deck.grid.rowCount = 1;
  deck.grid.columnCount = 1;
  const ProgramModel model(deck);
  Findings findings;
  checkDataCovariance(model, CheckSettings{}, findings);
  const Finding* f = findings.all().empty() ? nullptr : &findings.all().front();
  EXPECT_NE(f, nullptr);
  return f ? f->values.at(0).second / f->values.at(1).second : 0;
}

Interval sillLimits(InputDeck deck) {
  deck.crossVariograms[0].sill = 50;  // outside, so that the limits are worked out
  const CoregionalizationAnalysis a = analyseCoregionalization(deck);
  EXPECT_FALSE(a.structuredValid);
  return a.pairAnalyses.at(0).sillInterval;
}

struct Probe {
  double factor;  // of the limit
  bool indefinite;
};

TEST(PairLimits, DataCovarianceTurnsIndefiniteExactlyAtTheLimitsOfALinearModel) {
  // One structure: the matrix is the sill matrix (Kronecker) the point
  // correlations, so its sign changes exactly at the limits.
  const InputDeck deck =
      modelDeck({params(1, 0, 0.9f, 400), params(1, 0, 1.8f, 400)}, {params(1, 0, 2.4f, 400)});
  const Interval in = sillLimits(deck);
  ASSERT_FALSE(in.empty());
  for (const Probe p : {Probe{0.998, false}, Probe{1.002, true}}) {
    EXPECT_EQ(smallestDataEigenvalue(deck, static_cast<float>(in.high * p.factor), 1200) < -1e-7,
              p.indefinite)
        << "high x " << p.factor;
    EXPECT_EQ(smallestDataEigenvalue(deck, static_cast<float>(in.low / p.factor), 1200) < -1e-7,
              p.indefinite)
        << "low / " << p.factor;
  }
}

// Differing ranges: here the limit comes from frequency 0 (a pair range 3
// times the variables' makes the integral of the cross-covariance too
// large), 4/9 of a unit sill. A finite point set shows the fault only once
// it outweighs the diagonal, so the probe beyond the limit is 25 % out.
TEST(PairLimits, DataCovarianceTurnsIndefiniteBeyondTheLimitsOfDifferingRanges) {
  const InputDeck deck =
      modelDeck({params(1, 0, 1, 100), params(1, 0, 1, 100)}, {params(1, 0, 0.2f, 300)});
  const Interval in = sillLimits(deck);
  ASSERT_FALSE(in.empty());
  EXPECT_NEAR(in.high, 4.0 / 9, 1e-6);
  // With equal variables, no structured sill of the pair is the lower limit.
  EXPECT_NEAR(in.low, 0, 1e-9);
  const float middle = static_cast<float>(0.5 * (in.low + in.high));
  EXPECT_GT(smallestDataEigenvalue(deck, middle, 1200, 900), -1e-9);
  for (const Probe p : {Probe{0.99, false}, Probe{1.25, true}}) {
    const double high =
        smallestDataEigenvalue(deck, static_cast<float>(in.high * p.factor), 1200, 900);
    EXPECT_EQ(high < -1e-7, p.indefinite) << "high x " << p.factor;
  }
}

TEST(FrequencyGrid, ReachesBeyondTheShortestRangeAndBelowTheLongest) {
  const std::vector<double> grid = frequencyGrid({10, 1000});
  EXPECT_EQ(grid.front(), 0);
  EXPECT_LE(grid[1], 0.02 / 1000 * 1.0001);
  EXPECT_GE(grid.back(), 100 / 10.0 * 0.9999);
  for (std::size_t i = 1; i < grid.size(); ++i) {
    EXPECT_GT(grid[i], grid[i - 1]);
    EXPECT_LE(grid[i] - grid[i - 1], std::max(0.0201 / 1000, 0.00501 * grid[i]));
  }
}

TEST(FrequencyGrid, StepsOverTheGapsBetweenFarRangesAndCoversEachRange) {
  // Ranges 1e-20 to 1e20: the grid follows the number of ranges, not their
  // ratio, and still steps by at most 0.5 % through each range's window.
  const std::vector<double> ranges{1e-20, 1e-6, 1.0, 3.0, 1e20};
  const std::vector<double> grid = frequencyGrid(ranges);
  EXPECT_LT(grid.size(), 200 + ranges.size() * 1900);
  for (const double a : ranges) {
    const auto first = std::lower_bound(grid.begin(), grid.end(), 0.01 / a);
    ASSERT_NE(first, grid.end());
    EXPECT_LE(*first, std::max(0.0201 / 1e20, 0.01 / a * 1.00501)) << a;
    for (auto w = first + 1; w != grid.end() && *w <= 100 / a; ++w)
      EXPECT_LE(*w - *(w - 1), std::max(0.0201 / 1e20, 0.00501 * *w)) << a << " at " << *w;
  }
}

}  // namespace
}  // namespace cokmap::check
