// Estimates under neighbourhood policies. The deck's rule without limits
// is the node estimator of the grid walk, bit for bit; per variable, the
// lists are each variable's nearest sampled points and the estimates those
// of an independent double-precision co-kriging of the same points; the
// limits make a variable not estimable exactly where they should.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "grid/grid_estimation.h"
#include "grid/per_variable_search.h"
#include "grid/per_variable_system.h"
#include "grid/policy_estimator.h"
#include "oracle.h"
#include "support/variogram.h"

using namespace cokmap;

namespace {

struct DeckCase {
  const char* name;
  int32_t nv;
  int32_t points;
  int32_t model;
  float angle;  // of variable 1, which shapes the ranking and every lag
  float ratio;
  // One point in `sparse` keeps variable 2 (0: every point keeps every
  // variable); such a deck is undersampled.
  int32_t sparse;
};

void PrintTo(const DeckCase& c, std::ostream* os) { *os << c.name; }

// A 12 x 12 grid over a 300 x 300 square, the points scattered over it.
InputDeck makeDeck(const DeckCase& c, uint32_t seed = 7) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> coordinate(0, 300);
  std::uniform_real_distribution<float> value(1, 9);
  InputDeck deck;
  deck.options.variableCount = c.nv;
  deck.options.undersampledSwitch = c.sparse > 0 ? 1 : 0;
  deck.options.artSwitch = 1;
  deck.options.resultFileSwitch = 1;
  deck.grid = {12, 12, 300, 300, 25, 25};
  // An intrinsic coregionalization (one structure, correlation 0.6), so
  // that every system is well posed: sill s_k, and the variogram of a sum
  // s_i + s_j + 2 0.6 sqrt(s_i s_j), each with a tenth of it as nugget.
  auto sill = [](int32_t k) { return 2.0f + float(k); };
  for (int32_t k = 0; k < c.nv; ++k) {
    deck.variograms[k] = cokmap::testing::params(c.model, 0.1f * sill(k), sill(k), 150);
    deck.variograms[k].influence = 400;
  }
  deck.variograms[0].angle = c.angle;
  deck.variograms[0].ratio = c.ratio;
  deck.pairCount = c.nv * (c.nv - 1) / 2;
  for (int32_t i = 0, s = 0; i < c.nv; ++i)
    for (int32_t j = i + 1; j < c.nv; ++j, ++s) {
      const float sum = sill(i) + sill(j) + 1.2f * std::sqrt(sill(i) * sill(j));
      deck.crossVariograms[s] = cokmap::testing::params(c.model, 0.1f * sum, sum, 150);
    }
  for (int32_t p = 0; p < c.points; ++p) {
    DataPoint point;
    point.x = coordinate(random);
    point.y = coordinate(random);
    // Every slot drawn (the values past NV are not read).
    for (float& v : point.values) v = value(random);
    deck.points.push_back(point);
  }
  for (int32_t p = 0; c.sparse > 0 && c.nv > 1 && p < c.points; ++p) {
    if (p % c.sparse != 0) deck.points[std::size_t(p)].values[1] = 0.0f;
  }
  return deck;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The per-variable co-kriging of one target, in double: each variable's
// nearest `n` sampled eligible points by variable 1's distance (sorted, so
// independent of the program's placement), the full system with each
// variable's own unknowns, solved with pivoting.
struct OracleTarget {
  std::vector<std::vector<int32_t>> lists;  // sorted point numbers per variable
  std::vector<double> estimates, variances;
};

OracleTarget oracleAt(const InputDeck& deck, double north, double west, int32_t n,
                      double maxDistance = INFINITY) {
  const int32_t nv = deck.variableCount();
  const VariogramParams& first = deck.variogram(1);
  auto rankOf = [&](int32_t p) {
    return oracle::anisotropicDistance(west - deck.point(p).x, north - deck.point(p).y, first.angle,
                                       first.ratio);
  };
  auto lagOf = [&](double dx, double dy) {
    return oracle::anisotropicDistance(dx, dy, first.angle, first.ratio);
  };
  OracleTarget target;
  struct Unknown {
    int32_t point, variable;
  };
  std::vector<Unknown> unknowns;
  for (int32_t k = 1; k <= nv; ++k) {
    std::vector<std::pair<double, int32_t>> ranked;
    for (int32_t p = 1; p <= deck.pointCount(); ++p) {
      if (deck.options.undersampled() && deck.point(p).values[k - 1] == 0.0f) continue;
      const double d = rankOf(p);
      if (d <= maxDistance && d <= deck.variogram(1).influence) ranked.push_back({d, p});
    }
    std::sort(ranked.begin(), ranked.end());
    if (int32_t(ranked.size()) > n) ranked.resize(std::size_t(n));
    std::vector<int32_t> list;
    for (const auto& [d, p] : ranked) {
      list.push_back(p);
      unknowns.push_back({p, k});
    }
    std::sort(list.begin(), list.end());
    target.lists.push_back(list);
  }
  std::vector<int32_t> conditions;
  for (int32_t k = 1; k <= nv; ++k)
    if (!target.lists[std::size_t(k - 1)].empty()) conditions.push_back(k);
  const std::size_t order = unknowns.size() + conditions.size();
  std::vector<std::vector<double>> a(order, std::vector<double>(order, 0.0));
  std::vector<std::vector<double>> b(order, std::vector<double>(std::size_t(nv), 0.0));
  for (std::size_t u = 0; u < unknowns.size(); ++u) {
    const DataPoint& pu = deck.point(unknowns[u].point);
    for (std::size_t v = 0; v < unknowns.size(); ++v) {
      const DataPoint& pv = deck.point(unknowns[v].point);
      a[u][v] = oracle::covarianceBetween(deck, unknowns[u].variable, unknowns[v].variable,
                                          lagOf(double(pu.x) - pv.x, double(pu.y) - pv.y));
    }
    for (std::size_t c = 0; c < conditions.size(); ++c)
      a[u][unknowns.size() + c] = a[unknowns.size() + c][u] =
          unknowns[u].variable == conditions[c] ? 1 : 0;
    for (int32_t j = 1; j <= nv; ++j)
      b[u][std::size_t(j - 1)] = oracle::covarianceBetween(deck, unknowns[u].variable, j,
                                                           lagOf(west - pu.x, north - pu.y));
  }
  for (std::size_t c = 0; c < conditions.size(); ++c)
    b[unknowns.size() + c][std::size_t(conditions[c] - 1)] = 1;
  const auto w = oracle::solveDense(a, b);
  for (int32_t j = 1; j <= nv; ++j) {
    double estimate = 0, term = 0, multiplier = 0;
    for (std::size_t u = 0; u < unknowns.size(); ++u) {
      estimate +=
          w[u][std::size_t(j - 1)] * deck.point(unknowns[u].point).values[unknowns[u].variable - 1];
      term += w[u][std::size_t(j - 1)] * b[u][std::size_t(j - 1)];
    }
    for (std::size_t c = 0; c < conditions.size(); ++c)
      if (conditions[c] == j) multiplier = w[unknowns.size() + c][std::size_t(j - 1)];
    target.estimates.push_back(estimate);
    target.variances.push_back(deck.variogram(j).sill - term - multiplier);
  }
  return target;
}

void expectClose(double expected, float actual, double scale, const char* what) {
  EXPECT_NEAR(actual, expected, 2e-4 * scale) << what;
}

const DeckCase deckCases[] = {
    {"two_variables_isotropic", 2, 60, 1, 0, 1, 0},
    {"three_variables_anisotropic", 3, 80, 1, 35, 2.5f, 0},
    {"gaussian_sparse_secondary", 2, 120, 2, 0, 1, 6},
    {"sparse_anisotropic", 3, 150, 1, -60, 1.8f, 8},
};

class PolicyDeckTest : public ::testing::TestWithParam<DeckCase> {};

// The program's rule is the node estimator, every value to the bit.
TEST_P(PolicyDeckTest, TheDecksRuleIsTheNodeEstimator) {
  const InputDeck deck = makeDeck(GetParam());
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  NodeEstimator node(index);
  PolicyEstimator estimator(index, NeighbourhoodPolicy::deck());
  const GridGeometry& grid = model.grid();
  for (int32_t i = 1; i <= grid.rowCount; ++i)
    for (int32_t j = 1; j <= grid.columnCount; ++j) {
      const float north = nodeNorth(grid, i), west = nodeWest(grid, j);
      const bool estimated = node.estimate(i, j, north, west);
      ASSERT_EQ(estimator.estimate(north, west, {}, i, j), estimated);
      estimator.completeVariances();
      if (!estimated) continue;
      const TargetEstimate& r = estimator.result();
      EXPECT_EQ(r.neighbours, node.neighbours().count);
      bool every = true;
      for (int32_t k = 1; k <= deck.variableCount(); ++k) {
        const VariableEstimate& v = r.variables[k - 1];
        int32_t sampled = 0;
        for (int32_t l = 0; l < node.neighbours().count; ++l)
          sampled += !model.isMissing(node.neighbours().pointIndex[l], k);
        EXPECT_EQ(v.neighbours, sampled);
        EXPECT_EQ(v.estimable, sampled > 0);
        every = every && sampled > 0;
        if (!v.estimable) {
          EXPECT_TRUE(std::isnan(v.estimate));
          continue;
        }
        EXPECT_TRUE(sameBits(v.estimate, node.result().estimates[k - 1]));
        EXPECT_TRUE(sameBits(v.variance, variableVariance(deck, node.result(), k)));
      }
      if (every)
        EXPECT_TRUE(sameBits(r.totalVariance, node.result().totalVariance));
      else
        EXPECT_TRUE(std::isnan(r.totalVariance));
    }
}

// Per variable: every variable keeps its own nearest sampled points and the
// estimates and variances are the double-precision co-kriging's.
TEST_P(PolicyDeckTest, PerVariableIsTheCokrigingOfEachVariablesNearestPoints) {
  const DeckCase& c = GetParam();
  const InputDeck deck = makeDeck(c);
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  for (const int32_t n : {4, 10, 40}) {
    PolicyEstimator estimator(index, NeighbourhoodPolicy::perVariablePoints(n));
    const GridGeometry& grid = model.grid();
    for (int32_t i = 1; i <= grid.rowCount; i += 3)
      for (int32_t j = 1; j <= grid.columnCount; j += 2) {
        const float north = nodeNorth(grid, i), west = nodeWest(grid, j);
        ASSERT_TRUE(estimator.estimate(north, west));
        const OracleTarget expected = oracleAt(deck, north, west, n);
        const TargetEstimate& r = estimator.result();
        for (int32_t k = 1; k <= deck.variableCount(); ++k) {
          const VariableEstimate& v = r.variables[k - 1];
          ASSERT_EQ(v.neighbours, int32_t(expected.lists[std::size_t(k - 1)].size()));
          ASSERT_TRUE(v.estimable);
          expectClose(expected.estimates[std::size_t(k - 1)], v.estimate, 10, "estimate");
          expectClose(expected.variances[std::size_t(k - 1)], v.variance, deck.variogram(k).sill,
                      "variance");
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Decks, PolicyDeckTest, ::testing::ValuesIn(deckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The bucket search gives the full scan's lists, in its order: on scattered
// points and on a lattice, whose equal distances the point numbers settle,
// with points left out, a largest distance, an anisotropy that stretches
// the ranking, and targets inside the data, beyond them and far away.
TEST(PerVariableSearch, TheBucketsGiveTheFullScansLists) {
  struct Case {
    DeckCase deck;
    bool lattice;
    float maxDistance;
  };
  const Case cases[] = {
      {{"scattered", 3, 300, 1, 0, 1, 4}, false, INFINITY},
      {{"anisotropic", 2, 250, 1, 50, 3.5f, 9}, false, 120},
      {{"squeezed", 2, 250, 1, -20, 0.3f, 3}, false, INFINITY},
      {{"lattice", 3, 0, 1, 0, 1, 0}, true, INFINITY},
      {{"lattice_limited", 2, 0, 1, 90, 2, 0}, true, 95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck.name);
    InputDeck deck = makeDeck(c.deck);
    if (c.lattice) {
      deck.options.undersampledSwitch = 1;
      for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x) {
          DataPoint point;
          point.x = 25.0f * float(x) + 12.5f;
          point.y = 25.0f * float(y) + 12.5f;
          point.values = {1, (x + y) % 3 == 0 ? 2.0f : 0.0f, 3, 0, 0};
          deck.points.push_back(point);
        }
    }
    const DerivedModel model(deck);
    const NeighbourIndex index(model);
    VariableBuckets buckets(index);
    VariableLists scanned, searched;
    const int32_t excluded[] = {5, 17, 40};
    int32_t compared = 0;
    for (const int32_t n : {1, 6, 30})
      for (float north = -400; north <= 700; north += 37.5f)
        for (float west = -400; west <= 700; west += 41.25f) {
          for (const std::span<const int32_t> leaving :
               {std::span<const int32_t>{}, std::span<const int32_t>(excluded)}) {
            selectPerVariable(index, north, west, n, c.maxDistance, leaving, scanned);
            buckets.select(north, west, n, c.maxDistance, leaving, searched);
            for (int32_t k = 1; k <= deck.variableCount(); ++k) {
              ASSERT_EQ(searched.points[k - 1], scanned.points[k - 1])
                  << "north " << north << " west " << west << " n " << n << " variable " << k;
              compared += scanned.count(k) > 0;
            }
          }
        }
    EXPECT_GT(compared, 1000);
  }
}

// A sparse variable the deck's rule crowds out: at a node amid the dense
// points (off the lattice, away from ties) its three samples are all
// farther than ten of them, so the deck's
// list keeps none and it is not estimable; per variable it keeps them all.
TEST(PolicyEstimator, PerVariableKeepsTheSparseVariableTheDecksRuleCrowdsOut) {
  InputDeck deck = makeDeck({"crowded", 2, 0, 1, 0, 1, 0});
  deck.options.undersampledSwitch = 1;
  for (int32_t p = 0; p < 30; ++p) {
    DataPoint point;
    point.x = 140.0f + 2.0f * float(p % 6);
    point.y = 140.0f + 2.0f * float(p / 6);
    point.values = {float(1 + p % 5), 0, 0, 0, 0};
    deck.points.push_back(point);
  }
  for (const float x : {20.0f, 280.0f, 150.0f}) {
    DataPoint point;
    point.x = x;
    point.y = x == 150.0f ? 290.0f : 20.0f;
    point.values = {3, 5 + x / 100, 0, 0, 0};
    deck.points.push_back(point);
  }
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  PolicyEstimator byDeck(index, NeighbourhoodPolicy::deck());
  ASSERT_TRUE(byDeck.estimate(144.1f, 145.3f));
  EXPECT_FALSE(byDeck.result().variables[1].estimable);
  EXPECT_EQ(byDeck.result().variables[1].neighbours, 0);
  EXPECT_TRUE(std::isnan(byDeck.result().totalVariance));

  PolicyEstimator perVariable(index, NeighbourhoodPolicy::perVariablePoints(10));
  ASSERT_TRUE(perVariable.estimate(144.1f, 145.3f));
  const TargetEstimate& r = perVariable.result();
  EXPECT_EQ(r.variables[0].neighbours, 10);
  EXPECT_EQ(r.variables[1].neighbours, 3);
  EXPECT_TRUE(r.variables[1].estimable);
  EXPECT_EQ(r.neighbours, 13);
  EXPECT_FALSE(std::isnan(r.totalVariance));
  const OracleTarget expected = oracleAt(deck, 144.1f, 145.3f, 10);
  expectClose(expected.estimates[1], r.variables[1].estimate, 10, "sparse estimate");
  expectClose(expected.estimates[0], r.variables[0].estimate, 10, "dense estimate");
}

// A largest distance takes the farther points out of both rules, and a
// smallest count makes a variable with fewer points not estimable (NaN)
// while the others keep their estimates.
TEST(PolicyEstimator, LargestDistanceAndSmallestCount) {
  const InputDeck deck = makeDeck({"limits", 2, 150, 1, 30, 2, 5});
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  struct Case {
    NeighbourRule rule;
    float maxDistance;
    int32_t minPoints;
  };
  for (const Case c :
       {Case{NeighbourRule::PerVariable, 60, 0}, Case{NeighbourRule::PerVariable, 60, 4},
        Case{NeighbourRule::Deck, 60, 0}, Case{NeighbourRule::Deck, 45, 2}}) {
    NeighbourhoodPolicy policy;
    policy.rule = c.rule;
    policy.perVariable = c.rule == NeighbourRule::PerVariable ? 8 : 0;
    policy.maxDistance = c.maxDistance;
    policy.minPoints = c.minPoints;
    ASSERT_FALSE(policyProblem(policy));
    PolicyEstimator estimator(index, policy);
    int32_t blanked = 0;
    const GridGeometry& grid = model.grid();
    for (int32_t i = 1; i <= grid.rowCount; ++i)
      for (int32_t j = 1; j <= grid.columnCount; ++j) {
        const float north = nodeNorth(grid, i), west = nodeWest(grid, j);
        if (!estimator.estimate(north, west)) continue;
        const OracleTarget all = oracleAt(deck, north, west, 1000, c.maxDistance);
        for (int32_t k = 1; k <= 2; ++k) {
          const VariableEstimate& v = estimator.result().variables[k - 1];
          const auto within = int32_t(all.lists[std::size_t(k - 1)].size());
          if (c.rule == NeighbourRule::PerVariable)
            EXPECT_EQ(v.neighbours, std::min(within, 8));
          else
            EXPECT_LE(v.neighbours, within);
          EXPECT_EQ(v.estimable, v.neighbours >= std::max(c.minPoints, 1));
          EXPECT_EQ(std::isnan(v.estimate), !v.estimable);
          blanked += !v.estimable;
        }
        if (c.rule == NeighbourRule::PerVariable && estimator.result().variables[0].estimable) {
          const OracleTarget expected = oracleAt(deck, north, west, 8, c.maxDistance);
          expectClose(expected.estimates[0], estimator.result().variables[0].estimate, 10, "kept");
        }
        if (c.rule == NeighbourRule::Deck) {
          // The deck's list less the points beyond the distance, and the
          // program's system on them.
          std::vector<int32_t> kept;
          for (const int32_t p : oracle::neighboursOf(deck, north, west)) {
            const DataPoint& point = deck.point(p);
            if (oracle::anisotropicDistance(west - point.x, north - point.y, 30, 2) <=
                c.maxDistance)
              kept.push_back(p);
          }
          ASSERT_EQ(estimator.result().neighbours, int32_t(kept.size()));
          const oracle::Node expected = oracle::estimateNode(deck, i, j, kept, north, west);
          for (int32_t k = 1; k <= 2; ++k)
            if (estimator.result().variables[k - 1].estimable)
              expectClose(expected.estimates[std::size_t(k - 1)],
                          estimator.result().variables[k - 1].estimate, 10, "deck's rule");
        }
      }
    EXPECT_GT(blanked, 0) << policyOptions(policy);
  }
}

// Systems beyond the program's matrix: the large solver gives the program
// solver's bits where both apply, reused factors give a fresh estimator's,
// and 64 points of each of three variables (195 equations) are the
// double-precision co-kriging's.
TEST(PerVariableSystem, LargeSolverReuseAndSixtyFourPointsPerVariable) {
  const InputDeck deck = makeDeck({"large", 3, 260, 1, 10, 1.5f, 0});
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  VariableLists lists;
  PerVariableSystem small(model), large(model);
  for (const float west : {40.0f, 150.0f, 151.0f, 260.0f}) {
    selectPerVariable(index, 150, west, 10, INFINITY, {}, lists);
    small.solve(150, west, lists);
    large.solve(150, west, lists, true);
    for (int32_t k = 1; k <= 3; ++k) {
      EXPECT_TRUE(sameBits(small.estimate(k), large.estimate(k)));
      EXPECT_TRUE(sameBits(small.variance(k), large.variance(k)));
    }
  }
  PolicyEstimator reusing(index, NeighbourhoodPolicy::perVariablePoints(64));
  for (const float west : {100.0f, 100.5f, 101.0f}) {
    PolicyEstimator fresh(index, NeighbourhoodPolicy::perVariablePoints(64));
    ASSERT_TRUE(reusing.estimate(150, west));
    ASSERT_TRUE(fresh.estimate(150, west));
    const OracleTarget expected = oracleAt(deck, 150, west, 64);
    for (int32_t k = 1; k <= 3; ++k) {
      EXPECT_EQ(reusing.result().variables[k - 1].neighbours, 64);
      EXPECT_TRUE(sameBits(reusing.result().variables[k - 1].estimate,
                           fresh.result().variables[k - 1].estimate));
      expectClose(expected.estimates[std::size_t(k - 1)],
                  reusing.result().variables[k - 1].estimate, 10, "estimate of 64 points");
    }
  }
}

// Leaving a point out is the deck without it.
TEST(PolicyEstimator, ExcludedPointsAreAsIfAbsent) {
  InputDeck deck = makeDeck({"excluded", 2, 50, 1, 0, 1, 3});
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  InputDeck without = deck;
  without.points.erase(without.points.begin() + 6);
  const DerivedModel modelWithout(without);
  const NeighbourIndex indexWithout(modelWithout);
  PolicyEstimator a(index, NeighbourhoodPolicy::perVariablePoints(6));
  PolicyEstimator b(indexWithout, NeighbourhoodPolicy::perVariablePoints(6));
  const int32_t excluded[] = {7};
  const DataPoint& p = deck.point(7);
  ASSERT_TRUE(a.estimate(p.y, p.x, excluded));
  ASSERT_TRUE(b.estimate(p.y, p.x));
  for (int32_t k = 1; k <= 2; ++k)
    EXPECT_TRUE(
        sameBits(a.result().variables[k - 1].estimate, b.result().variables[k - 1].estimate));
}

// A value left out alone is the deck with that value missing, the point's
// others kept: the same bits, on a deck that is not undersampled too.
TEST(PolicyEstimator, AValueLeftOutAloneIsTheDeckWithoutIt) {
  for (const int32_t sparse : {0, 3}) {
    const InputDeck deck = makeDeck({"value", 3, 70, 1, 20, 1.5f, sparse});
    const DerivedModel model(deck);
    const NeighbourIndex index(model);
    PolicyEstimator estimator(index, NeighbourhoodPolicy::perVariablePoints(6));
    for (const int32_t p : {1, 9, 40})
      for (int32_t k = 1; k <= 3; ++k) {
        if (model.isMissing(p, k)) continue;
        InputDeck without = deck;
        without.options.undersampledSwitch = 1;
        without.points[std::size_t(p - 1)].values[k - 1] = 0.0f;
        const DerivedModel modelWithout(without);
        const NeighbourIndex indexWithout(modelWithout);
        PolicyEstimator fresh(indexWithout, NeighbourhoodPolicy::perVariablePoints(6));
        const DataPoint& point = deck.point(p);
        ASSERT_TRUE(estimator.estimateWithoutValue(point.y, point.x, p, k));
        ASSERT_TRUE(fresh.estimate(point.y, point.x));
        for (int32_t j = 1; j <= 3; ++j) {
          EXPECT_TRUE(sameBits(estimator.result().variables[j - 1].estimate,
                               fresh.result().variables[j - 1].estimate));
          EXPECT_EQ(estimator.result().variables[j - 1].neighbours,
                    fresh.result().variables[j - 1].neighbours);
        }
      }
  }
}

TEST(NeighbourhoodPolicy, ProblemsAndOptions) {
  NeighbourhoodPolicy policy = NeighbourhoodPolicy::perVariablePoints(0);
  EXPECT_EQ(policyProblem(policy).value_or(""), "the points per variable must be 1 to 256, not 0");
  policy.perVariable = 12;
  policy.maxDistance = -1;
  EXPECT_EQ(policyProblem(policy).value_or(""),
            "the largest distance must be a positive number, not -1");
  policy.maxDistance = 250.5f;
  policy.minPoints = 2;
  EXPECT_FALSE(policyProblem(policy));
  EXPECT_EQ(policyOptions(policy), "--per-variable 12 --max-distance 250.5 --min-points 2");
  EXPECT_EQ(policyOptions(NeighbourhoodPolicy::deck()), "");
  EXPECT_TRUE(NeighbourhoodPolicy::deck().isProgramRule());
  EXPECT_FALSE(policy.isProgramRule());
}

}  // namespace
