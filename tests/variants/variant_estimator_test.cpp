// The co-kriging variants: ordinary co-kriging as the policy estimator
// gives it, drift that reproduces the trend it models, simple co-kriging
// that falls back on its means, blocks whose 1 x 1 is the point, and the
// targets where the system cannot be solved named, not answered.

#include "variants/variant_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "grid/policy_estimator.h"
#include "support/variogram.h"
#include "variants/block_discretisation.h"

namespace cokmap::variants {
namespace {

using Field = std::function<double(double x, double y, int32_t k)>;

// `points` points scattered over a 300 x 300 square, NV variables of an
// intrinsic coregionalisation (spherical, range 150, `correlation`, a
// tenth of each sill as nugget unless `nugget` is false), values from
// `field` (else random), every point eligible everywhere.
InputDeck makeDeck(int32_t nv, int32_t points, const Field& field = nullptr, bool nugget = true,
                   float angle = 0, float ratio = 1, float correlation = 0.6f) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> coordinate(0, 300);
  std::uniform_real_distribution<float> value(1, 9);
  InputDeck deck;
  deck.options.variableCount = nv;
  deck.options.artSwitch = 1;
  deck.options.resultFileSwitch = 1;
  deck.grid = {12, 12, 300, 300, 25, 25};
  auto sill = [](int32_t k) { return 2.0f + float(k); };
  for (int32_t k = 0; k < nv; ++k) {
    deck.variograms[k] = cokmap::testing::params(1, nugget ? 0.1f * sill(k) : 0.0f, sill(k), 150);
    deck.variograms[k].influence = 1e6f;
  }
  deck.variograms[0].angle = angle;
  deck.variograms[0].ratio = ratio;
  deck.pairCount = nv * (nv - 1) / 2;
  for (int32_t i = 0, s = 0; i < nv; ++i)
    for (int32_t j = i + 1; j < nv; ++j, ++s) {
      const float sum = sill(i) + sill(j) + 2 * correlation * std::sqrt(sill(i) * sill(j));
      deck.crossVariograms[s] = cokmap::testing::params(1, nugget ? 0.1f * sum : 0.0f, sum, 150);
    }
  for (int32_t p = 0; p < points; ++p) {
    DataPoint point;
    point.x = coordinate(random);
    point.y = coordinate(random);
    for (int32_t k = 0; k < nv; ++k)
      point.values[k] = field ? float(field(point.x, point.y, k + 1)) : value(random);
    deck.points.push_back(point);
  }
  return deck;
}

DriftSpec drift(std::vector<std::string> options, int32_t nv) { return parseDrift(options, nv); }

// Targets between the data, a 9 x 9 lattice off the points.
std::vector<std::pair<float, float>> targets() {
  std::vector<std::pair<float, float>> t;
  for (int32_t i = 0; i < 9; ++i)
    for (int32_t j = 0; j < 9; ++j) t.emplace_back(17.5f + 33 * i, 12.25f + 33 * j);
  return t;
}

// Ordinary co-kriging is the policy estimator's, under either rule.
TEST(VariantEstimator, OrdinaryIsThePolicyEstimators) {
  struct Case {
    int32_t nv;
    NeighbourhoodPolicy policy;
    float angle, ratio;
    float correlation = 0.6f;
    // One point in `sparse` keeps variable 2 (0: every point keeps every
    // variable); such a deck is undersampled.
    int32_t sparse = 0;
  };
  const Case cases[] = {
      {1, NeighbourhoodPolicy::deck(), 0, 1},
      {2, NeighbourhoodPolicy::deck(), 0, 1},
      {3, NeighbourhoodPolicy::deck(), 35, 2.5f},
      {2, NeighbourhoodPolicy::perVariablePoints(8), 0, 1},
      {3, NeighbourhoodPolicy::perVariablePoints(6), -60, 1.8f},
      // No valid coregionalisation: covariances that are not positive
      // definite, solved all the same (by LU), as the program solves them.
      {2, NeighbourhoodPolicy::deck(), 0, 1, 1.3f},
      // A sparse secondary: under the deck's rule the program's variance
      // drops a neighbour that misses a value, the system's does not.
      {2, NeighbourhoodPolicy::deck(), 0, 1, 0.6f, 4},
      {3, NeighbourhoodPolicy::perVariablePoints(5), 20, 1.5f, 0.6f, 5},
  };
  for (const Case& c : cases) {
    InputDeck deck = makeDeck(c.nv, 70, nullptr, true, c.angle, c.ratio, c.correlation);
    deck.options.undersampledSwitch = c.sparse > 0 ? 1 : 0;
    for (int32_t p = 0; c.sparse > 0 && p < deck.pointCount(); ++p)
      if (p % c.sparse != 0) deck.points[std::size_t(p)].values[1] = 0.0f;
    const DerivedModel model(deck);
    const NeighbourIndex index(model);
    PolicyEstimator policy(index, c.policy);
    VariantEstimator variant(index, c.policy, Variant{});
    for (const auto& [north, west] : targets()) {
      ASSERT_TRUE(policy.estimate(north, west));
      ASSERT_TRUE(variant.estimate(north, west)) << variant.problemText();
      policy.completeVariances();
      const TargetEstimate& p = policy.result();
      const TargetEstimate& v = variant.result();
      EXPECT_EQ(v.neighbours, p.neighbours);
      for (int32_t k = 0; k < c.nv; ++k) {
        EXPECT_EQ(v.variables[k].neighbours, p.variables[k].neighbours);
        ASSERT_EQ(v.variables[k].estimable, p.variables[k].estimable);
        if (!p.variables[k].estimable) continue;
        EXPECT_NEAR(v.variables[k].estimate, p.variables[k].estimate,
                    2e-6 * std::fabs(p.variables[k].estimate))
            << c.nv << " variables at " << north << ", " << west;
        EXPECT_NEAR(v.variables[k].variance, p.variables[k].systemVariance,
                    2e-5 * deck.variograms[k].sill);
      }
    }
  }
}

// Noise-free data of a trend the drift spans: the trend comes back at
// every target, whatever the covariances, and for a block its mean over
// the discretisation.
TEST(VariantEstimator, DriftRecoversTheTrendItModels) {
  struct Case {
    const char* name;
    int32_t nv;
    std::vector<std::string> drift;
    Field trend;
    NeighbourhoodPolicy policy;
    std::optional<BlockSupport> block;
  };
  const Field planes = [](double x, double y, int32_t k) {
    return k == 1 ? 12 + 0.05 * x - 0.02 * y : -3 + 0.01 * x + 0.04 * y;
  };
  const Field quadratic = [](double x, double y, int32_t) {
    return 4 + 0.03 * x - 0.01 * y + 2e-4 * x * x - 1e-4 * x * y + 3e-4 * y * y;
  };
  const Case cases[] = {
      {"plane", 1, {"x,y"}, planes, NeighbourhoodPolicy::deck(), std::nullopt},
      {"two planes", 2, {"x,y"}, planes, NeighbourhoodPolicy::deck(), std::nullopt},
      {"per variable", 2, {"x,y"}, planes, NeighbourhoodPolicy::perVariablePoints(9), std::nullopt},
      {"quadratic",
       1,
       {"x,y,x2,xy,y2"},
       quadratic,
       NeighbourhoodPolicy::perVariablePoints(12),
       std::nullopt},
      // Squares and products without their first-order terms: the drift
      // of x2 alone is no drift of (x - c)^2, so no centring of x there.
      {"square alone",
       1,
       {"x2"},
       [](double x, double, int32_t) { return 3 + 1e-4 * x * x; },
       NeighbourhoodPolicy::perVariablePoints(10),
       std::nullopt},
      {"product alone",
       1,
       {"xy,y"},
       [](double x, double y, int32_t) { return 2 + 1e-4 * x * y - 0.01 * y; },
       NeighbourhoodPolicy::perVariablePoints(10),
       std::nullopt},
      {"plane block", 1, {"x,y"}, planes, NeighbourhoodPolicy::deck(), BlockSupport{20, 10, 4, 4}},
      {"quadratic block",
       1,
       {"x,y,x2,xy,y2"},
       quadratic,
       NeighbourhoodPolicy::perVariablePoints(12),
       BlockSupport{30, 30, 3, 3}},
  };
  for (const Case& c : cases) {
    const InputDeck deck = makeDeck(c.nv, 80, c.trend);
    const DerivedModel model(deck);
    const NeighbourIndex index(model);
    VariantEstimator estimator(index, c.policy, {drift(c.drift, c.nv), {}, c.block});
    for (const auto& [north, west] : targets()) {
      ASSERT_TRUE(estimator.estimate(north, west)) << c.name << ": " << estimator.problemText();
      for (int32_t k = 1; k <= c.nv; ++k) {
        double expected = 0;
        for (const DiscretisationPoint& d : discretise(c.block.value_or(BlockSupport{0, 0, 1, 1})))
          expected += d.weight * c.trend(west + d.dx, north + d.dy, k);
        EXPECT_NEAR(estimator.result().variables[k - 1].estimate, expected,
                    1e-6 * std::fabs(expected) + 1e-6)
            << c.name << " variable " << k << " at " << north << ", " << west;
      }
    }
  }
}

// External drift by a covariate that is the field, up to a linear map.
TEST(VariantEstimator, ExternalDriftRecoversAFieldTheCovariateIs) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> elevation(100, 900);
  InputDeck deck = makeDeck(1, 60);
  CovariateTable table{{std::vector<double>(deck.points.size())}};
  for (std::size_t p = 0; p < deck.points.size(); ++p) {
    table.values[0][p] = elevation(random);
    deck.points[p].values[0] = float(3 + 0.01 * table.values[0][p]);
  }
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  for (const NeighbourhoodPolicy& policy :
       {NeighbourhoodPolicy::deck(), NeighbourhoodPolicy::perVariablePoints(7)}) {
    VariantEstimator estimator(index, policy, {drift({"elev=dem.tif"}, 1), {}, {}}, table);
    for (const auto& [north, west] : targets()) {
      const double elev[] = {elevation(random)};
      ASSERT_TRUE(estimator.estimate(north, west, elev)) << estimator.problemText();
      EXPECT_NEAR(estimator.result().variables[0].estimate, 3 + 0.01 * elev[0], 1e-5);
    }
  }
}

// Beyond every range the data say nothing: the mean, with the sill as
// variance.
TEST(VariantEstimator, SimpleCokrigingFarFromTheDataIsTheMean) {
  const InputDeck deck = makeDeck(2, 40);
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  VariantEstimator estimator(index, NeighbourhoodPolicy::deck(), {{}, {5.2, 1.7}, {}});
  ASSERT_TRUE(estimator.estimate(2000, -1500));
  const TargetEstimate& r = estimator.result();
  EXPECT_FLOAT_EQ(r.variables[0].estimate, 5.2f);
  EXPECT_FLOAT_EQ(r.variables[1].estimate, 1.7f);
  EXPECT_FLOAT_EQ(r.variables[0].variance, deck.variograms[0].sill);
  EXPECT_FLOAT_EQ(r.variables[1].variance, deck.variograms[1].sill);
  // Near the data it is no longer the mean, and its variance is below the
  // ordinary co-kriging's (known means are information).
  VariantEstimator ordinary(index, NeighbourhoodPolicy::deck(), Variant{});
  ASSERT_TRUE(estimator.estimate(150, 150));
  ASSERT_TRUE(ordinary.estimate(150, 150));
  EXPECT_NE(estimator.result().variables[0].estimate, 5.2f);
  EXPECT_LT(estimator.result().variables[0].variance, ordinary.result().variables[0].variance);
}

// gstat's 4 Gauss-Legendre points, and any n of them integrating the
// polynomials up to degree 2n - 1 over the side exactly.
TEST(BlockDiscretisation, GaussLegendreNodes) {
  const auto four = gaussLegendre(4);
  const double nodes[] = {-0.4305681558, -0.1699905218, 0.1699905218, 0.4305681558};
  const double weights[] = {0.1739274226, 0.3260725774, 0.3260725774, 0.1739274226};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(four[i].first, nodes[i], 1e-10);
    EXPECT_NEAR(four[i].second, weights[i], 1e-10);
  }
  for (const int32_t n : {1, 2, 3, 5, 8, 17}) {
    const auto rule = gaussLegendre(n);
    for (int32_t degree = 0; degree < 2 * n; ++degree) {
      double sum = 0;
      for (const auto& [x, w] : rule) sum += w * std::pow(x, degree);
      const double exact = degree % 2 == 1 ? 0 : std::pow(0.5, degree) / (degree + 1);
      EXPECT_NEAR(sum, exact, 1e-14) << n << " points, degree " << degree;
    }
  }
  // A block: the product rule over its sides, scaled to them.
  const auto block = discretise({10, 4, 2, 3});
  ASSERT_EQ(block.size(), 6u);
  EXPECT_NEAR(block[0].dx, -10 / (2 * std::sqrt(3.0)), 1e-12);
  EXPECT_NEAR(block[0].dy, -4 * std::sqrt(0.6) / 2, 1e-12);
  EXPECT_NEAR(block[0].weight, 0.5 * 5.0 / 18, 1e-12);
  const auto regular = discretise({10, 4, 2, 1, BlockQuadrature::Regular});
  ASSERT_EQ(regular.size(), 2u);
  EXPECT_EQ(regular[1].dx, 2.5);
  EXPECT_EQ(regular[1].dy, 0);
  EXPECT_EQ(regular[1].weight, 0.5);
}

// A 1 x 1 block is the point to the bit; a larger block averages the
// nugget and the short scale away: a smaller variance.
TEST(VariantEstimator, BlocksOfOnePointAreThePoint) {
  const InputDeck deck = makeDeck(2, 70);
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  for (const Variant& base :
       {Variant{}, Variant{drift({"x,y"}, 2), {}, {}}, Variant{{}, {4.0, 5.0}, {}}}) {
    Variant single = base, large = base;
    single.block = BlockSupport{40, 25, 1, 1};
    large.block = BlockSupport{40, 40, 4, 4};
    VariantEstimator point(index, NeighbourhoodPolicy::deck(), base);
    VariantEstimator one(index, NeighbourhoodPolicy::deck(), single);
    VariantEstimator block(index, NeighbourhoodPolicy::deck(), large);
    for (const auto& [north, west] : targets()) {
      ASSERT_TRUE(point.estimate(north, west));
      ASSERT_TRUE(one.estimate(north, west));
      ASSERT_TRUE(block.estimate(north, west));
      for (int32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(one.result().variables[k].estimate, point.result().variables[k].estimate);
        EXPECT_EQ(one.result().variables[k].variance, point.result().variables[k].variance);
        EXPECT_LT(block.result().variables[k].variance, point.result().variables[k].variance);
      }
    }
  }
}

// The block-to-block covariance by hand: a 2 x 1 block of a pure nugget
// model leaves no covariance between or within its points (the zero lag
// just beyond zero), so far from the data the simple block variance is 0,
// while the point's is the sill.
TEST(VariantEstimator, BlockCovariancesLeaveTheNuggetOut) {
  InputDeck deck = makeDeck(1, 20);
  deck.variograms[0] = cokmap::testing::params(1, 2.0f, 3.0f, 10);
  deck.variograms[0].influence = 1e6f;
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  VariantEstimator block(index, NeighbourhoodPolicy::deck(),
                         {{}, {1.0}, BlockSupport{8, 4, 2, 1, BlockQuadrature::Regular}});
  ASSERT_TRUE(block.estimate(5000, 5000));
  // The sub-cells' centres are 4 apart. The spherical part (sill 1, range
  // 10) between them: 1 - 1.5 0.4 + 0.5 0.4^3 = 0.432, and 1 with itself:
  // (2 x 1 + 2 x 0.432) / 4.
  EXPECT_NEAR(block.result().variables[0].variance, (2 + 2 * 0.432) / 4, 1e-6);
}

// What the neighbourhood cannot resolve is a problem of the target, no
// number; a point without a covariate value is named.
TEST(VariantEstimator, UnresolvableTargetsAreNamed) {
  InputDeck deck = makeDeck(2, 50);
  CovariateTable table{{std::vector<double>(deck.points.size(), 7.0)}};
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  const double seven[] = {7.0};
  {  // A covariate constant over the neighbours.
    VariantEstimator e(index, NeighbourhoodPolicy::deck(), {drift({"elev"}, 2), {}, {}}, table);
    EXPECT_FALSE(e.estimate(150, 150, seven));
    EXPECT_EQ(e.problem(), TargetProblem::SingularSystem);
    EXPECT_FALSE(e.result().solved);
    EXPECT_TRUE(std::isnan(e.result().variables[0].estimate));
    EXPECT_EQ(e.result().variables[0].neighbours, 10);
    EXPECT_EQ(e.problemText(),
              "covariate 'elev' is constant over the 10 points of variable 1: the drift cannot "
              "be resolved");
  }
  {  // Two points per variable, three functions of the coordinates.
    VariantEstimator e(index, NeighbourhoodPolicy::perVariablePoints(2),
                       {drift({"x,y"}, 2), {}, {}});
    EXPECT_FALSE(e.estimate(150, 150));
    EXPECT_EQ(e.problem(), TargetProblem::SingularSystem);
    EXPECT_EQ(e.problemText(),
              "variable 1 keeps 2 points, fewer than its 3 drift functions: the drift cannot be "
              "resolved");
    // Three are enough.
    VariantEstimator three(index, NeighbourhoodPolicy::perVariablePoints(3),
                           {drift({"x,y"}, 2), {}, {}});
    EXPECT_TRUE(three.estimate(150, 150)) << three.problemText();
  }
  {  // Two points at one place without a nugget: two equal rows.
    InputDeck twin = makeDeck(1, 30, nullptr, false);
    twin.points[1].x = twin.points[0].x;
    twin.points[1].y = twin.points[0].y;
    const DerivedModel twinModel(twin);
    const NeighbourIndex twinIndex(twinModel);
    VariantEstimator e(twinIndex, NeighbourhoodPolicy::deck(), Variant{});
    EXPECT_FALSE(e.estimate(twin.points[0].y + 1, twin.points[0].x));
    EXPECT_EQ(e.problem(), TargetProblem::SingularSystem);
    EXPECT_NE(e.problemText().find("points that coincide"), std::string::npos);
  }
  {  // Too few neighbours under the deck's rule.
    NeighbourhoodPolicy near = NeighbourhoodPolicy::deck();
    near.maxDistance = 1;
    VariantEstimator e(index, near, Variant{});
    EXPECT_FALSE(e.estimate(150, 150));
    EXPECT_EQ(e.problem(), TargetProblem::TooFewNeighbours);
  }
  {  // A point without a covariate value, and a target.
    VariantEstimator all(index, NeighbourhoodPolicy::deck(), Variant{});
    ASSERT_TRUE(all.estimate(150, 150));
    CovariateTable holed = table;
    for (std::size_t p = 0; p < holed.values[0].size(); ++p) holed.values[0][p] = double(p % 7);
    const int32_t nearest = 1;
    holed.values[0][nearest - 1] = NAN;
    VariantEstimator e(index, NeighbourhoodPolicy::deck(), {drift({"elev"}, 2), {}, {}}, holed);
    const DataPoint& p = deck.point(nearest);
    EXPECT_FALSE(e.estimate(p.y + 0.5f, p.x + 0.5f, seven));
    EXPECT_EQ(e.problem(), TargetProblem::MissingCovariate);
    EXPECT_EQ(e.problemText(), "point 1 has no value of covariate 'elev'");
    const double none[] = {NAN};
    EXPECT_FALSE(e.estimate(deck.point(2).y, deck.point(2).x, none, std::vector<int32_t>{1}));
    EXPECT_EQ(e.problemText(), "the target has no value of covariate 'elev'");
    EXPECT_FALSE(e.estimateLeftOut(1));
    EXPECT_EQ(e.problemText(), "point 1, the target, has no value of covariate 'elev'");
  }
}

TEST(VariantEstimator, RefusesVariantsThatCannotBe) {
  const InputDeck deck = makeDeck(2, 20);
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  struct Case {
    Variant variant;
    CovariateTable table;
    const char* message;
  };
  const Case cases[] = {
      {{{}, {1.0}, {}}, {}, "simple co-kriging needs 2 means, one per variable, not 1"},
      {{drift({"x"}, 2), {1.0, 2.0}, {}}, {}, "cannot have a drift as well"},
      {{{}, {}, BlockSupport{0, 10, 4, 4}}, {}, "a block needs a positive width and height"},
      {{{}, {}, BlockSupport{10, 10, 0, 4}}, {}, "discretisation must be 1 to 64 points"},
      {{drift({"elev"}, 2), {}, {}}, {}, "the covariate table has 0 covariates, the drift names 1"},
      {{drift({"elev"}, 2), {}, {}},
       {{std::vector<double>(3)}},
       "has 3 values of covariate 'elev', the deck has 20 points"},
      {{drift({"x"}, 3), {}, {}}, {}, "terms for 3 variables, the deck has 2"},
  };
  for (const Case& c : cases) {
    try {
      VariantEstimator e(index, NeighbourhoodPolicy::deck(), c.variant, c.table);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
  VariantEstimator e(index, NeighbourhoodPolicy::deck(), {drift({"elev"}, 2), {}, {}},
                     {{std::vector<double>(20, 1.0)}});
  EXPECT_THROW(e.estimate(1, 1), std::invalid_argument);
}

// Leaving a point out: its own place and covariate values, the others'
// system; a reused factorisation gives what a fresh one gives.
TEST(VariantEstimator, LeaveOneOutAndReuseAgree) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> cov(0, 50);
  const InputDeck deck = makeDeck(2, 60);
  CovariateTable table{{std::vector<double>(deck.points.size())}};
  for (double& v : table.values[0]) v = cov(random);
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  const Variant variant{drift({"1:x,y", "2:elev"}, 2), {}, BlockSupport{10, 10, 2, 2}};
  const NeighbourhoodPolicy policy = NeighbourhoodPolicy::perVariablePoints(8);
  VariantEstimator kept(index, policy, variant, table);
  for (int32_t p = 1; p <= deck.pointCount(); ++p) {
    ASSERT_TRUE(kept.estimateLeftOut(p)) << kept.problemText();
    VariantEstimator fresh(index, policy, variant, table);
    const double own[] = {table.values[0][std::size_t(p - 1)]};
    const int32_t excluded[] = {p};
    ASSERT_TRUE(fresh.estimate(deck.point(p).y, deck.point(p).x, own, excluded));
    for (int32_t k = 0; k < 2; ++k) {
      EXPECT_EQ(kept.result().variables[k].estimate, fresh.result().variables[k].estimate);
      EXPECT_EQ(kept.result().variables[k].variance, fresh.result().variables[k].variance);
    }
  }
  // Targets close together share their lists: factors kept, the same bits.
  const double value[] = {20.0};
  int32_t checked = 0;
  for (float west = 100; west < 104; west += 0.5f) {
    ASSERT_TRUE(kept.estimate(150, west, value));
    VariantEstimator fresh(index, policy, variant, table);
    ASSERT_TRUE(fresh.estimate(150, west, value));
    EXPECT_EQ(kept.result().variables[0].estimate, fresh.result().variables[0].estimate);
    EXPECT_EQ(kept.result().variables[1].variance, fresh.result().variables[1].variance);
    ++checked;
  }
  EXPECT_GT(kept.reusedCount(), 0);
}

// One value left out is the deck whose value is a missing sample.
TEST(VariantEstimator, LeavingOneValueOutIsTheDeckWithoutIt) {
  const InputDeck deck = makeDeck(2, 40);
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  for (const NeighbourhoodPolicy& policy :
       {NeighbourhoodPolicy::deck(), NeighbourhoodPolicy::perVariablePoints(7)}) {
    const Variant variant{drift({"x,y"}, 2), {}, {}};
    VariantEstimator estimator(index, policy, variant);
    for (int32_t p = 1; p <= deck.pointCount(); p += 7)
      for (int32_t k = 1; k <= 2; ++k) {
        InputDeck without = deck;
        without.options.undersampledSwitch = 1;
        without.points[std::size_t(p - 1)].values[std::size_t(k - 1)] = 0.0f;
        const DerivedModel modelWithout(without);
        const NeighbourIndex indexWithout(modelWithout);
        VariantEstimator fresh(indexWithout, policy, variant);
        const DataPoint& point = deck.point(p);
        ASSERT_TRUE(estimator.estimateWithoutValue(p, k)) << estimator.problemText();
        ASSERT_TRUE(fresh.estimate(point.y, point.x));
        for (int32_t j = 0; j < 2; ++j) {
          EXPECT_EQ(estimator.result().variables[j].neighbours,
                    fresh.result().variables[j].neighbours);
          EXPECT_EQ(estimator.result().variables[j].estimate, fresh.result().variables[j].estimate);
          EXPECT_EQ(estimator.result().variables[j].variance, fresh.result().variables[j].variance);
        }
      }
  }
}

// One estimator per thread, the index shared: the same values as one
// estimator alone.
TEST(VariantEstimator, ThreadsGiveTheValuesOfOne) {
  const InputDeck deck = makeDeck(3, 90);
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  const Variant variant{drift({"x,y"}, 3), {}, BlockSupport{15, 15, 3, 3}};
  const NeighbourhoodPolicy policy = NeighbourhoodPolicy::perVariablePoints(8);
  const auto all = targets();
  auto run = [&](std::size_t begin, std::size_t step, std::vector<float>& out, int32_t threads) {
    VariantEstimator estimator(index, policy, variant, {}, threads);
    for (std::size_t t = begin; t < all.size(); t += step) {
      estimator.estimate(all[t].first, all[t].second);
      out[t] = estimator.result().variables[2].estimate;
    }
  };
  std::vector<float> alone(all.size()), together(all.size());
  run(0, 1, alone, 1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < 4; ++i) threads.emplace_back([&, i] { run(i, 4, together, 4); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(alone, together);
}

}  // namespace
}  // namespace cokmap::variants
