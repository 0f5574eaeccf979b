// The bucket index against the full scan: the same list, in the same order,
// with the same ties, at every node, the same count of eligible points and
// the same answer to whether a tie decided the list; and the full scan
// wherever a point's distance could fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/fault_trap.h"
#include "core/run_error.h"
#include "grid/neighbourhood.h"

using namespace cokmap;

namespace {

struct VariableShape {
  float angleDegrees;
  float ratio;
  float influence;
};

struct IndexCase {
  const char* name;
  int32_t points;
  bool lattice;  // integer coordinates: many equal distances
  std::vector<VariableShape> variables;
  bool sortedByX = false;  // table order follows X: a node's points have near numbers
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

InputDeck makeDeck(const IndexCase& c, std::mt19937& random) {
  InputDeck deck;
  deck.options.variableCount = static_cast<int32_t>(c.variables.size());
  for (std::size_t k = 0; k < c.variables.size(); ++k) {
    VariogramParams& v = deck.variograms[k];
    v.angle = c.variables[k].angleDegrees;
    v.ratio = c.variables[k].ratio;
    v.influence = c.variables[k].influence;
  }
  std::uniform_real_distribution<float> coordinate(0.0f, 100.0f);
  std::uniform_int_distribution<int> cell(0, 40);
  for (int32_t p = 0; p < c.points; ++p) {
    DataPoint point;
    point.x = c.lattice ? float(cell(random)) * 2.5f : coordinate(random);
    point.y = c.lattice ? float(cell(random)) * 2.5f : coordinate(random);
    deck.points.push_back(point);
  }
  if (c.sortedByX)
    std::stable_sort(deck.points.begin(), deck.points.end(),
                     [](const DataPoint& a, const DataPoint& b) { return a.x < b.x; });
  return deck;
}

std::string describe(const NeighbourList& list) {
  std::ostringstream text;
  text << list.count << ":";
  for (int32_t m = 0; m < list.count; ++m)
    text << " " << list.pointIndex[m] << "@" << list.rankDistance[m];
  return text.str();
}

// Every point within every variable's influence, one by one.
int32_t eligibleByHand(const NeighbourIndex& index, const InputDeck& deck, float north,
                       float west) {
  int32_t eligible = 0;
  for (int32_t p = 1; p <= deck.pointCount(); ++p) {
    const float dx = static_cast<float>(double(west) - double(deck.point(p).x));
    const float dy = static_cast<float>(double(north) - double(deck.point(p).y));
    bool within = true;
    for (int32_t k = 1; k <= deck.variableCount() && within; ++k)
      within = index.variableDistance(dx, dy, k) <= index.model().variable(k).influence;
    eligible += within;
  }
  return eligible;
}

// Whether a point left out of the full list lies at exactly the distance
// of its farthest entry: the nearest of the rest, from a second full scan
// without the list's points.
bool tiedByHand(const NeighbourIndex& full, float north, float west, const NeighbourList& list) {
  if (list.count < maxNeighbours) return false;
  std::vector<int32_t> kept(list.pointIndex.begin(), list.pointIndex.end());
  std::sort(kept.begin(), kept.end());
  NeighbourScratch scratch;
  NeighbourList rest;
  selectNeighbours(full, north, west, rest, scratch, kept);
  if (rest.count == 0) return false;
  return *std::min_element(rest.rankDistance.begin(), rest.rankDistance.begin() + rest.count) ==
         *std::max_element(list.rankDistance.begin(), list.rankDistance.end());
}

// The index with its distances four at a time (where the processor has
// them) and two at a time, against the full scan; and the same list from
// the counting search with the count of every eligible point and the tie.
void expectSameLists(const InputDeck& deck, float north, float west, const std::string& what) {
  const DerivedModel model(deck);
  const NeighbourIndex full(model, false);
  NeighbourScratch scratch;
  NeighbourList expected;
  selectNeighbours(full, north, west, expected, scratch);
  const int32_t eligible = eligibleByHand(full, deck, north, west);
  const bool tie = tiedByHand(full, north, west, expected);
  const std::string where =
      what + " at (" + std::to_string(west) + ", " + std::to_string(north) + ")";
  NeighbourList counted;
  bool tied = !tie;
  EXPECT_EQ(selectNeighboursAndCount(full, north, west, counted, scratch, &tied), eligible)
      << where;
  EXPECT_EQ(describe(counted), describe(expected)) << where;
  EXPECT_EQ(tied, tie) << where;
  for (const bool fourLanes : {true, false}) {
    const NeighbourIndex indexed(model, true, fourLanes);
    NeighbourScratch own;
    NeighbourList list;
    selectNeighbours(indexed, north, west, list, own);
    EXPECT_EQ(describe(list), describe(expected)) << where << (fourLanes ? "" : ", two lanes");
    tied = !tie;
    EXPECT_EQ(selectNeighboursAndCount(indexed, north, west, counted, own, &tied), eligible)
        << where << (fourLanes ? "" : ", two lanes");
    EXPECT_EQ(describe(counted), describe(expected)) << where << (fourLanes ? "" : ", two lanes");
    EXPECT_EQ(tied, tie) << where << (fourLanes ? "" : ", two lanes");
  }
}

const IndexCase indexCases[] = {
    {"round", 2000, false, {{0, 1, 6}}},
    {"round_lattice_ties", 1500, true, {{0, 1, 7.5f}}},
    {"rotated_ellipse", 2000, false, {{30, 2, 9}}},
    {"steep_ellipse_lattice", 1500, true, {{90, 3, 10}}},
    {"three_variables", 2000, false, {{0, 1, 12}, {45, 2.5f, 10}, {120, 0.5f, 8}}},
    {"flat_first_variable", 2000, false, {{20, 0.001f, 3}, {0, 1, 15}}},
    {"ratio_zero_second_bounds", 1000, true, {{0, 0, 5}, {0, 1, 8}}},
    {"five_variables_lattice",
     1500,
     true,
     {{0, 1, 10}, {10, 1.5f, 9}, {20, 2, 8}, {30, 0.7f, 12}, {0, 4, 20}}},
    // Variables of one direction and ratio share their distances; the
    // smallest influence of them decides.
    {"one_shape_three_influences", 2000, false, {{30, 2, 9}, {30, 2, 7}, {30, 2, 12}}},
    {"shapes_shared_in_turn_lattice", 1500, true, {{0, 1, 10}, {45, 2, 9}, {0, 1, 7.5f}}},
    {"sorted_by_x", 2000, false, {{0, 1, 6}}, true},
    {"sorted_by_x_lattice_ties", 1500, true, {{0, 1, 7.5f}}, true},
    // Ellipses that hold hundreds of points: the counting search takes them
    // in chunks by their numbers, most of them left out by the list's
    // farthest entry.
    {"wide_round", 4000, false, {{0, 1, 40}}},
    {"wide_lattice_ties", 3000, true, {{0, 1, 30}}},
    {"wide_three_variables", 4000, false, {{0, 1, 45}, {45, 2.5f, 40}, {0, 1, 35}}},
    {"wide_sorted_by_x_lattice_ties", 3000, true, {{0, 1, 30}}, true},
};

class NeighbourIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(NeighbourIndexTest, GivesTheFullScansListAtEveryNode) {
  std::mt19937 random(12345);
  const InputDeck deck = makeDeck(GetParam(), random);
  ASSERT_TRUE(NeighbourIndex(DerivedModel(deck)).usesIndexAt(50, 50));
  // Nodes inside, at the edge of and beyond the points, on the lattice
  // (ties) and between.
  std::uniform_real_distribution<float> position(-20.0f, 120.0f);
  for (int i = 0; i < 300; ++i) {
    const bool onLattice = i % 2 == 0;
    const float west = onLattice ? std::round(position(random) / 2.5f) * 2.5f : position(random);
    const float north = onLattice ? std::round(position(random) / 2.5f) * 2.5f : position(random);
    expectSameLists(deck, north, west, GetParam().name);
  }
}

TEST_P(NeighbourIndexTest, KeepsPointsExactlyOnTheEllipses) {
  // Each influence set to a chosen point's own distance: that point is on
  // the boundary of every ellipse and must pass, as in the full scan.
  std::mt19937 random(777);
  InputDeck deck = makeDeck(GetParam(), random);
  const DerivedModel shapeModel(deck);
  const NeighbourIndex shape(shapeModel, false);
  std::uniform_int_distribution<int32_t> pick(1, deck.pointCount());
  for (int i = 0; i < 40; ++i) {
    const DataPoint& point = deck.point(pick(random));
    const float west = point.x + 3.75f;
    const float north = point.y - 2.5f;
    for (int32_t k = 1; k <= deck.variableCount(); ++k)
      deck.variograms[k - 1].influence = shape.variableDistance(west - point.x, north - point.y, k);
    expectSameLists(deck, north, west, std::string(GetParam().name) + " boundary");
  }
}

TEST_P(NeighbourIndexTest, GivesTheFullScansListAlongARow) {
  // One scratch along each row, as a walk uses it: the nodes east of a
  // search take the candidates it gathered.
  std::mt19937 random(4242);
  const InputDeck deck = makeDeck(GetParam(), random);
  const DerivedModel model(deck);
  const NeighbourIndex full(model, false);
  for (const bool fourLanes : {true, false}) {
    const NeighbourIndex indexed(model, true, fourLanes);
    NeighbourScratch scratch, fullScratch;
    for (const float north : {-5.0f, 37.5f, 50.25f, 101.0f}) {
      for (float west = -10.0f; west < 110.0f; west += 1.25f) {
        NeighbourList list, expected;
        selectNeighbours(indexed, north, west, list, scratch);
        selectNeighbours(full, north, west, expected, fullScratch);
        ASSERT_EQ(describe(list), describe(expected))
            << GetParam().name << " at (" << west << ", " << north << ")"
            << (fourLanes ? "" : ", two lanes");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Decks, NeighbourIndexTest, ::testing::ValuesIn(indexCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A point or node far out, an unbounded ellipse or an unordered influence:
// the full scan decides, so the same fault (or none) happens as without
// the index.
struct FallbackCase {
  const char* name;
  float farX;  // one point moved to (farX, 50)
  VariableShape shape;
  float nodeWest;
  bool indexed;
};

const FallbackCase fallbackCases[] = {
    {"ordinary", 60, {0, 1, 10}, 50, true},
    {"point_near_float_max", 3e38f, {0, 1, 10}, 50, false},
    {"point_at_1e19", 1e19f, {0, 1, 10}, 50, false},
    {"node_at_1e30", 60, {0, 1, 10}, 1e30f, false},
    {"large_ratio_shrinks_the_safe_offset", 1e15f, {0, 5000, 10}, 50, false},
    {"ratio_zero_unbounded", 60, {30, 0, 10}, 50, false},
    {"infinite_influence", 60, {0, 1, INFINITY}, 50, false},
    {"unordered_influence", 60, {0, 1, NAN}, 50, false},
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class NeighbourFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(NeighbourFallbackTest, FaultsExactlyAsTheFullScan) {
  const FallbackCase& c = GetParam();
  std::mt19937 random(99);
  InputDeck deck = makeDeck({c.name, 200, false, {c.shape}}, random);
  deck.points[100].x = c.farX;
  deck.points[100].y = 50;
  installFaultHandler();
  auto outcome = [&](bool useIndex) {
    FaultTrapScope traps;
    try {
      const DerivedModel model(deck);
      const NeighbourIndex search(model, useIndex);
      EXPECT_EQ(search.usesIndexAt(50, c.nodeWest), useIndex && c.indexed) << c.name;
      NeighbourList list;
      NeighbourScratch scratch;
      selectNeighbours(search, 50, c.nodeWest, list, scratch);
      throwIfFaulted();
      return describe(list);
    } catch (const FloatingPointFault& fault) {
      return std::string("fault ") + std::to_string(exitStatus(fault));
    }
  };
  EXPECT_EQ(outcome(true), outcome(false)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Decks, NeighbourFallbackTest, ::testing::ValuesIn(fallbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
