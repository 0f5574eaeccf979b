// The kept covariance blocks of point pairs are, entry for entry, the
// covariances the assembly evaluates, whichever way round the pair comes and
// after any number of evictions; a matrix assembled from them is the one
// assembled without them; and they are kept only where nothing can fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/real32.h"
#include "model/cokriging_system.h"
#include "model/covariance.h"
#include "support/variogram.h"

namespace cokmap {
namespace {

using testing::params;

// `points` points over a 1000 x 1000 square, NV spherical and Gaussian
// variables with their pairs, variable 1 anisotropic.
InputDeck randomDeck(int32_t nv, int32_t points, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> coordinate(0, 1000);
  std::uniform_real_distribution<float> value(1, 9);
  InputDeck deck;
  deck.options.variableCount = nv;
  for (int32_t k = 0; k < nv; ++k)
    deck.variograms[k] = params(1 + k % 2, 0.1f * k, 2 + k, 150 + 40 * k);
  deck.variograms[0].angle = 30;
  deck.variograms[0].ratio = 1.5f;
  deck.pairCount = nv * (nv - 1) / 2;
  for (int32_t s = 0; s < deck.pairCount; ++s)
    deck.crossVariograms[s] = params(1 + s % 2, 0.3f, 5 + s, 180 + 10 * s);
  for (int32_t p = 0; p < points; ++p) {
    DataPoint point;
    point.x = coordinate(random);
    point.y = coordinate(random);
    // Every value drawn, those above NV left zero (a loop bounded by NV
    // here makes this compiler fail at -O3).
    for (int32_t k = 0; k < maxVariables; ++k) {
      const float v = value(random);
      point.values[k] = k < nv ? v : 0.0f;
    }
    deck.points.push_back(point);
  }
  return deck;
}

uint32_t bitsOf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// C_kj of the two points as the assembly's own definition gives it.
float direct(const DerivedModel& model, int32_t p, int32_t q, int32_t k, int32_t j) {
  const InputDeck& deck = model.input();
  const float dx = f32(double(deck.point(p).x) - deck.point(q).x);
  const float dy = f32(double(deck.point(p).y) - deck.point(q).y);
  const float h = anisotropicLag(dx, dy, model.variable(1).direction, model.variable(1).ratio);
  if (k == j) return covariance(h, k, deck);
  const int32_t first = std::min(k, j), second = std::max(k, j);
  return crossCovariance(h, pairSlot(first, second, deck.variableCount()), first, second, deck);
}

// The first entry (k - 1) * NV + j of `block` that is not the direct
// covariance of the two points, or 0.
int32_t firstDifference(const DerivedModel& model, const float* block, int32_t p, int32_t q) {
  const int32_t nv = model.variableCount();
  for (int32_t k = 1; k <= nv; ++k)
    for (int32_t j = 1; j <= nv; ++j)
      if (bitsOf(block[(k - 1) * nv + (j - 1)]) != bitsOf(direct(model, p, q, k, j)))
        return (k - 1) * nv + j;
  return 0;
}

// Pairs of distinct points: half from a small pool, which come back often,
// half from all, which evict them.
std::vector<std::pair<int32_t, int32_t>> randomPairs(int32_t pointCount, int32_t count) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int32_t> pool(1, 40), any(1, pointCount);
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (int32_t trial = 0; trial < count; ++trial) {
    std::uniform_int_distribution<int32_t>& from = trial % 2 == 0 ? pool : any;
    const int32_t p = from(random);
    const int32_t q = from(random);
    pairs.emplace_back(p, q == p ? p % pointCount + 1 : q);
  }
  return pairs;
}

class PairCovariancesTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(PairCovariancesTest, KeptBlocksAreTheDirectCovariancesEntryForEntry) {
  const int32_t nv = GetParam();
  // Many more pairs than places: blocks are evicted and evaluated again.
  const InputDeck deck = randomDeck(nv, 3000, 100u + static_cast<unsigned>(nv));
  const DerivedModel model(deck);
  ASSERT_TRUE(PairCovariances::appliesTo(model));
  PairCovariances pairs(model);
  EXPECT_LE(pairs.slotCount() * (sizeof(uint64_t) + sizeof(float) * nv * nv),
            PairCovariances::maxBytes);
  for (const auto& [p, q] : randomPairs(deck.pointCount(), 200000)) {
    ASSERT_EQ(firstDifference(model, pairs.block(p, q), p, q), 0) << "points " << p << ", " << q;
  }
  EXPECT_EQ(firstDifference(model, pairs.zeroLagBlock(), 7, 7), 0);
}

TEST(PairCovariances, TablesThatRunTogetherShareOneBudget) {
  struct Case {
    int32_t estimators;
    std::size_t capacity;
  };
  const Case cases[] = {
      {0, PairCovariances::maxBytes},          {1, PairCovariances::maxBytes},
      {2, PairCovariances::maxBytes},          {4, PairCovariances::sharedBytes / 4},
      {15, PairCovariances::sharedBytes / 15}, {16, PairCovariances::leastBytes},
      {64, PairCovariances::leastBytes}};
  const int32_t nv = 3;
  const InputDeck deck = randomDeck(nv, 3000, 7u);
  const DerivedModel model(deck);
  const std::size_t slotBytes = sizeof(uint64_t) + sizeof(float) * nv * nv;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.estimators) + " estimators");
    EXPECT_EQ(PairCovariances::capacityFor(c.estimators), c.capacity);
    // The deck has far more pairs than places: the table takes the most
    // places of a power of two that its share holds.
    const std::size_t bytes = PairCovariances(model, c.estimators).slotCount() * slotBytes;
    EXPECT_LE(bytes, c.capacity);
    EXPECT_GT(2 * bytes, c.capacity);
  }
}

// Four to ten distinct points, some fixed (a removed unknown, the two
// points at one place), the rest at random, in a random order.
std::vector<int32_t> randomList(int32_t node, int32_t pointCount, std::mt19937& random) {
  std::uniform_int_distribution<int32_t> any(1, pointCount);
  std::vector<int32_t> list = {3, pointCount, 5, 10};
  while (static_cast<int32_t>(list.size()) < 4 + node % 7) {
    const int32_t p = any(random);
    if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
  }
  std::shuffle(list.begin(), list.end(), random);
  return list;
}

int32_t firstDifference(const CokrigingSystem& a, const CokrigingSystem& b) {
  const int32_t order = a.sizes.order;
  for (int32_t c = 1; c <= order; ++c)
    for (int32_t r = 1; r <= order; ++r)
      if (bitsOf(a.a(r, c)) != bitsOf(b.a(r, c))) return (c - 1) * order + r;
  return 0;
}

// With 300 points the decks take the table of every pair (up to NV 3);
// with 1 100 points, beyond its budget, the hashed table of kept blocks.
class KeptMatrixTest : public ::testing::TestWithParam<std::pair<int32_t, int32_t>> {};

TEST_P(KeptMatrixTest, MatrixFromKeptBlocksIsTheDirectOne) {
  const auto [nv, points] = GetParam();
  InputDeck deck = randomDeck(nv, points, 200u + static_cast<unsigned>(nv));
  deck.options.undersampledSwitch = 1;
  deck.points[4].values[nv - 1] = 0;
  deck.points[9].values[0] = -0.0f;
  deck.points.push_back(deck.points[2]);  // two points at one place: a zero lag between two points
  const DerivedModel model(deck);
  PairCovariances pairs(model);
  EXPECT_EQ(pairs.everyPair() != nullptr,
            PointPairTable::bytesFor(deck.pointCount(), nv) <= PointPairTable::maxBytes);
  std::mt19937 random(9);
  auto direct = std::make_unique<CokrigingSystem>();
  auto kept = std::make_unique<CokrigingSystem>();
  for (int32_t node = 0; node < 300; ++node) {
    const std::vector<int32_t> list = randomList(node, deck.pointCount(), random);
    setSystemSizes(*direct, static_cast<int32_t>(list.size()), nv);
    kept->sizes = direct->sizes;
    assembleSystem(*direct, model, 500, 500, list);
    assembleMatrix(kept->matrix.data(), systemCapacity, kept->sizes, model, list, &pairs);
    ASSERT_EQ(firstDifference(*direct, *kept), 0) << "node " << node;
  }
}

// A deck small enough keeps the blocks of every pair in one table, built
// once with the model: each block is the direct covariances of its two
// points (a point with itself: the zero lag), and a matrix copied from it
// is the direct one, with nothing written outside the node's leading block.
TEST_P(PairCovariancesTest, TableOfEveryPairHoldsTheDirectCovariances) {
  const int32_t nv = GetParam();
  InputDeck deck = randomDeck(nv, 120, 300u + static_cast<unsigned>(nv));
  deck.options.undersampledSwitch = 1;
  deck.points[4].values[nv - 1] = 0;
  deck.points.push_back(deck.points[2]);
  const DerivedModel model(deck);
  ASSERT_TRUE(PointPairTable::appliesTo(model));
  const PointPairTable* every = model.pointPairTable();
  ASSERT_NE(every, nullptr);
  EXPECT_EQ(model.pointPairTable(), every);
  EXPECT_EQ(every->bytes(), PointPairTable::bytesFor(deck.pointCount(), nv) +
                                PointPairTable::padding * sizeof(float));
  for (int32_t p = 1; p <= deck.pointCount(); ++p)
    for (int32_t q = 1; q <= deck.pointCount(); ++q)
      ASSERT_EQ(firstDifference(model, every->block(p, q), p, q), 0) << "points " << p << ", " << q;

  PairCovariances pairs(model);
  EXPECT_EQ(pairs.everyPair(), every);
  EXPECT_EQ(pairs.slotCount(), 0u);
  std::mt19937 random(11);
  auto direct = std::make_unique<CokrigingSystem>();
  auto copied = std::make_unique<CokrigingSystem>();
  direct->matrix.fill(-7.0f);
  copied->matrix.fill(-7.0f);
  for (int32_t node = 0; node < 200; ++node) {
    const std::vector<int32_t> list = randomList(node, deck.pointCount(), random);
    setSystemSizes(*direct, static_cast<int32_t>(list.size()), nv);
    copied->sizes = direct->sizes;
    assembleMatrix(direct->matrix.data(), systemCapacity, direct->sizes, model, list);
    assembleMatrix(copied->matrix.data(), systemCapacity, copied->sizes, model, list, &pairs);
    for (std::size_t i = 0; i < direct->matrix.size(); ++i)
      ASSERT_EQ(bitsOf(direct->matrix[i]), bitsOf(copied->matrix[i]))
          << "node " << node << ", entry " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(VariableCountsAndPoints, KeptMatrixTest,
                         ::testing::Values(std::pair(1, 300), std::pair(2, 300), std::pair(3, 300),
                                           std::pair(5, 300), std::pair(1, 1100),
                                           std::pair(2, 1100), std::pair(3, 1100)),
                         [](const auto& info) {
                           return "nv" + std::to_string(info.param.first) + "_" +
                                  std::to_string(info.param.second) + "_points";
                         });

INSTANTIATE_TEST_SUITE_P(VariableCounts, PairCovariancesTest, ::testing::Values(1, 2, 3, 4, 5),
                         [](const auto& info) { return "nv" + std::to_string(info.param); });

TEST(PointPairTable, OnlyDecksWhoseTableFitsItsBudget) {
  struct Case {
    int32_t nv;
    int32_t points;
    bool built;
  };
  // 1024 points of one variable fill the 4 MiB exactly; 341 of three
  // take 4 186 116 bytes of it.
  const Case cases[] = {{1, 1024, true}, {1, 1025, false}, {3, 341, true}, {3, 342, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.points) + " points of " + std::to_string(c.nv) + " variables");
    const InputDeck deck = randomDeck(c.nv, c.points, 17u);
    const DerivedModel model(deck);
    EXPECT_EQ(PointPairTable::appliesTo(model), c.built);
    EXPECT_EQ(model.pointPairTable() != nullptr, c.built);
    EXPECT_EQ(PairCovariances(model).slotCount() == 0, c.built);
  }
  // Where a covariance may fault, neither table is kept.
  InputDeck linear = randomDeck(2, 50, 19u);
  linear.variograms[1] = params(3, 0, 2, 100);
  const DerivedModel model(linear);
  EXPECT_FALSE(PairCovariances::appliesTo(model));
  EXPECT_EQ(model.pointPairTable(), nullptr);
}

TEST(PairCovariances, AppliesOnlyWhereNoLagAndNoCovarianceCanFault) {
  struct Case {
    const char* name;
    void (*change)(InputDeck&);
    bool applies;
  };
  const Case cases[] = {
      {"bounded models", [](InputDeck&) {}, true},
      {"a linear variable", [](InputDeck& d) { d.variograms[1] = params(3, 0, 2, 100); }, false},
      {"a linear pair", [](InputDeck& d) { d.crossVariograms[0] = params(3, 0, 2, 100); }, false},
      {"a Gaussian zero range", [](InputDeck& d) { d.variograms[0].range = 0; }, false},
      {"a Gaussian pair zero range",
       [](InputDeck& d) { d.crossVariograms[0] = params(2, 0, 2, 0); }, false},
      {"a huge sill", [](InputDeck& d) { d.variograms[1].sill = 1e35f; }, false},
      {"a huge coordinate", [](InputDeck& d) { d.points[3].x = 1e20f; }, false},
      {"an infinite coordinate",
       [](InputDeck& d) { d.points[3].y = std::numeric_limits<float>::infinity(); }, false},
      {"a huge ratio", [](InputDeck& d) { d.variograms[0].ratio = 1e20f; }, false},
      {"a huge ratio of variable 2 only", [](InputDeck& d) { d.variograms[1].ratio = 1e20f; },
       true},
  };
  for (const Case& c : cases) {
    InputDeck deck = randomDeck(2, 20, 1);
    deck.variograms[0] = params(2, 0.1f, 2, 150);  // Gaussian
    c.change(deck);
    EXPECT_EQ(PairCovariances::appliesTo(DerivedModel(deck)), c.applies) << c.name;
  }
}

}  // namespace
}  // namespace cokmap
