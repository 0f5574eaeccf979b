/*
 * Checks the cokriging system that assembly builds from a deck, a node and a list of neighbours,
 * entry by entry, against hand-worked numbers, direct covariance calls or a second assembly.
 * Matrices start filled with a sentinel, or are compared with an earlier snapshot, so a write
 * outside the leading block shows up. The sizes have to be set before assembly, because they
 * decide how much of the fixed-capacity arrays is in use. Throughout, the unknown of neighbour L
 * and variable K has the 1-based index (L - 1) * NV + K, and NV constraint rows follow the last
 * neighbour. A fixture covers unknowns removed for missing samples, and the last test covers a
 * floating-point fault.
 */
#include "model/cokriging_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "core/fault_trap.h"
#include "core/real32.h"
#include "core/run_error.h"
#include "model/covariance.h"
#include "support/variogram.h"

namespace cokmap {
namespace {

// A whole number that float holds exactly, so equality tells an untouched entry from a written
// one. No deck here should produce it as a covariance.
constexpr float sentinel = 12345.0f;

using testing::params;

// Values fill the variables from the first on, and an empty list writes none, which lets a caller
// set them afterwards. The list must not be longer than the point's value array, since k is not
// checked.
DataPoint point(float x, float y, std::initializer_list<float> values) {
  DataPoint p;
  p.x = x;
  p.y = y;
  int32_t k = 0;
  for (float v : values) p.values[k++] = v;
  return p;
}

// The system is large: keep it off the stack, and start from entries that
// assembly would never write.
std::unique_ptr<CokrigingSystem> freshSystem() {
  auto system = std::make_unique<CokrigingSystem>();
  system->matrix.fill(sentinel);
  system->rightHandSides.fill(sentinel);
  return system;
}

// The node comes as north, then west, while points are given as x, then y: west goes with x and
// north with y. The defaults therefore put the node at x = 3, y = 0.
std::unique_ptr<CokrigingSystem> assemble(const InputDeck& deck, std::vector<int32_t> neighbours,
                                          float north = 0, float west = 3) {
  auto system = freshSystem();
  // Neighbours are 1-based point numbers, and their count fixes the order: three neighbours of one
  // variable give (3 + 1) * 1 = 4.
  setSystemSizes(*system, static_cast<int32_t>(neighbours.size()), deck.variableCount());
  assembleSystem(*system, DerivedModel(deck), north, west, neighbours);
  return system;
}

// Linear with c0 = 1, S = 11, a = 10: C(h) = 10 - h for h > 0, C(0) = 11.
InputDeck ordinaryDeck() {
  InputDeck deck;
  deck.options.variableCount = 1;
  deck.variograms[0] = params(3, 1, 11, 10);
  deck.points = {point(0, 0, {1}), point(3, 4, {2}), point(6, 8, {3})};
  return deck;
}

TEST(Assembly, SetsTheSizesForTheNeighbourCount) {
  CokrigingSystem system;
  // One block beyond the neighbours holds the constraints, so 4 neighbours give 5 blocks each way,
  // and 5 * 3 variables give order 15.
  setSystemSizes(system, 4, 3);
  EXPECT_EQ(system.sizes.blockRowCount, 5);
  EXPECT_EQ(system.sizes.blockColumnCount, 5);
  EXPECT_EQ(system.sizes.variableCount, 3);
  EXPECT_EQ(system.sizes.order, 15);
}

TEST(Assembly, OneVariableGivesTheOrdinaryKrigingSystem) {
  const auto system = assemble(ordinaryDeck(), {1, 2, 3});
  // Point lags 5, 10, 5; node (3, 0) lies 3, 4 and sqrt(73) from the points.
  const float expected[4][4] = {{11, 5, 0, 1}, {5, 11, 5, 1}, {0, 5, 11, 1}, {1, 1, 1, 0}};
  for (int32_t r = 1; r <= 4; ++r) {
    for (int32_t c = 1; c <= 4; ++c) {
      EXPECT_EQ(system->a(r, c), expected[r - 1][c - 1]) << "A(" << r << ", " << c << ")";
    }
  }
  // Lags 3 and 4 are exact, so 10 - 3 = 7 and 10 - 4 = 6 can be compared exactly. The third lag is
  // irrational and needs a tolerance.
  EXPECT_EQ(system->b(1, 1), 7.0f);
  EXPECT_EQ(system->b(2, 1), 6.0f);
  EXPECT_FLOAT_EQ(system->b(3, 1), 10 - std::sqrt(73.0f));
  // Row 4 is the constraint row, whose right-hand side is 1 for the variable being estimated.
  EXPECT_EQ(system->b(4, 1), 1.0f);
  // Nothing beyond the leading blocks.
  EXPECT_EQ(system->a(5, 1), sentinel);
  EXPECT_EQ(system->a(1, 5), sentinel);
  EXPECT_EQ(system->b(5, 1), sentinel);
  EXPECT_EQ(system->b(1, 2), sentinel);
}

// Variable 2 gets a very different angle and ratio here. The expected entries use variable 1's
// direction and ratio even for variable 2 and for the cross terms, so any use of variable 2's own
// anisotropy breaks the match.
TEST(Assembly, OnlyVariableOnesAnisotropyShapesTheLags) {
  InputDeck deck = ordinaryDeck();
  deck.options.variableCount = 2;
  deck.variograms[1] = params(3, 0, 4, 20);
  deck.variograms[1].angle = 57.0f;
  deck.variograms[1].ratio = 7;
  deck.crossVariograms[0] = params(3, 1, 16, 15);
  deck.variograms[0].ratio = 2;
  deck.variograms[0].angle = 23.0f;
  for (DataPoint& p : deck.points) p.values[1] = 1;
  const auto system = assemble(deck, {1, 2, 3}, 2, 1);

  // 23 degrees, as the run turns them into radians.
  const Direction direction = Direction::of(f32(23.0 * double(0.01745329f)));
  const float h12 = anisotropicLag(-3, -4, direction, 2);
  // The node is at x = 1, y = 2 and point 3 at (6, 8), so this is the lag behind rows 5 and 6, the
  // two unknowns of the third neighbour.
  const float h0 = anisotropicLag(1 - 6, 2 - 8, direction, 2);
  EXPECT_EQ(system->a(1, 3), covariance(h12, 1, deck));
  EXPECT_EQ(system->a(2, 4), covariance(h12, 2, deck));
  EXPECT_EQ(system->a(1, 4), crossCovariance(h12, 1, 1, 2, deck));
  EXPECT_EQ(system->b(5, 1), covariance(h0, 1, deck));
  EXPECT_EQ(system->b(6, 1), crossCovariance(h0, 1, 1, 2, deck));
}

// NV = 3 covers every kind of position: diagonal and cross entries of one
// point, of two points, and all three pair slots.
InputDeck threeVariableDeck() {
  InputDeck deck;
  deck.options.variableCount = 3;
  deck.variograms[0] = params(1, 1, 11, 50);
  deck.variograms[1] = params(2, 0.5f, 6, 40);
  deck.variograms[2] = params(3, 2, 9, 60);
  deck.pairCount = 3;
  deck.crossVariograms[0] = params(1, 2, 20, 45);
  deck.crossVariograms[1] = params(2, 3, 24, 55);
  deck.crossVariograms[2] = params(3, 3, 17, 50);
  const float xs[] = {0, 13, 7, 21, 30, 4, 17, 26, 9, 35, 12};
  const float ys[] = {0, 5, 19, 11, 2, 28, 24, 20, 9, 15, 31};
  for (int32_t i = 0; i < 11; ++i) {
    // Every value is nonzero, so no sample of this deck can count as missing.
    deck.points.push_back(point(xs[i], ys[i], {1.0f + i, 2.0f + i, 3.0f + i}));
  }
  return deck;
}

TEST(Assembly, EntriesFollowTheOrderOfUnknownsAndAreSymmetric) {
  const InputDeck deck = threeVariableDeck();
  // The list is deliberately out of order: row blocks must follow the position in the list, not
  // the point number. Point 4 owns rows 1 to 3 and point 1 rows 4 to 6.
  const std::vector<int32_t> neighbours = {4, 1, 9, 2};
  const auto system = assemble(deck, neighbours, 14, 10);
  const int32_t nv = 3, n = 4, order = 15;
  for (int32_t l = 1; l <= n; ++l) {
    for (int32_t m = 1; m <= n; ++m) {
      const DataPoint& pl = deck.point(neighbours[l - 1]);
      const DataPoint& pm = deck.point(neighbours[m - 1]);
      // The lag of the pair as assembly forms it, with L before M.
      const float h = l <= m ? anisotropicLag(pl.x - pm.x, pl.y - pm.y, 0.0f, 1)
                             : anisotropicLag(pm.x - pl.x, pm.y - pl.y, 0.0f, 1);
      for (int32_t k = 1; k <= nv; ++k) {
        for (int32_t j = 1; j <= nv; ++j) {
          // A cross term is looked up with the smaller variable first, so K = 3, J = 1 uses the
          // same pair (1, 3) as K = 1, J = 3.
          const float c = k == j ? covariance(h, k, deck)
                                 : crossCovariance(h, pairSlot(std::min(k, j), std::max(k, j), nv),
                                                   std::min(k, j), std::max(k, j), deck);
          EXPECT_EQ(system->a((l - 1) * nv + k, (m - 1) * nv + j), c)
              << "L " << l << " M " << m << " K " << k << " J " << j;
        }
      }
    }
  }
  // The block checks below read the constraint columns but not the constraint rows. Symmetry is
  // what carries those results over to the rows.
  for (int32_t r = 1; r <= order; ++r) {
    for (int32_t c = 1; c <= order; ++c) {
      EXPECT_EQ(system->a(r, c), system->a(c, r)) << "A(" << r << ", " << c << ")";
    }
  }
  for (int32_t k = 1; k <= nv; ++k) {
    for (int32_t j = 1; j <= nv; ++j) {
      // The corner where constraint rows meet constraint columns is zero, and the right-hand side
      // there is the identity: variable K's weights sum to 1 for its own estimate and to 0 for
      // another's.
      EXPECT_EQ(system->a(n * nv + k, n * nv + j), 0.0f);
      EXPECT_EQ(system->b(n * nv + k, j), k == j ? 1.0f : 0.0f);
      for (int32_t l = 1; l <= n; ++l) {
        EXPECT_EQ(system->a((l - 1) * nv + k, n * nv + j), k == j ? 1.0f : 0.0f);
      }
    }
  }
}

// Where no covariance can fault, the assembly takes a pair's Ci and Cj from
// the diagonal of its block; that must give every entry exactly as the
// definition's order does. Decks of two to five variables, bounded models
// only, with anisotropy and missing samples.
struct ShortcutCase {
  // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  int32_t nv;
  bool undersampled;
  float angle;  // degrees
  float ratio;
};

class AssemblyShortcutTest : public ::testing::TestWithParam<ShortcutCase> {};

// Both modes assemble the same model, node and list. Bit patterns are compared instead of floats
// because == would accept -0.0 for 0.0 and would reject two identical NaNs.
TEST_P(AssemblyShortcutTest, EqualsEveryTermEntryByEntry) {
  const ShortcutCase& c = GetParam();
  InputDeck deck;
  deck.options.variableCount = c.nv;
  deck.options.undersampledSwitch = c.undersampled ? 1 : 0;
  for (int32_t k = 0; k < c.nv; ++k) {
    deck.variograms[k] = params(k % 2 == 0 ? 1 : 2, 0.25f * k, 5.0f + 3 * k, 30.0f + 7 * k);
  }
  deck.variograms[0].angle = c.angle;
  deck.variograms[0].ratio = c.ratio;
  // One slot for each unordered pair of variables: 5 variables give 10, and a single variable
  // gives 0, so the loop below then does nothing.
  deck.pairCount = c.nv * (c.nv - 1) / 2;
  for (int32_t slot = 0; slot < deck.pairCount; ++slot)
    deck.crossVariograms[slot] =
        params(slot % 2 == 0 ? 2 : 1, 0.5f, 14.0f + slot, 25.0f + 3 * slot);
  const float xs[] = {0, 13, 7, 21, 30, 4, 17, 26, 9, 35};
  const float ys[] = {0, 5, 19, 11, 2, 28, 24, 20, 9, 15};
  for (int32_t i = 0; i < 10; ++i) {
    // Starts without values; the loop sets them. When undersampled, a zero falls where (i + k) % 4
    // is 0: with five variables, the first point lacks variables 1 and 5. The other values are at
    // least 1, so none is zero by accident.
    DataPoint p = point(xs[i], ys[i], {});
    for (int32_t k = 0; k < c.nv; ++k)
      p.values[k] = (c.undersampled && (i + k) % 4 == 0) ? 0.0f : 1.0f + i + k;
    deck.points.push_back(p);
  }
  // Eight neighbours and five (a last four of one), at nodes amid the
  // points, on a point (zero lags) and beyond most ranges.
  const std::vector<int32_t> lists[] = {{3, 1, 7, 10, 2, 5, 9, 4}, {6, 2, 8, 1, 10}};
  const float nodes[][2] = {{12, 16}, {5, 13}, {0, 0}, {90, 75}};
  const DerivedModel model(deck);
  for (const std::vector<int32_t>& neighbours : lists)
    for (const auto& node : nodes) {
      auto shortcut = freshSystem();
      auto everyTerm = freshSystem();
      for (auto* system : {shortcut.get(), everyTerm.get()})
        setSystemSizes(*system, static_cast<int32_t>(neighbours.size()), c.nv);
      assembleSystem(*shortcut, model, node[0], node[1], neighbours, CovarianceTerms::Automatic);
      assembleSystem(*everyTerm, model, node[0], node[1], neighbours, CovarianceTerms::EveryTerm);
      const std::string where = "node (" + std::to_string(node[0]) + ", " +
                                std::to_string(node[1]) + "), " +
                                std::to_string(neighbours.size()) + " neighbours: ";
      const int32_t order = shortcut->sizes.order;
      for (int32_t col = 1; col <= order; ++col)
        for (int32_t row = 1; row <= order; ++row)
          ASSERT_EQ(std::bit_cast<uint32_t>(shortcut->a(row, col)),
                    std::bit_cast<uint32_t>(everyTerm->a(row, col)))
              << where << "A(" << row << ", " << col << ")";
      for (int32_t col = 1; col <= c.nv; ++col)
        for (int32_t row = 1; row <= order; ++row)
          ASSERT_EQ(std::bit_cast<uint32_t>(shortcut->b(row, col)),
                    std::bit_cast<uint32_t>(everyTerm->b(row, col)))
              << where << "B(" << row << ", " << col << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Decks, AssemblyShortcutTest,
                         ::testing::Values(ShortcutCase{"nv1", 1, false, 0, 1},
                                           ShortcutCase{"nv1_anisotropic", 1, false, 70, 3},
                                           ShortcutCase{"nv2", 2, false, 0, 1},
                                           ShortcutCase{"nv3_anisotropic", 3, false, 35, 2.5f},
                                           ShortcutCase{"nv4_undersampled", 4, true, 0, 1},
                                           ShortcutCase{"nv5_undersampled_anisotropic", 5, true,
                                                        120, 0.4f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Exchanging the first and last neighbours must move whole blocks of the system and change no
// value, even though the lags are then formed from the opposite end.
TEST(Assembly, NeighbourOrderPermutesTheBlocks) {
  const InputDeck deck = threeVariableDeck();
  const auto forward = assemble(deck, {3, 7, 5}, 12, 15);
  const auto swapped = assemble(deck, {5, 7, 3}, 12, 15);
  const int32_t nv = 3;
  // Unknown of (neighbour L, variable K) in the swapped list.
  auto moved = [&](int32_t r) {
    // For r = 2, l is 1 and k is 2, so the unknown moves to (3 - 1) * 3 + 2 = 8. Rows 4 to 6
    // belong to the middle neighbour and stay, as do the constraint rows 10 to 12, where l is 4.
    const int32_t l = (r - 1) / nv + 1;
    const int32_t k = (r - 1) % nv + 1;
    const int32_t swappedL = l == 1 ? 3 : l == 3 ? 1 : l;
    return l > 3 ? r : (swappedL - 1) * nv + k;
  };
  for (int32_t r = 1; r <= 12; ++r) {
    for (int32_t c = 1; c <= 12; ++c) {
      EXPECT_EQ(swapped->a(moved(r), moved(c)), forward->a(r, c)) << "A(" << r << ", " << c << ")";
    }
    for (int32_t j = 1; j <= nv; ++j) {
      EXPECT_EQ(swapped->b(moved(r), j), forward->b(r, j)) << "B(" << r << ", " << j << ")";
    }
  }
  // Guards against a comparison that would pass trivially: this entry pairs points 3 and 7 in one
  // list and points 5 and 7 in the other, so the two matrices must really differ.
  EXPECT_NE(forward->a(1, 4), swapped->a(1, 4));
}

TEST(Assembly, LeavesEverythingOutsideTheLeadingBlockAsItWas) {
  const InputDeck deck = threeVariableDeck();
  auto system = freshSystem();
  const std::vector<int32_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  setSystemSizes(*system, 10, 3);
  assembleSystem(*system, DerivedModel(deck), 15, 15, ten);
  // The snapshot has to be taken before the second assembly. It holds the first system up to order
  // (10 + 1) * 3 = 33 and sentinels beyond.
  const CokrigingSystem first = *system;

  const std::vector<int32_t> four = {11, 6, 2, 8};
  setSystemSizes(*system, 4, 3);
  assembleSystem(*system, DerivedModel(deck), 20, 5, four);
  // The smaller system has order (4 + 1) * 3 = 15. Outside that block the larger system's old
  // entries must survive, so a reader of the matrix has to stay within the current sizes.
  for (int32_t c = 1; c <= systemCapacity; ++c) {
    for (int32_t r = 1; r <= systemCapacity; ++r) {
      if (r <= 15 && c <= 15) {
        EXPECT_NE(system->a(r, c), sentinel) << "A(" << r << ", " << c << ")";
      } else {
        EXPECT_EQ(system->a(r, c), first.a(r, c)) << "A(" << r << ", " << c << ")";
      }
    }
  }
  for (int32_t j = 1; j <= maxVariables; ++j) {
    for (int32_t r = 1; r <= systemCapacity; ++r) {
      if (r <= 15 && j <= 3) {
        EXPECT_NE(system->b(r, j), sentinel) << "B(" << r << ", " << j << ")";
      } else {
        EXPECT_EQ(system->b(r, j), first.b(r, j)) << "B(" << r << ", " << j << ")";
      }
    }
  }
  // Row 34 is the first beyond order 33, and column 4 the first beyond three variables. Both still
  // hold the sentinel, so the first assembly kept to its own block too.
  EXPECT_EQ(first.a(34, 1), sentinel);
  EXPECT_EQ(first.b(1, 4), sentinel);
}

// Point 2 has a zero for variable 2, and point 4 has zeros for both. Each test sets the
// undersampled switch before assembling, and that decides whether these zeros are data or missing
// samples.
class RemovedUnknownTest : public ::testing::Test {
 protected:
  RemovedUnknownTest() {
    deck.options.variableCount = 2;
    deck.variograms[0] = params(2, 1, 11, 30);
    deck.variograms[1] = params(1, 0.5f, 6, 25);
    deck.pairCount = 1;
    deck.crossVariograms[0] = params(2, 2, 20, 28);
    deck.points = {point(0, 0, {1, 2}), point(8, 3, {3, 0}), point(2, 9, {4, 5}),
                   point(5, 5, {-0.0f, 0})};
  }

  // The baseline: the same system with the zeros as ordinary data.
  std::unique_ptr<CokrigingSystem> plain(std::vector<int32_t> neighbours) {
    // Works on a copy, so the switch set by the test stays in force on the fixture's deck.
    InputDeck ordinary = deck;
    ordinary.options.undersampledSwitch = 0;
    return assemble(ordinary, neighbours);
  }

  // Takes the 1-based unknowns expected to be gone. Their rows and columns must be zero but for
  // 1.0E10 on the diagonal, and their right-hand sides zero, which drives their weights to zero
  // while the order stays the same. Everything else must equal the baseline; with an empty list
  // that means the whole system.
  void expectRemoved(const CokrigingSystem& system, const CokrigingSystem& baseline,
                     std::vector<int32_t> removed, int32_t order) {
    auto isRemoved = [&](int32_t r) {
      return std::find(removed.begin(), removed.end(), r) != removed.end();
    };
    for (int32_t r = 1; r <= order; ++r) {
      for (int32_t c = 1; c <= order; ++c) {
        const float expected =
            isRemoved(r) || isRemoved(c) ? (r == c ? 1.0E10f : 0.0f) : baseline.a(r, c);
        EXPECT_EQ(system.a(r, c), expected) << "A(" << r << ", " << c << ")";
      }
      for (int32_t j = 1; j <= 2; ++j) {
        EXPECT_EQ(system.b(r, j), isRemoved(r) ? 0.0f : baseline.b(r, j))
            << "B(" << r << ", " << j << ")";
      }
    }
  }

  InputDeck deck;
};

TEST_F(RemovedUnknownTest, MissingSampleKeepsOnlyItsDiagonal) {
  deck.options.undersampledSwitch = 1;
  const auto system = assemble(deck, {1, 2, 3});
  const auto baseline = plain({1, 2, 3});
  // These two preconditions show that removal has something to clear: the baseline has a 1 in
  // variable 2's constraint column and a nonzero right-hand side for the unknown. Point 2's
  // variable 2 is unknown (2 - 1) * 2 + 2 = 4, and the order is (3 + 1) * 2 = 8.
  ASSERT_EQ(baseline->a(4, 8), 1.0f);
  ASSERT_NE(baseline->b(4, 1), 0.0f);
  expectRemoved(*system, *baseline, {4}, 8);
}

TEST_F(RemovedUnknownTest, PointMissingBothVariablesLosesBoth) {
  // Point 4 holds a negative zero and a zero; it is neighbour 2 here.
  deck.options.undersampledSwitch = 1;
  // As second in the list, point 4 owns unknowns 3 and 4 whatever its number. Its -0.0 must count
  // as missing just like 0.0.
  const auto system = assemble(deck, {3, 4, 1});
  expectRemoved(*system, *plain({3, 4, 1}), {3, 4}, 8);
}

TEST_F(RemovedUnknownTest, ZerosAreOrdinaryDataWithoutTheSwitch) {
  deck.options.undersampledSwitch = 1;
  deck.options.undersampledSwitch = 2;
  // The switch is 2 at this point, so a nonzero setting other than 1 must leave the zeros in as
  // data. The empty removed list demands equality with the baseline everywhere.
  const auto system = assemble(deck, {1, 2, 3});
  expectRemoved(*system, *plain({1, 2, 3}), {}, 8);
}

TEST(Assembly, ZeroRangeGaussianFaultsAtTheFirstCovariance) {
  InputDeck deck = ordinaryDeck();
  deck.variograms[0] = params(2, 1, 11, 0);
  auto system = freshSystem();
  setSystemSizes(*system, 3, 1);
  const std::vector<int32_t> neighbours = {1, 2, 3};
  installFaultHandler();
  // The check on the fault kind sits in the handler and would be skipped if nothing were thrown;
  // this flag makes a run without a fault fail.
  bool faulted = false;
  try {
    FaultTrapScope traps;
    assembleSystem(*system, DerivedModel(deck), 0, 3, neighbours);
    // Has to stay inside the try, so that a fault it reports reaches the handler below.
    throwIfFaulted();
  } catch (const FloatingPointFault& fault) {
    faulted = true;
    // The first covariance is at zero lag: 0/0.
    EXPECT_EQ(fault.kind(), FaultKind::Invalid);
  }
  EXPECT_TRUE(faulted);
}

}  // namespace
}  // namespace cokmap
