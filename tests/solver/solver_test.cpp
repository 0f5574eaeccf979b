/*
 * Solves small cokriging systems and checks both the weights and what the solver leaves behind in
 * the matrix. A system is either set element by element or built by assemble() from a deck of
 * points and a list of neighbours. The matrix, right-hand sides and weights start out filled with
 * the sentinel, so an element that nobody wrote can be recognised. solve() puts its factors into
 * the upper triangle of the matrix, so a test that needs the original system copies it between
 * assembling and solving. Row, column and point numbers count from 1, while the deck's own vectors
 * are indexed from 0.
 */
#include "solver/solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "core/fault_trap.h"
#include "support/variogram.h"

namespace cokmap {
namespace {

// A whole number that float holds exactly, so == finds untouched elements without a tolerance.
constexpr float sentinel = -777.0f;

// Large arrays: kept off the stack.
struct Workspace {
  CokrigingSystem system;
  WeightMatrix weights;
  SolverScratch scratch;

  // Leaves system.sizes at its defaults: a test must set the sizes, directly or through
  // assemble(), before solve() has anything to do. The order-zero test relies on this.
  Workspace() {
    system.matrix.fill(sentinel);
    system.rightHandSides.fill(sentinel);
    weights.values.fill(sentinel);
  }
  // Works in place: a second call would start from the factors of the first, not from the
  // assembled matrix.
  void solve() { solveSystem(system, weights, scratch); }
};

std::unique_ptr<Workspace> workspace() { return std::make_unique<Workspace>(); }

using testing::params;

// Sets the first two variables only; threeVariableDeck() adds the third afterwards.
DataPoint point(float x, float y, float v1, float v2) {
  DataPoint p;
  p.x = x;
  p.y = y;
  p.values[0] = v1;
  p.values[1] = v2;
  return p;
}

// Two Gaussian variables and their pair; values, then Y, then X, as the
// data records give them.
InputDeck gaussianDeck() {
  InputDeck deck;
  deck.options.variableCount = 2;
  deck.variograms[0] = params(2, 2, 40, 400);
  deck.variograms[1] = params(2, 1, 15, 400);
  deck.pairCount = 1;
  deck.crossVariograms[0] = params(2, 3, 87.291f, 400);
  const float records[][4] = {
      {62.845f, 35.328f, 35.2f, 478},     {52.5f, 34.07f, 389.4f, 224.7f},
      {60.592f, 36.665f, 425.1f, 442.3f}, {58.335f, 44.183f, 555.8f, 537},
      {51.067f, 39.586f, 517.6f, 77.7f},  {53.911f, 39.291f, 21.3f, 99.7f},
      {65.333f, 38.454f, 120.4f, 459.9f}, {56.643f, 39.447f, 109.3f, 222.2f},
      {48.827f, 35.016f, 53.5f, 24.7f},   {51.611f, 31.793f, 72.8f, 77.1f},
      {50.937f, 36.859f, 540.1f, 57.8f},  {57.474f, 33.835f, 317.1f, 366.6f},
      {52.485f, 37.434f, 234.4f, 198.1f}, {51.333f, 36.436f, 461.1f, 110.4f},
      {54.373f, 38.922f, 68.7f, 37.6f},   {55.421f, 36.775f, 317.6f, 280.2f},
      {58.361f, 35.57f, 300.4f, 469.1f},  {54.477f, 40.9f, 84.2f, 265.8f},
      {53.044f, 37.521f, 555.8f, 379.9f}, {58.138f, 31.918f, 75.3f, 261.8f},
      {49.016f, 32.13f, 576.9f, 58.5f},   {50.53f, 34.058f, 94.6f, 100.3f},
      {66.219f, 45.725f, 1.3f, 507.1f},   {53.324f, 32.516f, 533, 336.9f}};
  // The records run value 1, value 2, Y, X, hence the reversed indices: the first becomes x = 478,
  // y = 35.2 with values 62.845 and 35.328.
  for (const auto& r : records) deck.points.push_back(point(r[3], r[2], r[0], r[1]));
  return deck;
}

// The `count` points nearest to the node, nearest first.
std::vector<int32_t> nearest(const InputDeck& deck, float north, float west, size_t count) {
  std::vector<int32_t> order(deck.points.size());
  // Point numbers start at 1, as deck.point() takes them.
  std::iota(order.begin(), order.end(), 1);
  auto distance = [&](int32_t p) {
    // West is measured along x and north along y, although the node is passed north first.
    return std::hypot(double(deck.point(p).x) - west, double(deck.point(p).y) - north);
  };
  // The stable sort leaves points at equal distance in ascending number, so the neighbour order,
  // and with it the order of the unknowns, is reproducible.
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return distance(a) < distance(b); });
  // The count must not exceed the number of points: a longer list would be padded with zeros,
  // which are not point numbers.
  order.resize(count);
  return order;
}

void assemble(Workspace& ws, const InputDeck& deck, float north, float west,
              const std::vector<int32_t>& neighbours) {
  // The order is one unknown per neighbour and variable plus one constraint row per variable: 3
  // neighbours and 2 variables give 3 * 2 + 2 = 8.
  setSystemSizes(ws.system, static_cast<int32_t>(neighbours.size()), deck.variableCount());
  assembleSystem(ws.system, DerivedModel(deck), north, west, neighbours);
}

// The symmetric system (a11, a12; a12, a22) with one right-hand side (b1; b2).
void setTwoByTwo(CokrigingSystem& s, float a11, float a12, float a22, float b1, float b2) {
  s.sizes.order = 2;
  s.sizes.variableCount = 1;
  s.a(1, 1) = a11;
  s.a(1, 2) = a12;
  s.a(2, 1) = a12;
  s.a(2, 2) = a22;
  s.b(1, 1) = b1;
  s.b(2, 1) = b2;
}

TEST(Solver, TwoByTwoStoresMultiplierAndPivot) {
  auto ws = workspace();
  CokrigingSystem& s = ws->system;
  // Elimination gives the multiplier 2 / 4 = 0.5 and the pivot 3 - 0.5 * 2 = 2. The second
  // right-hand side becomes 1 - 0.5 * 2 = 0, so W(2) = 0 and W(1) = (2 - 2 * 0) / 4 = 0.5. Each of
  // these numbers is exact in single precision, which allows EXPECT_EQ.
  setTwoByTwo(s, 4, 2, 3, 2, 1);
  ws->solve();
  EXPECT_EQ(ws->weights.w(1, 1), 0.5f);
  EXPECT_EQ(ws->weights.w(2, 1), 0.0f);
  EXPECT_EQ(s.a(1, 2), 0.5f);
  EXPECT_EQ(s.a(2, 2), 2.0f);
  EXPECT_EQ(s.a(1, 1), 4.0f);
  EXPECT_EQ(s.a(2, 1), 2.0f);  // the lower triangle is never touched
  // Row 3 lies below the order and column 2 beyond the variable count, so neither may be written.
  EXPECT_EQ(ws->weights.w(3, 1), sentinel);
  EXPECT_EQ(ws->weights.w(1, 2), sentinel);
}

TEST(Solver, RowUpdatesUseTheUnroundedMultiplier) {
  // A = (3, 1; 1, 1), B = (1; 1). With the multiplier rounded to single
  // precision before the update the pivot would be 0x1.555554p-1 and the
  // solution exactly (0, 1).
  auto ws = workspace();
  CokrigingSystem& s = ws->system;
  setTwoByTwo(s, 3, 1, 1, 1, 1);
  ws->solve();
  EXPECT_EQ(s.a(1, 2), 0x1.555556p-2f);
  // 1 - 1/3 is rounded once, when the pivot is stored. Subtracting the stored multiplier, which is
  // slightly above 1/3, would end one unit lower.
  EXPECT_EQ(s.a(2, 2), 0x1.555556p-1f);
  // The expected weights follow from the rounded multiplier in A(1, 2): 1 minus it is
  // 0x1.555554p-1, and dividing by the pivot 0x1.555556p-1 gives W(2) = 1 - 2^-24. Then W(1) = (1
  // - W(2)) / 3 = 2^-24 / 3 and not zero.
  EXPECT_EQ(ws->weights.w(1, 1), 0x1.555556p-26f);
  EXPECT_EQ(ws->weights.w(2, 1), 0x1.fffffep-1f);
}

// Extends the two-variable deck to three, which makes three pairs; the first pair keeps its
// parameters. The third variable is a ramp from 0.1 upwards, so no point has a zero there.
InputDeck threeVariableDeck() {
  InputDeck deck = gaussianDeck();
  deck.options.variableCount = 3;
  deck.variograms[2] = params(1, 0.5f, 9, 450);
  deck.pairCount = 3;
  deck.crossVariograms[1] = params(1, 3, 55, 420);
  deck.crossVariograms[2] = params(3, 2, 30, 900);
  for (int32_t p = 1; p <= deck.pointCount(); ++p) deck.points[p - 1].values[2] = 0.1f * p;
  return deck;
}

TEST(Solver, EachRightHandSideAsIfSolvedAlone) {
  const InputDeck deck = threeVariableDeck();
  auto all = workspace();
  assemble(*all, deck, 350, 250, nearest(deck, 350, 250, 6));
  // Copied before solve() overwrites the upper triangle; each single solve below needs the
  // untouched matrix.
  const CokrigingSystem assembled = all->system;
  all->solve();
  const int32_t order = assembled.sizes.order;
  for (int32_t l = 1; l <= 3; ++l) {
    auto alone = workspace();
    alone->system = assembled;
    // variableCount is also the number of right-hand sides to solve. Column l moves into column 1
    // while the order stays that of the three-variable system, so both runs factorise the same
    // matrix.
    alone->system.sizes.variableCount = 1;
    for (int32_t r = 1; r <= order; ++r) alone->system.b(r, 1) = assembled.b(r, l);
    alone->solve();
    for (int32_t r = 1; r <= order; ++r) {
      // Exact equality: the columns must not influence each other even in the last bit.
      EXPECT_EQ(alone->weights.w(r, 1), all->weights.w(r, l)) << "row " << r << " column " << l;
    }
  }
}

TEST(Solver, RestoresTheRightHandSidesAndStaysInsideTheLeadingBlock) {
  const InputDeck deck = gaussianDeck();
  const std::vector<int32_t> neighbours = nearest(deck, 250, 150, 5);
  auto first = workspace();
  assemble(*first, deck, 250, 150, neighbours);
  const CokrigingSystem assembled = first->system;
  first->solve();

  // Compares bytes, so the sentinels outside the used part count too, and a zero that came back
  // with the other sign would be noticed.
  EXPECT_EQ(std::memcmp(first->system.rightHandSides.data(), assembled.rightHandSides.data(),
                        sizeof assembled.rightHandSides),
            0);
  const int32_t order = assembled.sizes.order;
  for (int32_t c = 1; c <= systemCapacity; ++c) {
    for (int32_t r = 1; r <= systemCapacity; ++r) {
      if (r <= c && c <= order) continue;  // the upper triangle of the leading block
      EXPECT_EQ(first->system.a(r, c), assembled.a(r, c)) << "A(" << r << ", " << c << ")";
    }
  }
  for (int32_t l = 1; l <= maxVariables; ++l) {
    for (int32_t r = 1; r <= systemCapacity; ++r) {
      const bool inside = r <= order && l <= 2;
      // Tests both directions at once: each weight inside must have been written and each one
      // outside must still be the sentinel.
      EXPECT_EQ(first->weights.w(r, l) == sentinel, !inside) << "W(" << r << ", " << l << ")";
    }
  }

  // Other contents outside the leading block change nothing inside it.
  auto second = workspace();
  // Starts again from the assembled copy, because the first system now holds factors.
  second->system = assembled;
  for (int32_t c = 1; c <= systemCapacity; ++c) {
    for (int32_t r = 1; r <= systemCapacity; ++r) {
      if (r > order || c > order) second->system.a(r, c) = 1.0e6f + r;
    }
  }
  // A different starting value for the weights shows that the solver does not read what they held
  // before.
  second->weights.values.fill(3.5f);
  second->solve();
  for (int32_t l = 1; l <= 2; ++l) {
    for (int32_t r = 1; r <= order; ++r) {
      EXPECT_EQ(second->weights.w(r, l), first->weights.w(r, l)) << "W(" << r << ", " << l << ")";
    }
  }
}

TEST(Solver, OrderZeroChangesNothing) {
  auto ws = workspace();
  // Only the variable count is set, so there are right-hand sides to loop over but no rows.
  ws->system.sizes.variableCount = 2;
  ws->solve();
  EXPECT_TRUE(std::all_of(ws->weights.values.begin(), ws->weights.values.end(),
                          [](float v) { return v == sentinel; }));
  EXPECT_TRUE(std::all_of(ws->system.matrix.begin(), ws->system.matrix.end(),
                          [](float v) { return v == sentinel; }));
}

// A(K, K) after the factorisation is the K-th pivot.
bool hasZeroPivot(const CokrigingSystem& s) {
  for (int32_t k = 1; k <= s.sizes.order; ++k) {
    if (s.a(k, k) == 0) return true;
  }
  return false;
}

TEST(Solver, CoincidentNeighboursMeetZeroPivotsAndStillFinish) {
  InputDeck deck = gaussianDeck();
  deck.points.push_back(deck.points[1]);  // point 25 lies on point 2
  // Different values at the same place: it is the shared position that makes the two points' rows
  // equal and the matrix singular.
  deck.points.back().values = {55, 33};
  auto ws = workspace();
  assemble(*ws, deck, 350, 250, {2, 13, 25, 8});
  installFaultHandler();
  {
    // The inner block limits the trap to the solve and to reading its fault; the checks that
    // follow run outside it.
    FaultTrapScope traps;
    ws->solve();
    ASSERT_EQ(takeFault(), std::nullopt);
  }
  // Guards the premise: without a zero pivot the finite weights below would prove nothing.
  ASSERT_TRUE(hasZeroPivot(ws->system));
  for (int32_t l = 1; l <= 2; ++l) {
    for (int32_t r = 1; r <= ws->system.sizes.order; ++r) {
      EXPECT_TRUE(std::isfinite(ws->weights.w(r, l))) << "W(" << r << ", " << l << ")";
    }
  }
}

// The undersampled case: zeros of listed points are missing samples.
TEST(Solver, RemovedUnknownGetsZeroAndLeavesTheOthersAsWithoutIt) {
  InputDeck deck = gaussianDeck();
  const std::vector<int32_t> neighbours = nearest(deck, 450, 350, 4);
  // The unknowns run through the variables of one neighbour before the next, so variable 2 of the
  // second neighbour is number 2 * 1 + 2 = 4.
  deck.points[neighbours[1] - 1].values[1] = 0;  // unknown 4
  deck.options.undersampledSwitch = 1;
  auto full = workspace();
  assemble(*full, deck, 450, 350, neighbours);

  // The same system with row and column 4 struck out.
  auto reduced = workspace();
  const int32_t order = full->system.sizes.order;
  reduced->system.sizes = full->system.sizes;
  reduced->system.sizes.order = order - 1;
  // Maps a row of the reduced system to its row in the full one, skipping 4: 3 stays 3 and 4
  // becomes 5.
  auto keep = [](int32_t r) { return r < 4 ? r : r + 1; };
  for (int32_t r = 1; r < order; ++r) {
    for (int32_t c = 1; c < order; ++c) reduced->system.a(r, c) = full->system.a(keep(r), keep(c));
    for (int32_t l = 1; l <= 2; ++l) reduced->system.b(r, l) = full->system.b(keep(r), l);
  }
  full->solve();
  reduced->solve();
  for (int32_t l = 1; l <= 2; ++l) {
    EXPECT_EQ(full->weights.w(4, l), 0.0f);
    for (int32_t r = 1; r < order; ++r) {
      // Exact equality again: a removed unknown may contribute nothing, not even a rounding
      // difference.
      EXPECT_EQ(full->weights.w(keep(r), l), reduced->weights.w(r, l)) << "row " << keep(r);
    }
  }
}

TEST(Solver, AllZeroConstraintRowGivesItsRightHandSide) {
  // Every neighbour misses variable 2: constraint row 8 is entirely zero.
  InputDeck deck = gaussianDeck();
  const std::vector<int32_t> neighbours = nearest(deck, 150, 450, 3);
  for (int32_t p : neighbours) deck.points[p - 1].values[1] = 0;
  deck.options.undersampledSwitch = 1;
  auto ws = workspace();
  assemble(*ws, deck, 150, 450, neighbours);
  ASSERT_EQ(ws->system.sizes.order, 8);
  // Checks the assembled row before the solve, since the expectations below depend on it being
  // zero throughout.
  for (int32_t c = 1; c <= 8; ++c) ASSERT_EQ(ws->system.a(8, c), 0.0f);
  ws->solve();
  // With nothing in the row to solve for, the unknown takes the row's right-hand side: 0 for
  // variable 1 and 1 for variable 2.
  EXPECT_EQ(ws->weights.w(8, 1), 0.0f);
  EXPECT_EQ(ws->weights.w(8, 2), 1.0f);

  // Variable 1 is estimated exactly as by ordinary kriging of it alone.
  InputDeck single = deck;
  // With one variable the order is 3 + 1 = 4, and the missing samples of variable 2 play no part,
  // so the switch can be off.
  single.options.variableCount = 1;
  single.options.undersampledSwitch = 0;
  auto alone = workspace();
  assemble(*alone, single, 150, 450, neighbours);
  alone->solve();
  for (int32_t l = 1; l <= 4; ++l) {
    // Odd unknowns belong to variable 1. The first three pairs are the neighbours' weights; l = 4
    // pairs constraint row 7 with row 4 of the single system.
    EXPECT_EQ(ws->weights.w(2 * l - 1, 1), alone->weights.w(l, 1)) << "unknown " << 2 * l - 1;
  }
  for (int32_t l = 1; l <= 3; ++l) {
    EXPECT_EQ(ws->weights.w(2 * l, 1), 0.0f);
    EXPECT_EQ(ws->weights.w(2 * l, 2), 0.0f);
  }
}

// A.W = B in double precision, against the assembled (symmetric) system;
// each row's misfit relative to the size of its terms.
double worstRelativeResidual(const CokrigingSystem& assembled, const WeightMatrix& weights) {
  const int32_t order = assembled.sizes.order;
  double worst = 0;
  for (int32_t l = 1; l <= assembled.sizes.variableCount; ++l) {
    for (int32_t r = 1; r <= order; ++r) {
      double sum = assembled.b(r, l);
      double scale = std::fabs(sum);
      for (int32_t c = 1; c <= order; ++c) {
        // Widened before multiplying: a product of two floats fits a double exactly, so the
        // residual shows the solver's rounding and hardly any of its own.
        const double term = double(assembled.a(r, c)) * weights.w(c, l);
        sum -= term;
        scale += std::fabs(term);
      }
      // std::max returns its first argument when the second is NaN, so a row whose terms and
      // right-hand side are all zero, giving 0 / 0, leaves worst unchanged.
      worst = std::max(worst, std::fabs(sum) / scale);
    }
  }
  return worst;
}

// The angle and ratio apply to the first variable's variogram only; the others stay isotropic.
struct ResidualCase {
  const char* name;
  float angleDegrees;
  float ratio;
  bool undersampled;
};

class RealisticSystemTest : public ::testing::TestWithParam<ResidualCase> {};

TEST_P(RealisticSystemTest, SolutionSatisfiesTheSystem) {
  const ResidualCase& param = GetParam();
  InputDeck deck = gaussianDeck();
  deck.variograms[0].angle = param.angleDegrees;
  deck.variograms[0].ratio = param.ratio;
  if (param.undersampled) {
    deck.points[3].values[1] = 0;
    deck.points[11].values[0] = 0;
    // Negative zero compares equal to zero, so this point enters the undersampled case as a
    // missing sample too.
    deck.points[15].values[1] = -0.0f;
    deck.options.undersampledSwitch = 1;
  }
  installFaultHandler();
  for (float north : {550.0f, 350.0f, 50.0f}) {
    for (float west : {50.0f, 250.0f, 450.0f}) {
      auto ws = workspace();
      // Ten neighbours and two variables make a system of order 22 at each of the nine nodes.
      assemble(*ws, deck, north, west, nearest(deck, north, west, 10));
      const CokrigingSystem assembled = ws->system;
      {
        FaultTrapScope traps;
        ws->solve();
        ASSERT_EQ(takeFault(), std::nullopt);
      }
      EXPECT_LT(worstRelativeResidual(assembled, ws->weights), 2e-5)
          << "node north " << north << " west " << west;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(NodesOfADeck, RealisticSystemTest,
                         ::testing::Values(ResidualCase{"Isotropic", 0, 1, false},
                                           ResidualCase{"Anisotropic", 30, 2, false},
                                           ResidualCase{"Undersampled", 120, 1.5f, true}),
                         [](const ::testing::TestParamInfo<ResidualCase>& info) {
                           // Becomes part of the test's name, so it must be unique and made of
                           // letters and digits.
                           return info.param.name;
                         });

}  // namespace
}  // namespace cokmap
