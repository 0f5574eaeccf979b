// Experimental variograms against values worked out by hand, the pair-sum
// identity, and fits that must recover the model that made their bins.
#include "deckmaker/variography.h"
#include "deckmaker/directional_variograms.h"
#include "deckmaker/pair_sweep.h"
#include "model/variogram_model.h"

#include <cmath>
#include <csignal>
#include <random>

#include <gtest/gtest.h>

namespace cokmap::deckmaker {
namespace {

std::vector<Location> line(int count, double step) {
  std::vector<Location> points;
  for (int k = 0; k < count; ++k) points.push_back({k * step, 0});
  return points;
}

struct LineCase {
  const char* name;
  std::vector<double> values;
  std::vector<VariogramBin> expected;
};

// Five points at x = 0, 1, 2, 3, 4, bins of width 1 up to 4: the lag-k bin
// holds the 5 - k pairs k apart, so the counts are 4, 3, 2, 1.
TEST(ExperimentalVariogram, RegularLineMatchesHandValues) {
  const std::vector<LineCase> cases = {
      // z = x: every pair at lag h differs by h, gamma = h^2 / 2.
      {"trend", {0, 1, 2, 3, 4}, {{4, 1, 0.5}, {3, 2, 2}, {2, 3, 4.5}, {1, 4, 8}}},
      // Alternating 0, 1: odd lags differ by 1 (gamma 1/2), even lags not at all.
      {"alternating", {0, 1, 0, 1, 0}, {{4, 1, 0.5}, {3, 2, 0}, {2, 3, 0.5}, {1, 4, 0}}},
      // A constant has a zero variogram with the same counts.
      {"constant", {7, 7, 7, 7, 7}, {{4, 1, 0}, {3, 2, 0}, {2, 3, 0}, {1, 4, 0}}},
  };
  const auto points = line(5, 1.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bins = experimentalVariogram(points, c.values, {4.0, 1.0});
    ASSERT_EQ(bins.size(), c.expected.size());
    for (std::size_t k = 0; k < bins.size(); ++k) {
      EXPECT_EQ(bins[k].pairCount, c.expected[k].pairCount) << "bin " << k;
      EXPECT_DOUBLE_EQ(bins[k].distance, c.expected[k].distance) << "bin " << k;
      EXPECT_DOUBLE_EQ(bins[k].gamma, c.expected[k].gamma) << "bin " << k;
    }
  }
}

TEST(ExperimentalVariogram, AStopRequestEndsItByRunInterrupted) {
  const auto points = line(5, 1.0);
  const std::vector<double> values = {0, 1, 2, 3, 4};
  StopRequest stop{0};
  EXPECT_EQ(experimentalCrossVariogram(points, values, values, {4.0, 1.0}, &stop).size(), 4u);
  stop = SIGINT;
  EXPECT_THROW(experimentalVariogram(points, values, {4.0, 1.0}, &stop), RunInterrupted);
}

TEST(ExperimentalVariogram, BinsAreClosedAboveAndEmptyOnesLeftOut) {
  // Distances 0 (two samples at one place), 2, 2, 5 and 7 with width 2 and
  // cutoff 6: zero lies in (0, 2] with the two 2s (an upper bound belongs to
  // its bin), 5 in (4, 6], 7 beyond the cutoff; (2, 4] is empty.
  const std::vector<Location> points = {{0, 0}, {0, 0}, {2, 0}, {7, 0}};
  const std::vector<double> values = {1, 3, 2, 10};
  const auto bins = experimentalVariogram(points, values, {6.0, 2.0});
  ASSERT_EQ(bins.size(), 2u);
  EXPECT_EQ(bins[0].pairCount, 3);  // (0,0)-(0,0) at 0, both to (2,0) at 2
  EXPECT_DOUBLE_EQ(bins[0].distance, 4.0 / 3);
  EXPECT_DOUBLE_EQ(bins[0].gamma, (4.0 + 1.0 + 1.0) / 6);
  EXPECT_EQ(bins[1].pairCount, 1);  // (2,0)-(7,0) at 5
  EXPECT_DOUBLE_EQ(bins[1].gamma, 64.0 / 2);
}

TEST(ExperimentalVariogram, DefaultsFollowTheBoundingBox) {
  const std::vector<Location> points = {{10, 20}, {40, 60}, {25, 30}};
  const BinSettings bins = defaultBins(points);
  EXPECT_DOUBLE_EQ(bins.cutoff, 50 * 0.33333);  // diagonal of 30 x 40
  EXPECT_DOUBLE_EQ(bins.width, bins.cutoff / 15);
  const std::vector<Location> one = {{5, 5}, {5, 5}};
  EXPECT_DOUBLE_EQ(defaultBins(one).cutoff, 1.0);
}

TEST(ExperimentalVariogram, PairSumIdentityHoldsBinByBinOnIsotopicData) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(0, 100), value(-5, 5);
  std::vector<Location> points;
  std::vector<double> a, b, sum;
  for (int k = 0; k < 60; ++k) {
    points.push_back({coordinate(random), coordinate(random)});
    a.push_back(value(random));
    b.push_back(0.5 * a.back() + value(random));
    sum.push_back(a.back() + b.back());
  }
  const BinSettings settings = defaultBins(points);
  const auto ga = experimentalVariogram(points, a, settings);
  const auto gb = experimentalVariogram(points, b, settings);
  const auto gs = experimentalVariogram(points, sum, settings);
  const auto gab = experimentalCrossVariogram(points, a, b, settings);
  const auto gaa = experimentalCrossVariogram(points, a, a, settings);
  ASSERT_EQ(gs.size(), ga.size());
  ASSERT_EQ(gab.size(), ga.size());
  for (std::size_t k = 0; k < ga.size(); ++k) {
    EXPECT_EQ(gs[k].pairCount, ga[k].pairCount);
    EXPECT_NEAR(gs[k].gamma, ga[k].gamma + gb[k].gamma + 2 * gab[k].gamma, 1e-12 * gs[k].gamma);
    EXPECT_NEAR(gaa[k].gamma, ga[k].gamma, 1e-12 * ga[k].gamma);
  }
}

// One variogram visited alone over its own samples, pair by pair, as the
// variograms were made before the sweep: what the sweep must give to the bit.
std::vector<VariogramBin> visitedAlone(const PairTable& t, const PairVariogram& v,
                                       const std::vector<DirectionWindow>& windows,
                                       const BinSettings& bins) {
  std::vector<std::size_t> kept;
  for (std::size_t s = 0; s < t.x.size(); ++s)
    if ((t.present[s] & v.variables) == v.variables) kept.push_back(s);
  const auto count = static_cast<std::size_t>(std::floor(bins.cutoff / bins.width) + 1);
  std::vector<double> gamma(count), distance(count);
  std::vector<int64_t> pairs(count);
  const auto& p = t.columns[static_cast<std::size_t>(v.first)];
  const auto& q = t.columns[static_cast<std::size_t>(v.second)];
  for (std::size_t a = 0; a < kept.size(); ++a)
    for (std::size_t b = 0; b < a; ++b) {
      const std::size_t i = kept[a], j = kept[b];
      const double dx = t.x[i] - t.x[j], dy = t.y[i] - t.y[j];
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d > bins.cutoff) continue;
      if (v.window >= 0 && !windows[static_cast<std::size_t>(v.window)].holds(dx, dy, d)) continue;
      const double fraction = d / bins.width;
      const double whole = std::floor(fraction);
      const auto k = static_cast<std::size_t>(d > 0 && fraction == whole ? whole - 1 : whole);
      gamma[k] += (p[i] - p[j]) * (q[i] - q[j]);
      distance[k] += d;
      ++pairs[k];
    }
  std::vector<VariogramBin> result;
  for (std::size_t k = 0; k < count; ++k)
    if (pairs[k] > 0) {
      const auto n = static_cast<double>(pairs[k]);
      result.push_back({pairs[k], distance[k] / n, gamma[k] / (2.0 * n)});
    }
  return result;
}

// Heterotopic samples, some at one place and many on a lattice (distances
// on the bins' edges), every direct and cross variogram omnidirectional and
// in four windows at once: each equals its own visit to the bit, at the
// default bins, a cutoff over the whole diagonal, one that pairs lie at, and
// a scale so small that squared distances leave the normal numbers.
TEST(PairSweep, EveryVariogramEqualsItsOwnVisitToTheBit) {
  struct Case {
    const char* name;
    double scale;
    double cutoff;  // in units of the scale; 0: the default bins
    double width;
  };
  const std::vector<Case> cases = {
      {"default bins", 1, 0, 0},
      {"whole diagonal", 1, 30, 1},
      {"bins off the lattice", 1, 7.3, 0.7},
      {"cutoff on a lattice distance", 1, 5, 1},  // 3-4-5: pairs at the cutoff
      {"subnormal squares", 1e-160, 9, 1},
  };
  const std::vector<VariogramDirection> directions = evenDirections(4);
  std::vector<DirectionWindow> windows;
  for (const auto& d : directions) windows.push_back(windowOf(d));
  std::vector<PairVariogram> wanted;
  for (int w = -1; w < 4; ++w)
    for (int i = 0; i < 3; ++i)
      for (int j = i; j < 3; ++j) wanted.push_back({i, j, (1u << i) | (1u << j), w});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> value(-5, 5), chance(0, 1);
    PairTable t;
    t.columns.resize(3);
    for (int k = 0; k < 260; ++k) {
      // The first 200 on a 20 x 10 lattice, then 60 scattered, every fifth
      // at the place of an earlier one.
      double x = k < 200 ? k % 20 : chance(random) * 20;
      double y = k < 200 ? k / 20 : chance(random) * 10;
      if (k >= 200 && k % 5 == 0) {
        x = t.x[static_cast<std::size_t>(k - 150)] / c.scale;
        y = t.y[static_cast<std::size_t>(k - 150)] / c.scale;
      }
      t.x.push_back(x * c.scale);
      t.y.push_back(y * c.scale);
      uint32_t present = 0;
      for (std::size_t v = 0; v < 3; ++v) {
        const bool has = chance(random) > 0.25;
        t.columns[v].push_back(has ? value(random) : std::nan(""));
        if (has) present |= 1u << v;
      }
      t.present.push_back(present);
    }
    std::vector<Location> locations;
    for (std::size_t s = 0; s < t.x.size(); ++s) locations.push_back({t.x[s], t.y[s]});
    const BinSettings bins =
        c.cutoff == 0 ? defaultBins(locations) : BinSettings{c.cutoff * c.scale, c.width * c.scale};
    const auto swept = pairVariograms(t, wanted, windows, bins, nullptr);
    ASSERT_EQ(swept.size(), wanted.size());
    for (std::size_t v = 0; v < wanted.size(); ++v) {
      SCOPED_TRACE("variogram " + std::to_string(v));
      const auto alone = visitedAlone(t, wanted[v], windows, bins);
      ASSERT_FALSE(alone.empty());
      ASSERT_EQ(swept[v].size(), alone.size());
      for (std::size_t k = 0; k < alone.size(); ++k) {
        EXPECT_EQ(swept[v][k].pairCount, alone[k].pairCount) << "bin " << k;
        EXPECT_EQ(swept[v][k].distance, alone[k].distance) << "bin " << k;
        EXPECT_EQ(swept[v][k].gamma, alone[k].gamma) << "bin " << k;
      }
    }
  }
}

// Bins made from a model at 15 distances: the fit must give that model back.
std::vector<VariogramBin> binsOf(const FittedModel& model) {
  std::vector<VariogramBin> bins;
  for (int k = 1; k <= 15; ++k) {
    const double h = 7.0 * k - 3;
    bins.push_back({10 + 3 * k, h, model.gamma(h)});
  }
  return bins;
}

TEST(VariogramFit, RecoversTheModelThatMadeTheBins) {
  const std::vector<FittedModel> models = {
      {VariogramModel::Spherical, 0.1, 1.0, 50},
      {VariogramModel::Spherical, 0.0, 2.5, 80},
      {VariogramModel::Gaussian, 0.3, 1.2, 40},
      {VariogramModel::Linear, 0.2, 0.9, 100},  // the range is the one given
  };
  for (const auto& truth : models) {
    SCOPED_TRACE(std::string(modelName(truth.kind)) + " range " + std::to_string(truth.range));
    const auto fit = fitVariogram(truth.kind, binsOf(truth), {100.0}, 100.0);
    EXPECT_NEAR(fit.nugget, truth.nugget, 1e-6);
    EXPECT_NEAR(fit.partialSill, truth.partialSill, 1e-6);
    EXPECT_NEAR(fit.range, truth.range, 1e-5 * truth.range);
    EXPECT_LT(weightedError(fit, binsOf(truth)), 1e-12);
  }
}

TEST(VariogramFit, KeepsNuggetAndSillAtOrAboveZero) {
  // A variogram that falls with distance: the best sills with a negative
  // structure are refused, leaving a pure nugget at the weighted mean.
  std::vector<VariogramBin> bins;
  for (int k = 1; k <= 10; ++k) bins.push_back({20, 10.0 * k, 2.0 - 0.1 * k});
  const auto fit = fitSills(VariogramModel::Spherical, 50, bins);
  EXPECT_GE(fit.nugget, 0);
  EXPECT_GE(fit.partialSill, 0);
  EXPECT_EQ(fit.partialSill, 0);
}

TEST(VariogramModel, GaussianReaches95PercentOfItsSillAtItsRange) {
  const FittedModel m{VariogramModel::Gaussian, 1, 10, 30};
  EXPECT_NEAR(m.gamma(30), 1 + 10 * (1 - std::exp(-3.0)), 1e-12);
  EXPECT_EQ(m.gamma(0), 0);  // the nugget is a jump above zero lag
  const FittedModel s{VariogramModel::Spherical, 1, 10, 30};
  EXPECT_DOUBLE_EQ(s.gamma(30), 11);
  EXPECT_DOUBLE_EQ(s.gamma(60), 11);
  EXPECT_DOUBLE_EQ(s.gamma(15), 1 + 10 * (0.75 - 0.0625));
}

VariogramMatrix matrixOf(const Eigen::MatrixXd& b0, const Eigen::MatrixXd& b1, VariogramModel kind,
                         double range) {
  VariogramMatrix m;
  m.count = static_cast<int>(b0.rows());
  for (int i = 0; i < m.count; ++i)
    for (int j = i; j < m.count; ++j) m.at(i, j) = binsOf({kind, b0(i, j), b1(i, j), range});
  return m;
}

TEST(Coregionalization, RecoversALegalModel) {
  Eigen::MatrixXd b0(3, 3), b1(3, 3);
  b0 << 0.2, 0.05, 0.0, 0.05, 0.1, 0.02, 0.0, 0.02, 0.3;
  b1 << 1.0, 0.6, 0.3, 0.6, 0.8, 0.2, 0.3, 0.2, 0.5;
  // Bins made by a legal model: every way of choosing the range finds it.
  for (const RangeFit choice : {RangeFit::First, RangeFit::Joint, RangeFit::Scaled}) {
    SCOPED_TRACE(rangeFitName(choice));
    const auto fit =
        fitCoregionalization(VariogramModel::Spherical,
                             matrixOf(b0, b1, VariogramModel::Spherical, 60), {100.0}, 0, choice);
    EXPECT_EQ(fit.rangeFit, choice);
    EXPECT_NEAR(fit.range, 60, 1e-4);
    EXPECT_LT((fit.nugget - b0).cwiseAbs().maxCoeff(), 1e-6);
    EXPECT_LT((fit.structure - b1).cwiseAbs().maxCoeff(), 1e-6);
    EXPECT_LT(fit.error, 1e-12);
  }
}

// Two variables whose structures have different ranges (no coregionalization
// fits them exactly): First takes the first variable's own range, so the
// order decides; Joint and Scaled weigh both, whatever the order.
TEST(Coregionalization, TheRangeChoicesOnVariablesOfDifferentRanges) {
  VariogramMatrix forward, backward;
  forward.count = backward.count = 2;
  const FittedModel short_{VariogramModel::Spherical, 0.1, 1.0, 40};
  const FittedModel long_{VariogramModel::Spherical, 0.2, 3.0, 90};
  const FittedModel cross{VariogramModel::Spherical, 0.05, 1.2, 65};
  forward.at(0, 0) = backward.at(1, 1) = binsOf(short_);
  forward.at(1, 1) = backward.at(0, 0) = binsOf(long_);
  forward.at(0, 1) = backward.at(0, 1) = binsOf(cross);
  const FitLimits limits{100.0};
  const auto first = [&](const VariogramMatrix& m) {
    return fitCoregionalization(VariogramModel::Spherical, m, limits, 0, RangeFit::First);
  };
  EXPECT_NEAR(first(forward).range, 40, 1e-4);
  EXPECT_NEAR(first(backward).range, 90, 1e-3);
  for (const RangeFit choice : {RangeFit::Joint, RangeFit::Scaled}) {
    SCOPED_TRACE(rangeFitName(choice));
    const auto a = fitCoregionalization(VariogramModel::Spherical, forward, limits, 0, choice);
    const auto b = fitCoregionalization(VariogramModel::Spherical, backward, limits, 0, choice);
    EXPECT_NEAR(a.range, b.range, 1e-6 * a.range);
    EXPECT_GT(a.range, 40);
    EXPECT_LT(a.range, 90);
    // At its own range the choice is the best of the three by its measure.
    for (const double other : {first(forward).range, first(backward).range}) {
      const auto at = fitCoregionalizationAtRange(VariogramModel::Spherical, other, forward);
      if (choice == RangeFit::Joint)
        EXPECT_LE(a.error, at.error);
      else
        EXPECT_LE(a.scaledError, at.scaledError);
    }
  }
  // A first variable without structure has no range to give: the scaled
  // choice stands in, and says so.
  VariogramMatrix flat = forward;
  flat.at(0, 0) = binsOf({VariogramModel::Spherical, 0.7, 0.0, 40});
  const auto fallback = first(flat);
  EXPECT_EQ(fallback.rangeFit, RangeFit::Scaled);
  EXPECT_EQ(
      fallback.range,
      fitCoregionalization(VariogramModel::Spherical, flat, limits, 0, RangeFit::Scaled).range);
}

TEST(Coregionalization, RangeFitNamesReadBack) {
  for (const RangeFit choice : {RangeFit::First, RangeFit::Joint, RangeFit::Scaled}) {
    RangeFit read = choice == RangeFit::First ? RangeFit::Joint : RangeFit::First;
    EXPECT_TRUE(parseRangeFit(rangeFitName(choice), read));
    EXPECT_EQ(read, choice);
  }
  RangeFit read = RangeFit::Joint;
  EXPECT_FALSE(parseRangeFit("First ", read));
  EXPECT_FALSE(parseRangeFit("", read));
  EXPECT_EQ(read, RangeFit::Joint);
}

TEST(Coregionalization, StaysPositiveSemidefiniteWhenTheEntriesAreNot) {
  // Cross sills larger than the direct ones allow: the entrywise best fit is
  // no coregionalization, the fitted matrices must still be legal.
  Eigen::MatrixXd b0(2, 2), b1(2, 2);
  b0 << 0.1, 0.3, 0.3, 0.1;
  b1 << 1.0, 1.5, 1.5, 1.0;
  const auto fit = fitCoregionalizationAtRange(VariogramModel::Gaussian, 40,
                                               matrixOf(b0, b1, VariogramModel::Gaussian, 40));
  for (const Eigen::MatrixXd* m : {&fit.nugget, &fit.structure}) {
    const double low = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(*m).eigenvalues().minCoeff();
    EXPECT_GE(low, -1e-12);
  }
  EXPECT_GT(fit.error, 0);
}

TEST(Coregionalization, NearestPositiveSemidefiniteCutsNegativeEigenvalues) {
  Eigen::MatrixXd m(2, 2);
  m << 1, 2, 2, 1;  // eigenvalues 3 and -1
  const Eigen::MatrixXd p = nearestPositiveSemidefinite(m);
  EXPECT_NEAR(p(0, 0), 1.5, 1e-12);
  EXPECT_NEAR(p(0, 1), 1.5, 1e-12);
  Eigen::MatrixXd legal(2, 2);
  legal << 2, 1, 1, 2;
  EXPECT_LT((nearestPositiveSemidefinite(legal) - legal).cwiseAbs().maxCoeff(), 1e-12);
}

}  // namespace
}  // namespace cokmap::deckmaker

namespace cokmap::deckmaker {
namespace {

// The fitted parameters mean to the program what they mean to the fit: the
// program's own covariance of the deck's record is sill - gamma of the
// fitted model (to single precision), for every model kind, so the
// Gaussian's range and the sill with its nugget are carried over right.
TEST(VariogramModel, TheProgramsCovarianceOfTheRecordIsSillMinusTheFittedModel) {
  const std::vector<FittedModel> models = {
      {VariogramModel::Spherical, 0.2, 1.3, 40},
      {VariogramModel::Gaussian, 0.2, 1.3, 40},
      {VariogramModel::Linear, 0.2, 1.3, 40},
  };
  for (const auto& m : models) {
    SCOPED_TRACE(modelName(m.kind));
    VariogramParams record;
    record.model = static_cast<int32_t>(m.kind);
    record.nugget = static_cast<float>(m.nugget);
    record.sill = static_cast<float>(m.sill());
    record.range = static_cast<float>(m.range);
    for (double lag : {0.0, 1.0, 10.0, 25.0, 39.0, 55.0}) {
      const double expected =
          m.kind == VariogramModel::Spherical && lag >= m.range ? 0.0 : m.sill() - m.gamma(lag);
      EXPECT_NEAR(modelEntry(record.model).covariance(lag, record), expected, 2e-6)
          << "lag " << lag;
    }
  }
}

}  // namespace
}  // namespace cokmap::deckmaker

namespace cokmap::deckmaker {
namespace {

// Measuring a variable in other units (here times 1000) scales its rows and
// columns of the matrices and changes nothing else: not the range, not
// which parts the cut to a legal matrix removes.
TEST(Coregionalization, DoesNotDependOnTheUnitsOfAVariable) {
  Eigen::MatrixXd b0(2, 2), b1(2, 2);
  b0 << 0.1, 0.3, 0.3, 0.1;  // not positive semi-definite: the cut is active
  b1 << 1.0, 0.7, 0.7, 2.0;
  const double f = 1000;
  Eigen::MatrixXd s = Eigen::Vector2d(1, f).asDiagonal();
  // Data of a shape no model fits exactly: the structure of a different range.
  auto make = [&](const Eigen::MatrixXd& n, const Eigen::MatrixXd& t) {
    return matrixOf(n, t, VariogramModel::Spherical, 45);
  };
  // The first variable's own range and the scaled choice are both free of
  // the units (Joint is not: it weighs the variable in the larger numbers).
  for (const RangeFit choice : {RangeFit::First, RangeFit::Scaled}) {
    SCOPED_TRACE(rangeFitName(choice));
    const auto a = fitCoregionalization(VariogramModel::Gaussian, make(b0, b1), {100.0}, 0, choice);
    const auto b = fitCoregionalization(VariogramModel::Gaussian, make(s * b0 * s, s * b1 * s),
                                        {100.0}, 0, choice);
    EXPECT_NEAR(b.range, a.range, 1e-6 * a.range);
    EXPECT_LT((b.nugget - s * a.nugget * s).cwiseAbs().maxCoeff(), 1e-6 * f * f);
    EXPECT_LT((b.structure - s * a.structure * s).cwiseAbs().maxCoeff(), 1e-6 * f * f);
    EXPECT_NEAR(b.scaledError, a.scaledError, 1e-6 * a.scaledError);
  }
}

}  // namespace
}  // namespace cokmap::deckmaker

namespace cokmap::deckmaker {
namespace {

// The fits take each variogram's weighted sums once per range and their
// errors from those sums; the errors they report and minimise must be the
// bins' own, weightedError's, over long bin lists and at the edges: a
// pooled directional bin at lag 0 whose weight comes from its own distance
// (the model is 0 there, not the nugget) and a bin without weight.
TEST(Coregionalization, ErrorsFromTheSumsAreTheBinsOwn) {
  struct Case {
    const char* name;
    VariogramModel kind;
    double range;
    int binCount;
    bool edges;
  };
  const std::vector<Case> cases = {
      {"spherical, 5000 bins", VariogramModel::Spherical, 37, 5000, false},
      {"gaussian, 5000 bins and the edges", VariogramModel::Gaussian, 52, 5000, true},
      {"linear, 40 bins and the edges", VariogramModel::Linear, 80, 40, true},
  };
  Eigen::MatrixXd b0(2, 2), b1(2, 2);
  b0 << 0.2, 0.25, 0.25, 0.1;  // not positive semi-definite: the cut works
  b1 << 1.0, 0.6, 0.6, 0.8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VariogramMatrix m;
    m.count = 2;
    for (int i = 0; i < 2; ++i) {
      for (int j = i; j < 2; ++j) {
        auto& bins = m.at(i, j);
        for (int k = 1; k <= c.binCount; ++k) {
          const double h = 100.0 * k / c.binCount;
          // Bins off any one model, so that no error is zero.
          const double wobble = 0.05 * std::sin(7.0 * k + i + j);
          bins.push_back(
              {10 + k % 7, h,
               b0(i, j) + b1(i, j) * unitStructure(VariogramModel::Spherical, 45, h) + wobble});
        }
        if (c.edges) {
          VariogramBin atZero{25, 0.0, 0.3 + 0.1 * i};
          atZero.weightDistance = 0.5;
          bins.push_back(atZero);
          bins.push_back({4, 0.0, 0.7});  // no weight: distance 0, no weight distance
        }
      }
    }
    const Coregionalization fit = fitCoregionalizationAtRange(c.kind, c.range, m);
    double bins = 0;
    for (int i = 0; i < 2; ++i)
      for (int j = i; j < 2; ++j) bins += weightedError(fit.entry(i, j), m.at(i, j));
    EXPECT_GT(bins, 0);
    EXPECT_NEAR(fit.error, bins, 1e-10 * bins);
    const auto direct = m.at(0, 0);
    const double own = weightedError(fitSills(c.kind, c.range, direct), direct);
    EXPECT_NEAR(fitSillsError(c.kind, c.range, direct), own, 1e-10 * own);
  }
}

}  // namespace
}  // namespace cokmap::deckmaker
