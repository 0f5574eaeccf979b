#include "lmc/coregionalization.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace cokmap::lmc {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// One matrix to test: per entry (variables first, then pair slots) the
// density its weight multiplies, all scaled by one positive factor.
struct Evaluation {
  double frequency = 0;  // radians per coordinate unit; infinity for a limit
  std::vector<double> density;
};

// The weight of an entry's structured part in the density matrix: its sill
// above the nugget, per unit of lag for a Linear entry.
double weightScale(const EntryModel& e) {
  return e.shape == VariogramModel::Linear ? 1 / e.range : 1.0;
}

double weight(const EntryModel& e) { return e.vanishes ? 0 : e.structuredSill * weightScale(e); }

class MatrixBuilder {
 public:
  MatrixBuilder(int32_t nv, const std::vector<double>& weights, const std::vector<double>& scale)
      : nv_(nv), weights_(weights), scale_(scale) {}

  // F_ii = w_i d_i; F_ij = (w_p d_p - w_i d_i - w_j d_j) / 2, scaled.
  Eigen::MatrixXd build(const std::vector<double>& density) const {
    Eigen::MatrixXd m(nv_, nv_);
    for (int32_t i = 0; i < nv_; ++i) m(i, i) = weights_[i] * density[i] / (scale_[i] * scale_[i]);
    for (int32_t i = 1; i <= nv_; ++i)
      for (int32_t j = i + 1; j <= nv_; ++j) {
        const int32_t p = nv_ + pairSlot(i, j, nv_) - 1;
        const double v = 0.5 *
                         (weights_[p] * density[p] - weights_[i - 1] * density[i - 1] -
                          weights_[j - 1] * density[j - 1]) /
                         (scale_[i - 1] * scale_[j - 1]);
        m(i - 1, j - 1) = v;
        m(j - 1, i - 1) = v;
      }
    return m;
  }

 private:
  int32_t nv_;
  const std::vector<double>& weights_;
  const std::vector<double>& scale_;
};

double largestMagnitude(const Eigen::MatrixXd& m) { return m.cwiseAbs().maxCoeff(); }

// The smallest eigenvalue relative to the largest entry (0 for a zero
// matrix).
double relativeSmallest(const Eigen::MatrixXd& m) {
  const double size = largestMagnitude(m);
  if (size == 0) return 0;
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(m, Eigen::EigenvaluesOnly);
  return solver.eigenvalues()(0) / size;
}

// The values t for which A + t c (e_i e_j' + e_j e_i') is positive
// semi-definite: with the rest of the matrix R and the Schur complement S
// of R, the 2 x 2 condition (q + t c)^2 <= s_ii s_jj.
Interval feasible(const Eigen::MatrixXd& a, int32_t i, int32_t j, double c) {
  const Interval none{1, 0};
  const int32_t n = static_cast<int32_t>(a.rows());
  double size = largestMagnitude(a);
  if (size == 0) size = std::fabs(c) > 0 ? std::fabs(c) : 1;
  const double tol = 1e-10 * size;
  std::vector<int32_t> rest;
  for (int32_t k = 0; k < n; ++k)
    if (k != i && k != j) rest.push_back(k);
  double sii = a(i, i), sjj = a(j, j), q = a(i, j);
  if (!rest.empty()) {
    const auto r = static_cast<Eigen::Index>(rest.size());
    Eigen::MatrixXd block(r, r);
    Eigen::VectorXd ri(r), rj(r);
    for (Eigen::Index x = 0; x < r; ++x) {
      ri(x) = a(rest[x], i);
      rj(x) = a(rest[x], j);
      for (Eigen::Index y = 0; y < r; ++y) block(x, y) = a(rest[x], rest[y]);
    }
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(block);
    for (Eigen::Index k = 0; k < r; ++k) {
      const double lambda = solver.eigenvalues()(k);
      const double pi = solver.eigenvectors().col(k).dot(ri);
      const double pj = solver.eigenvectors().col(k).dot(rj);
      if (lambda < -tol) return none;
      if (lambda <= tol) {
        if (std::fabs(pi) > std::sqrt(tol * size) || std::fabs(pj) > std::sqrt(tol * size))
          return none;
        continue;
      }
      sii -= pi * pi / lambda;
      sjj -= pj * pj / lambda;
      q -= pi * pj / lambda;
    }
  }
  if (sii < -tol || sjj < -tol) return none;
  const double bound = std::sqrt(std::max(0.0, sii) * std::max(0.0, sjj));
  if (std::fabs(c) <= 1e-300) {
    if (std::fabs(q) <= bound + tol) return Interval{-infinity, infinity};
    return none;
  }
  const double t1 = (-q - bound) / c;
  const double t2 = (-q + bound) / c;
  return Interval{std::min(t1, t2), std::max(t1, t2)};
}

Interval intersect(Interval a, Interval b) {
  return Interval{std::max(a.low, b.low), std::min(a.high, b.high)};
}

double entryDensity(const EntryModel& e, double omega) {
  switch (e.shape) {
    case VariogramModel::Gaussian: return gaussianDensity(omega, e.range);
    case VariogramModel::Spherical: return std::max(0.0, sphericalDensity(omega, e.range));
    case VariogramModel::Linear: return linearDensity(omega);
  }
  return 0;
}

double logEntryDensity(const EntryModel& e, double omega) {
  if (e.shape == VariogramModel::Gaussian) return logGaussianDensity(omega, e.range);
  const double d = entryDensity(e, omega);
  return d > 0 ? std::log(d) : -infinity;
}

// The densities of the entries at each frequency of `grid`, scaled by a
// common factor per frequency; a frequency where every density is zero
// is left out.
std::vector<Evaluation> gridEvaluations(const std::vector<EntryModel>& entries,
                                        const std::vector<double>& grid) {
  // Entries of one shape and range share their densities.
  std::map<std::pair<int, double>, std::vector<double>> cache;
  std::vector<const std::vector<double>*> logs(entries.size(), nullptr);
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (entries[e].vanishes) continue;
    const auto key =
        std::make_pair(static_cast<int>(entries[e].shape), std::fabs(entries[e].range));
    auto it = cache.find(key);
    if (it == cache.end()) {
      std::vector<double> values(grid.size());
      for (std::size_t w = 0; w < grid.size(); ++w)
        values[w] = logEntryDensity(entries[e], grid[w]);
      it = cache.emplace(key, std::move(values)).first;
    }
    logs[e] = &it->second;
  }
  std::vector<Evaluation> out;
  for (std::size_t w = 0; w < grid.size(); ++w) {
    // One common factor keeps every density within the range of doubles.
    double top = -infinity;
    for (std::size_t e = 0; e < entries.size(); ++e)
      if (logs[e]) top = std::max(top, (*logs[e])[w]);
    Evaluation ev;
    ev.frequency = grid[w];
    ev.density.assign(entries.size(), 0.0);
    if (top == -infinity) continue;
    for (std::size_t e = 0; e < entries.size(); ++e)
      if (logs[e]) ev.density[e] = std::exp((*logs[e])[w] - top);
    out.push_back(std::move(ev));
  }
  return out;
}

// The densities' proportions as the frequency grows without bound: the
// Spherical and Linear densities fall as w^-3 (Spherical with the slope
// 1.5 / a of its correlation at the origin) and Gaussian ones faster, the
// shortest scale last.
Evaluation highFrequencyLimit(const std::vector<EntryModel>& entries,
                              const std::vector<double>& weights) {
  Evaluation high;
  high.frequency = infinity;
  high.density.assign(entries.size(), 0.0);
  bool power = false;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (weights[e] == 0) continue;
    if (entries[e].shape == VariogramModel::Spherical)
      high.density[e] = 1.5 / std::fabs(entries[e].range);
    if (entries[e].shape == VariogramModel::Linear) high.density[e] = 1;
    power = power || entries[e].shape != VariogramModel::Gaussian;
  }
  if (!power) {
    double shortest = infinity;
    for (std::size_t e = 0; e < entries.size(); ++e)
      if (weights[e] != 0) shortest = std::min(shortest, std::fabs(entries[e].range));
    for (std::size_t e = 0; e < entries.size(); ++e)
      if (weights[e] != 0 && std::fabs(entries[e].range) <= shortest * (1 + 1e-12))
        high.density[e] = 1;
  }
  return high;
}

// The matrices to test when the entries do not share one structure: the
// densities on the frequency grid, and the limits the grid cannot reach.
std::vector<Evaluation> spectralEvaluations(const std::vector<EntryModel>& entries,
                                            const std::vector<double>& weights,
                                            CoregionalizationAnalysis& analysis) {
  double longest = 0;
  bool linear = false;
  // Every entry that can carry a sill counts, so that the limits of a
  // pair's sill can be found even where it has none now.
  std::vector<double> ranges;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (entries[e].vanishes) continue;
    ranges.push_back(std::fabs(entries[e].range));
    longest = std::max(longest, std::fabs(entries[e].range));
    linear = linear || entries[e].shape == VariogramModel::Linear;
  }
  if (longest == 0) return {};
  std::vector<double> grid = frequencyGrid(ranges);
  if (linear) grid.erase(grid.begin());  // a Linear density has no value at 0
  analysis.lowestFrequency = grid.front();
  analysis.highestFrequency = grid.back();

  std::vector<Evaluation> out = gridEvaluations(entries, grid);
  out.push_back(highFrequencyLimit(entries, weights));
  // As w falls to 0, Linear densities grow as w^-3 over everything else.
  if (linear) {
    Evaluation low;
    low.frequency = 0;
    low.density.assign(entries.size(), 0.0);
    for (std::size_t e = 0; e < entries.size(); ++e)
      if (weights[e] != 0 && entries[e].shape == VariogramModel::Linear) low.density[e] = 1;
    out.push_back(low);
  }
  return out;
}

std::vector<double> scalesOf(const std::vector<double>& values, int32_t nv) {
  std::vector<double> scale(nv, 1.0);
  for (int32_t i = 0; i < nv; ++i)
    if (values[i] != 0) scale[i] = std::sqrt(std::fabs(values[i]));
  return scale;
}

}  // namespace

EntryModel entryModel(const VariogramParams& params) {
  EntryModel e;
  e.shape = modelOf(params.model);
  e.range = params.range;
  if (e.shape == VariogramModel::Spherical && !(params.range > 0)) {
    e.vanishes = true;
    return e;
  }
  if (e.shape != VariogramModel::Spherical && params.range == 0) e.faults = true;
  e.nugget = params.nugget;
  e.structuredSill = double(params.sill) - double(params.nugget);
  return e;
}

std::vector<double> frequencyGrid(const std::vector<double>& ranges) {
  const double shortestRange = *std::min_element(ranges.begin(), ranges.end());
  const double longestRange = *std::max_element(ranges.begin(), ranges.end());
  std::vector<double> grid{0.0};
  const double step = 0.02 / longestRange;
  double w = step;
  for (; w < 4 / longestRange; w += step) grid.push_back(w);
  // An entry of range a changes its density between about 0.01 / a (below,
  // it is flat) and 100 / a (above, it follows its limit); between two
  // ranges far apart no density changes shape, so the grid steps over the
  // gap and its size follows the number of ranges, not their ratio.
  std::vector<double> sorted = ranges;
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  const double top = 100 / shortestRange;
  std::size_t next = 0;  // the longest range whose window has not been passed
  for (; w < top; w *= 1.005) {
    while (next < sorted.size() && w > 100 / sorted[next]) ++next;
    if (next < sorted.size() && w < 0.01 / sorted[next]) w = 0.01 / sorted[next];
    grid.push_back(w);
  }
  grid.push_back(top);
  return grid;
}

namespace {

// What one analysis works on, kept for the pairs' intervals: the entries
// (variables, then pairs by slot), their nuggets and structured weights
// with the scales of their matrices, and the densities examined.
struct Working {
  int32_t nv = 0;
  std::vector<EntryModel> entries;
  std::vector<double> nuggets;
  std::vector<double> nuggetScale;
  std::vector<double> weights;
  std::vector<double> scale;
  std::vector<Evaluation> evaluations;
};

// Zero-lag cross-correlations, from the total sills.
void correlatePairs(int32_t nv, CoregionalizationAnalysis& analysis) {
  for (int32_t i = 1; i <= nv; ++i)
    for (int32_t j = i + 1; j <= nv; ++j) {
      PairAnalysis pa;
      pa.first = i;
      pa.second = j;
      pa.slot = pairSlot(i, j, nv);
      auto total = [](const EntryModel& e) {
        return e.vanishes ? 0.0 : e.nugget + e.structuredSill;
      };
      const double si = total(analysis.variables[i - 1]);
      const double sj = total(analysis.variables[j - 1]);
      const double sp = total(analysis.pairs[pa.slot - 1]);
      if (si > 0 && sj > 0) {
        pa.correlationDefined = true;
        pa.zeroLagCorrelation = 0.5 * (sp - si - sj) / std::sqrt(si * sj);
      }
      analysis.pairAnalyses.push_back(pa);
    }
}

void judgeNuggets(Working& w, CoregionalizationAnalysis& analysis) {
  for (const EntryModel& e : w.entries) w.nuggets.push_back(e.vanishes ? 0 : e.nugget);
  w.nuggetScale = scalesOf(w.nuggets, w.nv);
  const MatrixBuilder nuggetBuilder(w.nv, w.nuggets, w.nuggetScale);
  const std::vector<double> ones(w.entries.size(), 1.0);
  analysis.nuggetSmallest = relativeSmallest(nuggetBuilder.build(ones));
  analysis.nuggetValid = analysis.nuggetSmallest >= -eigenTolerance;
}

// One shape and one range for every entry with a structured part: the
// density matrix is one density times the sill matrix.
void findSharedStructure(const Working& w, CoregionalizationAnalysis& analysis) {
  analysis.sharedStructure = true;
  bool first = true;
  for (std::size_t e = 0; e < w.entries.size(); ++e) {
    if (w.weights[e] == 0) continue;
    if (first) {
      analysis.sharedShape = w.entries[e].shape;
      analysis.sharedRange = std::fabs(w.entries[e].range);
      first = false;
    } else if (w.entries[e].shape != analysis.sharedShape ||
               std::fabs(w.entries[e].range) != analysis.sharedRange) {
      analysis.sharedStructure = false;
    }
  }
}

void judgeStructure(Working& w, CoregionalizationAnalysis& analysis) {
  for (const EntryModel& e : w.entries) w.weights.push_back(weight(e));
  w.scale = scalesOf(w.weights, w.nv);
  const MatrixBuilder builder(w.nv, w.weights, w.scale);
  findSharedStructure(w, analysis);
  if (analysis.sharedStructure) {
    w.evaluations.push_back(Evaluation{0.0, std::vector<double>(w.entries.size(), 1.0)});
  } else {
    w.evaluations = spectralEvaluations(w.entries, w.weights, analysis);
  }
  analysis.frequencyCount = static_cast<int32_t>(w.evaluations.size());
  analysis.structuredSmallest = 0;
  bool seen = false;
  for (const Evaluation& ev : w.evaluations) {
    const double smallest = relativeSmallest(builder.build(ev.density));
    if (!seen || smallest < analysis.structuredSmallest) {
      analysis.structuredSmallest = smallest;
      analysis.worstFrequency = ev.frequency;
      seen = true;
    }
  }
  analysis.structuredValid = analysis.structuredSmallest >= -eigenTolerance;
}

// What a pair's NUGGET alone would have to be for a valid nugget matrix.
Interval pairNuggetInterval(const Working& w, const PairAnalysis& pa) {
  const int32_t i = pa.first - 1;
  const int32_t j = pa.second - 1;
  const auto p = static_cast<std::size_t>(w.nv + pa.slot - 1);
  std::vector<double> without = w.nuggets;
  without[p] = 0;
  const MatrixBuilder b(w.nv, without, w.nuggetScale);
  const std::vector<double> ones(w.entries.size(), 1.0);
  return feasible(b.build(ones), i, j, 0.5 / (w.nuggetScale[i] * w.nuggetScale[j]));
}

// What a pair's structured sill alone would have to be for a valid
// structured part, at every density examined.
Interval pairSillInterval(const Working& w, const PairAnalysis& pa) {
  const int32_t i = pa.first - 1;
  const int32_t j = pa.second - 1;
  const auto p = static_cast<std::size_t>(w.nv + pa.slot - 1);
  if (w.entries[p].vanishes) return Interval{1, 0};  // a vanishing entry has no sill to move
  std::vector<double> without = w.weights;
  without[p] = 0;
  const MatrixBuilder b(w.nv, without, w.scale);
  const double m = weightScale(w.entries[p]);
  Interval range{-infinity, infinity};
  for (const Evaluation& ev : w.evaluations) {
    const double c = 0.5 * m * ev.density[p] / (w.scale[i] * w.scale[j]);
    range = intersect(range, feasible(b.build(ev.density), i, j, c));
    if (range.empty()) break;
  }
  return range;
}

}  // namespace

CoregionalizationAnalysis analyseCoregionalization(const InputDeck& deck) {
  CoregionalizationAnalysis analysis;
  Working w;
  w.nv = deck.variableCount();
  const int32_t pairs = w.nv * (w.nv - 1) / 2;
  for (int32_t k = 1; k <= w.nv; ++k) analysis.variables.push_back(entryModel(deck.variogram(k)));
  for (int32_t s = 1; s <= pairs; ++s) analysis.pairs.push_back(entryModel(deck.crossVariogram(s)));
  w.entries = analysis.variables;
  w.entries.insert(w.entries.end(), analysis.pairs.begin(), analysis.pairs.end());
  for (const EntryModel& e : w.entries) {
    if (e.faults) {
      analysis.notAnalysed = "a Gaussian or Linear entry has a zero range";
      return analysis;
    }
    analysis.hasLinear = analysis.hasLinear || (e.shape == VariogramModel::Linear && !e.vanishes);
  }
  analysis.analysed = true;
  correlatePairs(w.nv, analysis);
  judgeNuggets(w, analysis);
  judgeStructure(w, analysis);
  for (PairAnalysis& pa : analysis.pairAnalyses) {
    if (!analysis.nuggetValid) pa.nuggetInterval = pairNuggetInterval(w, pa);
    if (!analysis.structuredValid) pa.sillInterval = pairSillInterval(w, pa);
  }
  return analysis;
}

}  // namespace cokmap::lmc
