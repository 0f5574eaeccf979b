// An estimator that reuses the factors of recent nodes, and keeps point-pair
// covariances, gives at every node of a grid exactly the weights and results
// of a fresh assembly and textbook solve of that node alone; and it does
// reuse, on grids fine enough for neighbouring nodes to share their lists.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "core/fault_trap.h"
#include "grid/grid_estimation.h"
#include "support/variogram.h"

using namespace cokmap;

namespace {

struct ReuseCase {
  const char* name;
  int32_t nv;
  int32_t points;
  int32_t model;  // of every variable and pair
  bool undersampled;
  bool solve;
  bool keepsPairs;
  bool reuses;  // dense points change the list at almost every node
};

void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.name; }

// A 60 x 60 grid over a 300 x 300 square, the points scattered over it.
InputDeck makeDeck(const ReuseCase& c) {
  std::mt19937 random(31);
  std::uniform_real_distribution<float> coordinate(0, 300);
  std::uniform_real_distribution<float> value(1, 9);
  std::uniform_int_distribution<int> one(0, 4);
  InputDeck deck;
  deck.options.variableCount = c.nv;
  deck.options.undersampledSwitch = c.undersampled ? 1 : 0;
  deck.options.artSwitch = c.solve ? 1 : 0;
  deck.grid = {60, 60, 300, 300, 5, 5};
  for (int32_t k = 0; k < c.nv; ++k) {
    deck.variograms[k] = cokmap::testing::params(c.model, 0.1f, 2 + k, 120 + 20 * k);
    deck.variograms[k].influence = 60;
  }
  deck.variograms[0].angle = 20;
  deck.variograms[0].ratio = 1.3f;
  deck.pairCount = c.nv * (c.nv - 1) / 2;
  for (int32_t s = 0; s < deck.pairCount; ++s)
    deck.crossVariograms[s] = cokmap::testing::params(c.model, 0.4f, 6 + s, 130);
  for (int32_t p = 0; p < c.points; ++p) {
    DataPoint point;
    point.x = coordinate(random);
    point.y = coordinate(random);
    for (int32_t k = 0; k < c.nv; ++k)
      point.values[k] = c.undersampled && one(random) == 0 ? 0.0f : value(random);
    deck.points.push_back(point);
  }
  return deck;
}

const ReuseCase reuseCases[] = {
    {"spherical_three_variables", 3, 80, 1, false, true, true, true},
    {"gaussian_undersampled", 2, 120, 2, true, true, true, true},
    {"linear_one_variable", 1, 60, 3, false, true, false, true},
    {"linear_undersampled_two_variables", 2, 90, 3, true, true, false, true},
    {"solver_off", 2, 70, 1, false, false, true, true},
    // More point pairs than the table holds: blocks are evicted and kept again.
    {"many_points_five_variables", 5, 2500, 1, false, true, true, false},
};

class NodeSystemsTest : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(NodeSystemsTest, EveryNodeHasTheFreshSolutionsBits) {
  const ReuseCase& c = GetParam();
  const InputDeck deck = makeDeck(c);
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  NodeEstimator estimator(index);
  EXPECT_EQ(estimator.systems().keepsPairCovariances(), c.keepsPairs);

  // The fresh side: its own search, system and weights, the textbook solve.
  NeighbourScratch scratch;
  NeighbourList list;
  auto system = std::make_unique<CokrigingSystem>();
  auto weights = std::make_unique<WeightMatrix>();
  auto solverScratch = std::make_unique<SolverScratch>();
  NodeResult fresh;
  int64_t estimated = 0;
  for (int32_t i = 1; i <= model.grid().rowCount; ++i) {
    for (int32_t j = 1; j <= model.grid().columnCount; ++j) {
      const float north = nodeNorth(model.grid(), i), west = nodeWest(model.grid(), j);
      const bool done = estimator.estimate(i, j, north, west);
      selectNeighbours(index, north, west, list, scratch);
      ASSERT_EQ(done, list.count >= leastNeighbours);
      if (!done) continue;
      ++estimated;
      setSystemSizes(*system, list.count, c.nv);
      assembleSystem(*system, model, north, west,
                     std::span<const int32_t>(list.pointIndex.data(), list.count));
      if (c.solve) solveSystem(*system, *weights, *solverScratch, SolverKernel::Reference);
      fresh.row = i;
      fresh.column = j;
      fresh.north = north;
      fresh.west = west;
      computeNodeResults(deck, *system, *weights, list, fresh);
      const std::string where = "node (" + std::to_string(i) + ", " + std::to_string(j) + ")";
      const int32_t order = system->sizes.order;
      for (int32_t l = 1; l <= c.nv; ++l)
        ASSERT_EQ(std::memcmp(&estimator.systems().weights().values[(l - 1) * systemCapacity],
                              &weights->values[(l - 1) * systemCapacity], sizeof(float) * order),
                  0)
            << where << ": weights of variable " << l;
      ASSERT_EQ(std::memcmp(&estimator.result(), &fresh, sizeof fresh), 0) << where << ": results";
    }
  }
  EXPECT_GT(estimated, 1000);
  // Neighbouring nodes 5 apart with an influence of 60 share many lists.
  if (c.reuses) {
    EXPECT_GT(estimator.systems().reusedCount(), estimated / 10) << "of " << estimated;
  }
}

INSTANTIATE_TEST_SUITE_P(Decks, NodeSystemsTest, ::testing::ValuesIn(reuseCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The node at (50, 50) with points 1, 2 and 3 of a deck of one variable.
struct SameListTwice {
  int64_t reused = 0;
  bool firstRaised = false;
  bool secondRaised = false;
};

SameListTwice estimateTwice(const VariogramParams& variogram) {
  InputDeck deck;
  deck.options.variableCount = 1;
  deck.options.artSwitch = 1;
  deck.variograms[0] = variogram;
  for (auto [x, y] : {std::pair{40.0f, 40.0f}, {60.0f, 45.0f}, {50.0f, 62.0f}}) {
    DataPoint point;
    point.x = x;
    point.y = y;
    point.values[0] = 1;
    deck.points.push_back(point);
  }
  const DerivedModel model(deck);
  NodeSystems systems(model);
  NeighbourList list;
  list.count = 3;
  list.pointIndex = {1, 2, 3};
  SameListTwice outcome;
  // Traps masked, as on a worker: the flags tell.
  clearFaultFlags();
  systems.estimate(50, 50, list, true);
  outcome.firstRaised = faultFlagsRaised();
  clearFaultFlags();
  systems.estimate(51, 50, list, true);
  outcome.secondRaised = faultFlagsRaised();
  clearFaultFlags();
  outcome.reused = systems.reusedCount();
  return outcome;
}

TEST(NodeSystems, ReusesTheFactorsOfTheSameList) {
  const SameListTwice outcome = estimateTwice(cokmap::testing::params(1, 0.1f, 2, 100));
  EXPECT_FALSE(outcome.firstRaised);
  EXPECT_FALSE(outcome.secondRaised);
  EXPECT_EQ(outcome.reused, 1);
}

TEST(NodeSystems, NeverReusesASystemThatFaulted) {
  // A linear slope of 1E38: every covariance between two points overflows.
  const SameListTwice outcome = estimateTwice(cokmap::testing::params(3, 0, 1, 1e-38f));
  EXPECT_TRUE(outcome.firstRaised);
  EXPECT_TRUE(outcome.secondRaised) << "the second node must meet the fault again";
  EXPECT_EQ(outcome.reused, 0);
}

}  // namespace
