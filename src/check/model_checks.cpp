// The covariance matrix of the data under the deck's models.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <tuple>

#include "check/check.h"
#include "check/definiteness.h"
#include "check/program_model.h"

namespace cokmap::check {

using findings::Finding;
using findings::Findings;
using findings::formatNumber;

namespace {

// The points whose values the matrix takes: all of them, or as many drawn
// at random as fit within the limit of unknowns (`subset` then true).
// A principal submatrix's smallest eigenvalue is never below the whole
// matrix's, so a negative one proves the whole indefinite.
std::vector<int32_t> judgedPoints(const ProgramModel& model, const CheckSettings& settings,
                                  bool& subset) {
  const InputDeck& deck = model.deck();
  const int32_t nv = deck.variableCount();
  std::vector<int32_t> points(deck.pointCount());
  std::iota(points.begin(), points.end(), 1);
  const auto valuesAt = [&](int32_t p) {
    int32_t here = 0;
    for (int32_t k = 1; k <= nv; ++k) here += !model.missing(p, k);
    return here;
  };
  int64_t unknowns = 0;
  for (int32_t p : points) unknowns += valuesAt(p);
  subset = unknowns > settings.exactLimit;
  if (!subset) return points;
  std::mt19937_64 random(settings.seed);
  std::shuffle(points.begin(), points.end(), random);
  std::vector<int32_t> chosen;
  int64_t taken = 0;
  for (int32_t p : points) {
    const int32_t here = valuesAt(p);
    if (taken + here > settings.exactLimit) break;
    taken += here;
    chosen.push_back(p);
  }
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

// Values of one variable at one location give equal rows. With P the
// n x m map of the values to their distinct (location, variable) and D
// its counts, P C P' has the eigenvalues of D^1/2 C D^1/2 and n - m
// zeros: points piled at one place cost nothing.
struct DistinctValues {
  std::vector<std::pair<int32_t, int32_t>> values;  // (first point, variable)
  std::vector<double> counts;
};

DistinctValues distinctValues(const InputDeck& deck,
                              const std::vector<std::pair<int32_t, int32_t>>& kept) {
  std::vector<Eigen::Index> byPlace(kept.size());
  std::iota(byPlace.begin(), byPlace.end(), Eigen::Index{0});
  const auto place = [&](Eigen::Index i) {
    const DataPoint& a = deck.point(kept[i].first);
    return std::make_tuple(a.x, a.y, kept[i].second);
  };
  std::stable_sort(byPlace.begin(), byPlace.end(),
                   [&](Eigen::Index a, Eigen::Index b) { return place(a) < place(b); });
  std::vector<Eigen::Index> firstOf;
  std::vector<double> counts;
  for (std::size_t i = 0; i < byPlace.size(); ++i) {
    if (i == 0 || place(byPlace[i]) != place(byPlace[i - 1])) {
      firstOf.push_back(byPlace[i]);
      counts.push_back(0);
    }
    ++counts.back();
  }
  // In the order of the values, so that without repeats C is as before.
  std::vector<std::size_t> rank(firstOf.size());
  std::iota(rank.begin(), rank.end(), std::size_t{0});
  std::sort(rank.begin(), rank.end(),
            [&](std::size_t a, std::size_t b) { return firstOf[a] < firstOf[b]; });
  DistinctValues distinct;
  for (const std::size_t r : rank) {
    distinct.values.push_back(kept[firstOf[r]]);
    distinct.counts.push_back(counts[r]);
  }
  return distinct;
}

struct Eigenvalues {
  double smallest, largest;
  double relative;  // the smallest over the largest, in unit variances (check/definiteness.h)
};

// The smallest and largest eigenvalue of the covariance matrix of `n`
// values, from the matrix of their distinct ones.
Eigenvalues extremeEigenvalues(const ProgramModel& model, const DistinctValues& distinct,
                               Eigen::Index n) {
  const InputDeck& deck = model.deck();
  const std::vector<std::pair<int32_t, int32_t>>& values = distinct.values;
  const std::vector<double>& counts = distinct.counts;
  const auto m = static_cast<Eigen::Index>(values.size());
  Eigen::MatrixXd c(m, m);
  for (Eigen::Index r = 0; r < m; ++r)
    for (Eigen::Index s = r; s < m; ++s) {
      const DataPoint& a = deck.point(values[r].first);
      const DataPoint& b = deck.point(values[s].first);
      // The lag exactly as the systems form it.
      const float dx = static_cast<float>(double(a.x) - double(b.x));
      const float dy = static_cast<float>(double(a.y) - double(b.y));
      const float lag = values[r].first == values[s].first ? 0.0f : model.systemLag(dx, dy);
      double v = model.covariance(lag, values[r].second, values[s].second);
      if (counts[r] != 1 || counts[s] != 1) v *= std::sqrt(counts[r] * counts[s]);
      c(r, s) = v;
      c(s, r) = v;
    }
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(c, Eigen::EigenvaluesOnly);
  const double smallest = m < n ? std::min(0.0, solver.eigenvalues()(0)) : solver.eigenvalues()(0);
  const double largest =
      m < n ? std::max(0.0, solver.eigenvalues()(m - 1)) : solver.eigenvalues()(m - 1);
  // Values at one location make the whole matrix singular.
  const double relative = relativeSmallestEigenvalue(c);
  return {smallest, largest, m < n ? std::min(0.0, relative) : relative};
}

}  // namespace

void checkDataCovariance(const ProgramModel& model, const CheckSettings& settings,
                         Findings& findings) {
  const InputDeck& deck = model.deck();
  const int32_t nv = deck.variableCount();
  bool subset = false;
  std::vector<std::pair<int32_t, int32_t>> kept;
  for (int32_t p : judgedPoints(model, settings, subset))
    for (int32_t k = 1; k <= nv; ++k)
      if (!model.missing(p, k)) kept.emplace_back(p, k);
  if (kept.empty()) return;
  const auto n = static_cast<Eigen::Index>(kept.size());
  const auto [smallest, largest, relative] =
      extremeEigenvalues(model, distinctValues(deck, kept), n);
  const std::string what =
      "the covariance matrix of " + std::string(subset ? "a random subset of " : "all ") +
      std::to_string(n) + " data values" +
      (subset ? " (of " + std::to_string(deck.pointCount()) + " points, drawn with seed " +
                    std::to_string(settings.seed) + ")"
              : "") +
      " under the deck's models has smallest eigenvalue " + formatNumber(smallest) +
      " and largest " + formatNumber(largest);
  Finding* f = nullptr;
  if (hasLinearEntry(deck)) {
    f = &findings.add("data-covariance",
                      what +
                          "; with a Linear model it need not be positive definite, only the "
                          "constrained systems must be");
  } else if (relative < -1e-5) {
    f = &findings.add("data-covariance-indefinite",
                      what +
                          ": it is not positive semi-definite, so systems cut from it can give "
                          "negative variances and wild weights");
  } else if (relative < 1e-7) {
    f = &findings.add("data-covariance-singular", what + ": it is singular or nearly so",
                      "look for points at one location; a Gaussian model without nugget also "
                      "gives nearly singular systems: add a small nugget");
  } else {
    f = &findings.add("data-covariance",
                      what + ": positive definite" + (subset ? " on that subset" : ""));
  }
  f->values = {{"smallest", smallest}, {"largest", largest}, {"unknowns", double(n)}};
}

}  // namespace cokmap::check
