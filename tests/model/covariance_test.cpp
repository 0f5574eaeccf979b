/*
 * Pins the values of the single and cross covariance functions, the model lookup, the unit shapes
 * and the anisotropic lag. Parameters are built by params in the order model, nugget, sill, range,
 * and most expectations follow from the set 1, 11, 10, whose sill less nugget is 10. Results are
 * compared exactly where the arithmetic allows it and within a tolerance elsewhere. Two-variable
 * decks feed the cross covariance, which combines a pair entry with the entries of both variables.
 * The fault tests install the handler first, then open a trap scope, evaluate, and ask for the
 * recorded fault while the scope is still open.
 */
#include "model/covariance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <ostream>

#include "core/fault_trap.h"
#include "core/run_error.h"
#include "model/variogram_model.h"
#include "support/variogram.h"

namespace cokmap {
namespace {

using testing::params;

// The worked parameter set: c0 = 1, S = 11, a = 10.
VariogramParams worked(int32_t model) { return params(model, 1, 11, 10); }

struct WorkedValue {
  int32_t model;
  float lag;
  float expected;
  float tolerance;  // 0: exact
};

// GoogleTest prints a failing parameter through this operator; without it the message would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const WorkedValue& v) {
  return os << "model " << v.model << " lag " << v.lag << " expected " << v.expected;
}

class WorkedValueTest : public ::testing::TestWithParam<WorkedValue> {};

TEST_P(WorkedValueTest, MatchesTable) {
  const WorkedValue& v = GetParam();
  const float c = covarianceValue(v.lag, worked(v.model));
  // An exact row also fails on a last-bit change, which EXPECT_NEAR would let through.
  if (v.tolerance == 0) {
    EXPECT_EQ(c, v.expected);
  } else {
    EXPECT_NEAR(c, v.expected, v.tolerance);
  }
}

// With S - c0 = 10 and h / a = 0.5, Spherical gives 10 * (1 - 0.75 + 0.0625) = 3.125, Gaussian 10
// * exp(-0.75) = 4.72367 and Linear 10 - 5 = 5. Lag 0 gives the full sill 11, not 10, in each
// model.
INSTANTIATE_TEST_SUITE_P(AllModels, WorkedValueTest,
                         ::testing::Values(WorkedValue{1, 0, 11, 0}, WorkedValue{1, 5, 3.125f, 0},
                                           WorkedValue{1, 10, 0, 0}, WorkedValue{1, 15, 0, 0},
                                           WorkedValue{2, 0, 11, 0},
                                           WorkedValue{2, 5, 4.72367f, 5e-6f},
                                           WorkedValue{2, 10, 0.497870f, 1e-6f},
                                           WorkedValue{2, 15, 0.0117092f, 1e-7f},
                                           WorkedValue{3, 0, 11, 0}, WorkedValue{3, 5, 5, 0},
                                           WorkedValue{3, 10, 0, 0}, WorkedValue{3, 15, -5, 0}));

// Bit-exact values for c0 = 0.3, S = 7.7 where one other rounding would
// change the last bit.
TEST(Covariance, KeepsTheSinglePrecisionStoresOfTheModels) {
  struct Row {
    int32_t model;
    float lag;
    float expected;
    const char* guards;
  };
  // Hexadecimal literals name the single-precision value exactly, so no decimal conversion can
  // blur the last bit under test.
  const Row rows[] = {
      {2, 0x1.4b6e2ep-1f, 0x1.9bdc7cp+2f, "sqrt 3 as the single-precision 1.7320508"},
      {2, 0x1.118fc6p-2f, 0x1.ce7754p+2f, "a / sqrt 3 not stored"},
      {3, 0x1.f9096cp-4f, 0x1.c62290p+2f, "slope stored in single precision"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(covarianceValue(row.lag, params(row.model, 0.3f, 7.7f, 3)), row.expected)
        << row.guards;
  }
}

TEST(Covariance, ZeroLagIsTheSillWhateverTheNugget) {
  for (int32_t model : {1, 2, 3}) {
    // The covariance jumps at the origin: here it is 9.25 at lag 0, but tends to 9.25 - 7.5 = 1.75
    // as the lag shrinks towards 0.
    EXPECT_EQ(covarianceValue(0, params(model, 7.5f, 9.25f, 3)), 9.25f) << "model " << model;
  }
}

TEST(Covariance, UnknownModelCodesActAsSpherical) {
  // Compared as the whole integer: 258 and 65539 share their low byte with
  // the Gaussian and Linear codes.
  for (int32_t code : {0, 4, -1, 258, 65539}) {
    // The lags lie at zero, inside the range of 10, just below it, on it and beyond it, so both
    // sides of the cut-off are compared.
    for (float lag : {0.0f, 0.5f, 5.0f, 9.99f, 10.0f, 15.0f}) {
      EXPECT_EQ(covarianceValue(lag, worked(code)), covarianceValue(lag, worked(1)))
          << "code " << code << " lag " << lag;
    }
  }
}

TEST(ModelCatalogue, ModelCodes) {
  EXPECT_EQ(modelOf(1), VariogramModel::Spherical);
  EXPECT_EQ(modelOf(2), VariogramModel::Gaussian);
  EXPECT_EQ(modelOf(3), VariogramModel::Linear);
  for (const int other : {0, 4, -1, 1000}) EXPECT_EQ(modelOf(other), VariogramModel::Spherical);
}

TEST(ModelCatalogue, UnitShapesAreTheProgramsModelsInDouble) {
  // Nugget 0, sill 1: the program's covariance is 1 - g(lag / range) up to
  // its single-precision rounding (Linear: one unit of rise per range).
  for (const ModelEntry& entry : modelCatalogue()) {
    const VariogramParams unit = params(entry.code, 0, 1, 10);
    // At lag 5 the Spherical shape is 0.75 - 0.0625 = 0.6875, and both sides give 0.3125. Linear
    // keeps rising past the range, so at lag 25 both sides give -1.5.
    for (const double lag : {0.01, 1.0, 5.0, 9.99, 10.0, 10.01, 25.0}) {
      EXPECT_NEAR(1 - entry.unitShape(lag / 10), entry.covariance(lag, unit), 2e-7)
          << entry.name << " lag " << lag;
    }
  }
  // The Spherical reaches its sill at the range and stays there.
  EXPECT_EQ(sphericalUnitShape(1.0), 1.0);
  EXPECT_EQ(sphericalUnitShape(1e9), 1.0);
  EXPECT_EQ(sphericalUnitShape(0.5), 0.6875);
  // A NaN ratio yields the sill instead of spreading as NaN.
  EXPECT_EQ(sphericalUnitShape(std::numeric_limits<double>::quiet_NaN()), 1.0);
  EXPECT_NEAR(gaussianUnitShape(1.0), 1 - std::exp(-3.0), 1e-15);
}

TEST(ModelCatalogue, LinearInfluenceIsTheRangeTimesTheSinglePrecisionFactor) {
  EXPECT_EQ(linearInfluenceFactor, 0.449999988f);
  // The factor lies just under 0.45, yet 100 times it rounds to exactly 45 in single precision.
  EXPECT_EQ(influenceFromRange(100.0f), 45.0f);
  EXPECT_TRUE(influenceFollowsRange(3));
  EXPECT_FALSE(influenceFollowsRange(1) || influenceFollowsRange(2) || influenceFollowsRange(4));
}

TEST(Covariance, SphericalIsCutOffFromTheRangeOn) {
  const VariogramParams p = worked(1);
  EXPECT_GT(covarianceValue(9.9f, p), 0.0f);
  // The range itself already counts as outside; nextafter gives the first float above 10.
  for (float lag : {10.0f, std::nextafter(10.0f, 11.0f), 10.5f, 1.0e6f}) {
    EXPECT_EQ(covarianceValue(lag, p), 0.0f) << "lag " << lag;
  }
  // A range of 0 or below never divides: 0 everywhere, zero lag included.
  for (float range : {0.0f, -0.0f, -5.0f}) {
    for (float lag : {0.0f, 1.0f}) {
      EXPECT_EQ(covarianceValue(lag, params(1, 1, 11, range)), 0.0f)
          << "range " << range << " lag " << lag;
    }
  }
}

TEST(Covariance, LinearFallsBelowZeroAndGaussianNeverCutsOff) {
  EXPECT_FLOAT_EQ(covarianceValue(20, worked(3)), -10.0f);
  EXPECT_NEAR(covarianceValue(10, worked(2)), 10 * std::exp(-3.0), 1e-6);
  // 10 * exp(-12) is about 6e-5: small at twice the range, but still positive.
  EXPECT_GT(covarianceValue(20, worked(2)), 0.0f);
}

InputDeck twoVariableDeck(const VariogramParams& first, const VariogramParams& second,
                          const VariogramParams& pair) {
  InputDeck deck;
  deck.options.variableCount = 2;
  deck.variograms[0] = first;
  deck.variograms[1] = second;
  deck.pairCount = 1;
  deck.crossVariograms[0] = pair;
  return deck;
}

TEST(CrossCovariance, WorkedValueAndZeroLag) {
  const InputDeck deck = twoVariableDeck(worked(1), worked(1), params(1, 2, 30, 10));
  // Slot 1 is crossVariograms[0]. The pair gives 28 * 0.3125 = 8.75 and each variable 3.125, so
  // the result is 0.5 * (8.75 - 3.125 - 3.125) = 1.25.
  EXPECT_EQ(crossCovariance(5, 1, 1, 2, deck), 1.25f);
  EXPECT_EQ(crossCovariance(0, 1, 1, 2, deck), 0.5f * (30 - 11 - 11));
}

TEST(CrossCovariance, DoesNotDependOnTheOrderOfTheVariables) {
  const InputDeck deck =
      twoVariableDeck(params(2, 0.5f, 7, 120), params(3, 1.5f, 4, 80), params(1, 3, 16, 100));
  // The variables differ in model, nugget, sill and range, so a swap cannot hide behind equal
  // terms. Lags 79 and 99 fall just inside the ranges 80 and 100, and 150 is beyond all three.
  for (float lag : {0.0f, 1.0f, 33.3f, 79.0f, 99.0f, 150.0f}) {
    EXPECT_EQ(crossCovariance(lag, 1, 1, 2, deck), crossCovariance(lag, 1, 2, 1, deck))
        << "lag " << lag;
  }
}

TEST(CrossCovariance, AdditivePairModelGivesZero) {
  for (int32_t model : {1, 2, 3}) {
    // The pair's nugget and sill are the sums of the variables' own, 3 = 1 + 2 and 16 = 11 + 5, so
    // the three terms cancel. The tolerance covers their separate rounding.
    const InputDeck deck = twoVariableDeck(params(model, 1, 11, 10), params(model, 2, 5, 10),
                                           params(model, 3, 16, 10));
    for (float lag : {0.0f, 0.1f, 2.5f, 7.0f, 10.0f, 14.0f}) {
      EXPECT_NEAR(crossCovariance(lag, 1, 1, 2, deck), 0.0f, 2e-6f)
          << "model " << model << " lag " << lag;
    }
  }
}

TEST(AnisotropicLag, ScalesOnlyTheComponentAcrossTheAngle) {
  const float halfPi = std::numbers::pi_v<float> / 2;
  // At angle 0 the y component is stretched: 3 * 3 + 8 * 8 = 73. At a right angle it is x instead:
  // 6 * 6 + 4 * 4 = 52.
  EXPECT_FLOAT_EQ(anisotropicLag(3, 4, 0.0f, 2), std::sqrt(73.0f));
  EXPECT_FLOAT_EQ(anisotropicLag(3, 4, halfPi, 2), std::sqrt(52.0f));
  EXPECT_FLOAT_EQ(anisotropicLag(-3, -4, halfPi, 2), std::sqrt(52.0f));
  EXPECT_EQ(anisotropicLag(3, 4, Direction::of(halfPi), 2), anisotropicLag(3, 4, halfPi, 2));
  for (float angle : {0.0f, 0.3f, halfPi, 2.5f, -1.0f}) {
    // Ratio 1 stretches nothing, so the lag stays the plain distance 5 at each angle.
    EXPECT_FLOAT_EQ(anisotropicLag(3, -4, angle, 1), 5.0f) << "angle " << angle;
  }
  EXPECT_EQ(anisotropicLag(0, 0, 0.7f, 3), 0.0f);
}

// A zero range with Gaussian or Linear divides by zero; the quotients come
// before the zero-lag test, so zero lag faults too.
struct FaultCase {
  // Also becomes the suffix of the test name, so it must be unique and contain only letters,
  // digits and underscores.
  const char* name;
  std::function<void()> evaluate;
  FaultKind kind;
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

class ZeroRangeFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ZeroRangeFaultTest, RaisesTheFault) {
  installFaultHandler();
  // The check on the kind sits in the catch block and would be skipped if nothing were thrown;
  // this flag makes a missing fault fail the test.
  bool faulted = false;
  try {
    FaultTrapScope traps;
    GetParam().evaluate();
    // Turns a fault recorded during the evaluation into the exception caught below.
    throwIfFaulted();
  } catch (const FloatingPointFault& fault) {
    faulted = true;
    EXPECT_EQ(fault.kind(), GetParam().kind);
  }
  EXPECT_TRUE(faulted);
}

// At lag 0 the Linear first variable divides 10 by 0, while the Gaussian second variable and pair
// divide 0 by 0. The kind reported therefore tells which entry was evaluated first.
const InputDeck faultDeck =
    twoVariableDeck(params(3, 1, 11, 0), params(2, 1, 11, 0), params(2, 3, 30, 0));

INSTANTIATE_TEST_SUITE_P(
    GaussianAndLinear, ZeroRangeFaultTest,
    ::testing::Values(FaultCase{"GaussianZeroLag", [] { covarianceValue(0, params(2, 1, 11, 0)); },
                                FaultKind::Invalid},
                      FaultCase{"GaussianPositiveLag",
                                [] { covarianceValue(5, params(2, 1, 11, 0)); },
                                FaultKind::DivideByZero},
                      FaultCase{"LinearZeroLag", [] { covarianceValue(0, params(3, 1, 11, 0)); },
                                FaultKind::DivideByZero},
                      FaultCase{"LinearPositiveLag",
                                [] { covarianceValue(5, params(3, 1, 11, 0)); },
                                FaultKind::DivideByZero},
                      FaultCase{"LinearNoStructure", [] { covarianceValue(5, params(3, 4, 4, 0)); },
                                FaultKind::Invalid},
                      // The pair entry is evaluated first, then the first variable.
                      FaultCase{"CrossPairFirst", [] { crossCovariance(0, 1, 1, 2, faultDeck); },
                                FaultKind::Invalid},
                      FaultCase{"CrossFirstVariableBeforeSecond",
                                [] {
                                  InputDeck deck = faultDeck;
                                  // A Spherical pair with a positive range cannot fault, which
                                  // leaves the two variables: DivideByZero means the first came
                                  // before the second, which would have given Invalid.
                                  deck.crossVariograms[0] = params(1, 3, 30, 10);
                                  crossCovariance(0, 1, 1, 2, deck);
                                },
                                FaultKind::DivideByZero}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(Covariance, SphericalZeroRangeDoesNotFault) {
  installFaultHandler();
  FaultTrapScope traps;
  EXPECT_EQ(covarianceValue(0, params(1, 1, 11, 0)), 0.0f);
  EXPECT_EQ(covarianceValue(3, params(1, 1, 11, 0)), 0.0f);
  // Nothing here throws on a fault, so the record is read directly and must be empty.
  EXPECT_EQ(takeFault(), std::nullopt);
}

}  // namespace
}  // namespace cokmap
