// Leave-one-out: a deck checked by hand, one value at a time against the
// program's estimator on the whole edited deck, and the independence from
// the thread count.

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <stdexcept>

#include "crossval/cv_fixtures.h"
#include "crossval/leave_one_out.h"
#include "grid/grid_estimation.h"
#include "grid/node_results.h"

namespace cokmap::crossval {
namespace {

using namespace testing;

// Spherical, no nugget, sill 1, range 400, influence 250. Point 1 is the
// centre of a triangle of points 2 to 4, each 100 from it and about 173.2
// from one another; points 5 to 7 lie far away, 100 and 141 apart.
constexpr const char* triangleDeck =
    "0 1 0 1\n"
    "1 1 1000 1000 10 10\n"
    "1 1 0 1 400 0 1 250\n"
    "99 500 500\n"
    "10 600 500\n"
    "20 450 586.60254\n"
    "30 450 413.39746\n"
    "1 5000 5000\n"
    "2 5000 5100\n"
    "3 5100 5000\n"
    "0 0 0\n";

double spherical(double h) { return 1 - 1.5 * (h / 400) + 0.5 * std::pow(h / 400, 3); }

TEST(LeaveOneOut, TheCentreOfThreeEquidistantPointsIsTheirMean) {
  const InputDeck deck = deckFromText(triangleDeck);
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  const std::vector<ValidatedValue> values = leaveOneOut(index);
  ASSERT_EQ(values.size(), 7u);

  const ValidatedValue& centre = values[0];
  EXPECT_EQ(centre.point, 1);
  EXPECT_EQ(centre.neighbours, 3);
  ASSERT_TRUE(centre.estimable);
  // Equal weights of 1/3 by symmetry; the multiplier mu solves
  // (C(0) + 2 C(d)) / 3 + mu = C(100), so the variance
  // C(0) - C(100) - mu is (4 C(0) + 2 C(d)) / 3 - 2 C(100).
  EXPECT_NEAR(centre.estimate, 20.0, 2e-5);
  const double side = 100 * std::sqrt(3.0);
  EXPECT_NEAR(centre.variance, (4 + 2 * spherical(side)) / 3 - 2 * spherical(100), 1e-5);
  EXPECT_NEAR(estimationError(centre), 20.0 - 99.0, 2e-5);

  // A corner sees the centre and the other two corners.
  EXPECT_EQ(values[1].neighbours, 3);
  EXPECT_TRUE(values[1].estimable);
  // Each far point has the other two only: not estimable, and no error.
  for (int i = 4; i < 7; ++i) {
    SCOPED_TRACE("point " + std::to_string(values[i].point));
    EXPECT_EQ(values[i].neighbours, 2);
    EXPECT_FALSE(values[i].estimable);
    EXPECT_FALSE(standardizedError(values[i]).has_value());
  }
}

// Variable 2 is sampled at two opposite corners of a 5 x 5 lattice only:
// left out at one, the other is not among the 10 nearest points. The
// program's system there is singular in variable 2's condition and still
// gives numbers; the value is not estimable, variable 1 is, and neither
// is an error, whichever way the value is left out.
TEST(LeaveOneOut, AValueWithoutASampleOfItsVariableAmongTheNeighboursIsNotEstimable) {
  std::string text =
      "1 2 1 1\n1 1 1000 1000 10 10\n1 1 1 10 500 0 1 2000\n"
      "2 1 0.5 4 500 0 1 2000\n1 2 1 1.5 17 500 0 1 2000\n";
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      const bool corner = (i == 0 && j == 0) || (i == 4 && j == 4);
      text += std::to_string(10 + i + 0.7 * j) + (corner ? " 7.5 " : " 0 ") +
              std::to_string(40 + 120 * i + 5 * (j % 3)) + " " + std::to_string(40 + 120 * j) +
              "\n";
    }
  text += "0 0 0 0\n";
  const InputDeck deck = deckFromText(text);
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  for (const Removal removal : {Removal::WholePoint, Removal::OneValue}) {
    LeaveOneOutSettings settings;
    settings.removal = removal;
    const std::vector<ValidatedValue> values = leaveOneOut(index, settings);
    ASSERT_EQ(values.size(), 27u);
    for (const ValidatedValue& v : values) {
      SCOPED_TRACE("point " + std::to_string(v.point) + ", variable " + std::to_string(v.variable));
      EXPECT_EQ(v.neighbours, 10);
      EXPECT_EQ(v.estimable, v.variable == 1);
      if (v.variable == 2) {
        // The program's estimator does give numbers there.
        const int32_t excluded[] = {v.point};
        NodeEstimator estimator(index);
        EXPECT_TRUE(
            estimator.estimate(0, 0, deck.point(v.point).y, deck.point(v.point).x, excluded));
      }
    }
  }
}

// The program's estimator at p's location on the whole input deck with
// value k of p made zero and the undersampled switch on: what leaving that
// one value out means.
struct DirectEstimate {
  bool estimable;
  float estimate;
  float variance;
  int32_t neighbours;
};

DirectEstimate estimateOnEditedDeck(const InputDeck& input, int32_t p, int32_t k) {
  InputDeck edited = input;
  edited.options.undersampledSwitch = 1;
  edited.points[p - 1].values[k - 1] = 0.0f;
  const DerivedModel model(edited);
  const NeighbourIndex index(model);
  NodeEstimator estimator(index);
  const DataPoint& point = edited.point(p);
  const bool estimable = estimator.estimate(0, 0, point.y, point.x);
  return {estimable, estimable ? estimator.result().estimates[k - 1] : 0.0f,
          estimable ? variableVariance(edited, estimator.result(), k) : 0.0f,
          estimator.neighbours().count};
}

class KeepOthers : public ::testing::TestWithParam<const char*> {};

TEST_P(KeepOthers, EachValueIsTheEstimateOfTheDeckWithoutIt) {
  const InputDeck deck =
      readDeckFile((testData() / "conformance" / GetParam() / "deck.dat").string());
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  LeaveOneOutSettings settings;
  settings.removal = Removal::OneValue;
  const std::vector<ValidatedValue> values = leaveOneOut(index, settings);
  const std::vector<ValidatedValue> whole = leaveOneOut(index);

  int64_t sampled = 0;
  for (int32_t p = 1; p <= deck.pointCount(); ++p)
    for (int32_t k = 1; k <= deck.variableCount(); ++k) sampled += model.isMissing(p, k) ? 0 : 1;
  ASSERT_EQ(int64_t(values.size()), sampled) << "a missing value is not validated";
  ASSERT_EQ(values.size(), whole.size());

  bool anyDifferent = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const ValidatedValue& v = values[i];
    SCOPED_TRACE("point " + std::to_string(v.point) + ", variable " + std::to_string(v.variable));
    EXPECT_EQ(v.point, whole[i].point);
    EXPECT_EQ(v.variable, whole[i].variable);
    EXPECT_NE(deck.point(v.point).values[v.variable - 1], 0.0f);
    const DirectEstimate direct = estimateOnEditedDeck(deck, v.point, v.variable);
    EXPECT_EQ(v.neighbours, direct.neighbours);
    ASSERT_EQ(v.estimable, direct.estimable);
    // The point stays a neighbour of its own location.
    EXPECT_EQ(v.neighbours, std::min(whole[i].neighbours + 1, maxNeighbours));
    if (!v.estimable) continue;
    EXPECT_TRUE(sameBits(v.estimate, direct.estimate)) << v.estimate << " vs " << direct.estimate;
    EXPECT_TRUE(sameBits(v.variance, direct.variance)) << v.variance << " vs " << direct.variance;
    if (whole[i].estimable && !sameBits(v.estimate, whole[i].estimate)) anyDifferent = true;
  }
  EXPECT_TRUE(anyDifferent) << "the point's other values inform the estimate";
}

INSTANTIATE_TEST_SUITE_P(Decks, KeepOthers, ::testing::Values("undersampled_nv2", "nv2_gaussian"));

TEST(KeepOthers, EachValueIsTheEstimateOfTheDeckWithoutItAlsoThroughTheNeighbourIndex) {
  // Enough points for the bucket index, full lists of ten, and ties.
  const InputDeck deck = deckFromText(syntheticDeck(1200, 3, true, 120));
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  LeaveOneOutSettings settings;
  settings.removal = Removal::OneValue;
  settings.threads = 4;
  const std::vector<ValidatedValue> values = leaveOneOut(index, settings);
  int32_t checked = 0;
  for (std::size_t i = 0; i < values.size(); i += 17) {
    const ValidatedValue& v = values[i];
    SCOPED_TRACE("point " + std::to_string(v.point) + ", variable " + std::to_string(v.variable));
    const DirectEstimate direct = estimateOnEditedDeck(deck, v.point, v.variable);
    ASSERT_EQ(v.estimable, direct.estimable);
    EXPECT_EQ(v.neighbours, direct.neighbours);
    EXPECT_TRUE(sameBits(v.estimate, direct.estimate)) << v.estimate << " vs " << direct.estimate;
    EXPECT_TRUE(sameBits(v.variance, direct.variance)) << v.variance << " vs " << direct.variance;
    checked += v.neighbours == maxNeighbours ? 1 : 0;
  }
  EXPECT_GT(checked, 100);
}

TEST(KeepOthers, RefusesADeckWhoseZerosAreValues) {
  const InputDeck deck = deckFromText(syntheticDeck(50, 2, false));
  const auto zero = firstOrdinaryZero(deck);
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(deck.point(zero->point).values[zero->variable - 1], 0.0f);
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  LeaveOneOutSettings settings;
  settings.removal = Removal::OneValue;
  EXPECT_THROW(leaveOneOut(index, settings), std::invalid_argument);
  // The same zeros as missing samples are fine.
  EXPECT_FALSE(firstOrdinaryZero(deckFromText(syntheticDeck(50, 2, true))).has_value());
}

bool sameValues(const std::vector<ValidatedValue>& a, const std::vector<ValidatedValue>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const ValidatedValue& x = a[i];
    const ValidatedValue& y = b[i];
    if (x.point != y.point || x.variable != y.variable || x.estimable != y.estimable ||
        x.neighbours != y.neighbours || !sameBits(x.observed, y.observed) ||
        !sameBits(x.estimate, y.estimate) || !sameBits(x.variance, y.variance))
      return false;
  }
  return true;
}

TEST(LeaveOneOut, TheThreadCountChangesNothing) {
  // Enough points for the neighbour index and for every thread to take
  // several chunks.
  const InputDeck deck = deckFromText(syntheticDeck(3000, 3, true));
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  for (const Removal removal : {Removal::WholePoint, Removal::OneValue}) {
    SCOPED_TRACE(removal == Removal::WholePoint ? "whole points" : "one value at a time");
    LeaveOneOutSettings settings;
    settings.removal = removal;
    settings.threads = 1;
    const std::vector<ValidatedValue> one = leaveOneOut(index, settings);
    int64_t estimable = 0;
    for (const ValidatedValue& v : one) estimable += v.estimable ? 1 : 0;
    EXPECT_GT(estimable, int64_t(one.size()) * 9 / 10);
    for (const int32_t threads : {2, 7, 16}) {
      settings.threads = threads;
      int64_t reported = 0;
      settings.progress = [&](int64_t done, int64_t total) {
        EXPECT_EQ(total, 3000);
        EXPECT_GE(done, reported);
        reported = done;
      };
      EXPECT_TRUE(sameValues(one, leaveOneOut(index, settings))) << threads << " threads";
    }
  }
}

TEST(LeaveOneOut, AStopRequestEndsTheJobByRunInterrupted) {
  const InputDeck deck = deckFromText(syntheticDeck(3000, 3, true));
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  for (const int32_t threads : {1, 4}) {
    for (const bool fromProgress : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) +
                   (fromProgress ? " threads, set while running" : " threads, set before"));
      StopRequest stop{fromProgress ? 0 : SIGTERM};
      LeaveOneOutSettings settings;
      settings.threads = threads;
      settings.stopRequest = &stop;
      // One value at a time is slow enough that the first progress call
      // comes while the workers run.
      settings.removal = Removal::OneValue;
      if (fromProgress) settings.progress = [&stop](int64_t, int64_t) { stop = SIGINT; };
      try {
        leaveOneOut(index, settings);
        FAIL() << "not stopped";
      } catch (const RunInterrupted& e) {
        EXPECT_EQ(e.signalNumber(), fromProgress ? SIGINT : SIGTERM);
      }
    }
  }
}

TEST(LeaveOneOut, APointWhoseEstimateFaultsIsReportedWithTheProgramsFault) {
  const InputDeck deck =
      readDeckFile((testData() / "conformance" / "fault_gauss_zero_range" / "deck.dat").string());
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  LeaveOneOutSettings settings;
  settings.threads = 4;
  try {
    leaveOneOut(index, settings);
    FAIL() << "no fault";
  } catch (const PointFault& fault) {
    EXPECT_EQ(fault.fault().kind(), FaultKind::Invalid);
    // The first point with 3 neighbours: every estimate faults.
    NodeEstimator estimator(index);
    int32_t first = 0;
    for (int32_t p = 1; p <= deck.pointCount() && first == 0; ++p) {
      const int32_t excluded[] = {p};
      NeighbourList list;
      NeighbourScratch scratch;
      selectNeighbours(index, deck.point(p).y, deck.point(p).x, list, scratch, excluded);
      if (list.count >= leastNeighbours) first = p;
    }
    EXPECT_EQ(fault.point(), first);
  }
}

}  // namespace
}  // namespace cokmap::crossval
