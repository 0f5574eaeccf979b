/*
 * Builds and solves the co-kriging system of one target, with a drift, known means or a block. The
 * calls go select, solve, results: select lists the unknowns, one per neighbouring point and
 * variable used, solve assembles, factorises and substitutes, and results turns the solution into
 * estimates and variances. The factorisation of the last selection is kept, so a following target
 * with the same neighbours needs new right-hand sides only. These steps hand data on through
 * member buffers, so one object works on one target at a time.
 */
#include "variants/variant_system.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/real32.h"
#include "model/covariance.h"
#include "variants/drift_spec.h"

namespace cokmap::variants {

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// A squared Cholesky pivot below this fraction of its diagonal entry, or a
// reciprocal condition estimate below it, makes a system singular.
constexpr double leastReciprocalCondition = 1e-13;
// gstat's "zero effect": within a block of more than one point, a zero lag
// is taken just beyond zero, where the nugget no longer counts.
constexpr float zeroEffectLag = 1e-20f;

// The NV x NV covariances at one lag, row by row: the program's covariance
// of each variable and cross-covariance of each pair (crossCovariance's
// expression, its Ci and Cj taken from the diagonal: the same values, each
// covariance evaluated once: this is no program run whose first fault
// must be the one its definition meets).
void covarianceBlock(float h, const InputDeck& deck, int32_t nv, float* block) {
  // The diagonal goes first because the pair loop below reads ci and cj from it.
  for (int32_t k = 1; k <= nv; ++k) block[(k - 1) * nv + (k - 1)] = covariance(h, k, deck);
  int32_t slot = 0;
  for (int32_t k = 1; k <= nv; ++k)
    for (int32_t j = k + 1; j <= nv; ++j) {
      // The slot counts pairs in loop order: with three variables, slot 1 is (1,2), slot 2 is
      // (1,3) and slot 3 is (2,3). Changing the loops would pair variables with the wrong cross
      // variogram.
      const double cp = covarianceValue(h, deck.crossVariogram(++slot));
      const double ci = block[(k - 1) * nv + (k - 1)];
      const double cj = block[(j - 1) * nv + (j - 1)];
      // With cp = 10, ci = 4 and cj = 2 the cross-covariance is 0.5 * ((10 - 4) - 2) = 2, stored
      // on both sides of the diagonal.
      block[(k - 1) * nv + (j - 1)] = block[(j - 1) * nv + (k - 1)] = f32(0.5 * ((cp - ci) - cj));
    }
}

}  // namespace

// Works out what no target changes: drift terms, discretisation, the target's own covariances and
// the scale. slotOfPoint_ has one extra entry because points are numbered from 1; -1 marks a point
// without a slot.
VariantSystem::VariantSystem(const NeighbourIndex& index, const NeighbourhoodPolicy& policy,
                             const Variant& variant, const std::vector<DriftTerm>& covariates,
                             const CovariateTable& data, int32_t estimators)
    : index_(index),
      model_(index.model()),
      deck_(index.model().input()),
      policy_(policy),
      data_(data),
      nv_(index.model().variableCount()),
      simple_(variant.simple()),
      slotOfPoint_(std::size_t(index.model().pointCount()) + 1, -1) {
  for (int32_t k = 1; k <= nv_; ++k) {
    if (simple_) means_[k - 1] = variant.means[k - 1];
    // Without drift terms the list for this variable stays empty, which leaves it the constant
    // function alone, or none under simple co-kriging.
    if (variant.drift.terms.empty()) continue;
    bool has[6] = {};
    for (const DriftTerm& t : variant.drift.terms[k - 1]) {
      int32_t c = -1;
      // The index found by name is later used on data_.values and on the target's covariates, so
      // all three must list the covariates in the same order.
      if (t.kind == DriftKind::Covariate)
        c = int32_t(std::find_if(covariates.begin(), covariates.end(),
                                 [&](const DriftTerm& d) { return d.name == t.name; }) -
                    covariates.begin());
      terms_[k - 1].push_back({t.kind, c});
      has[int(t.kind)] = true;
    }
    const bool x = has[int(DriftKind::X)], y = has[int(DriftKind::Y)];
    // Centring x turns x2 into x2 - 2 cx x + cx^2 and xy into xy - cx y +
    // ...: within the drift only where the first-order terms are there.
    centreX_[k - 1] = (!has[int(DriftKind::XX)] || x) && (!has[int(DriftKind::XY)] || y);
    // For a drift of x and xy without y, x stays uncentred because xy would bring in y, while y
    // may be centred since the x it brings in is there.
    centreY_[k - 1] = (!has[int(DriftKind::YY)] || y) && (!has[int(DriftKind::XY)] || x);
    // Neutral values, one per term; setDriftScales replaces them for the variables that have
    // neighbours.
    driftScale_[k - 1].centre.assign(terms_[k - 1].size(), 0.0);
    driftScale_[k - 1].spread.assign(terms_[k - 1].size(), 1.0);
  }

  // A target without a block becomes a 0 by 0 block with a 1 by 1 discretisation, so the code
  // below handles both through one list of points.
  discretisation_ = discretise(variant.block.value_or(BlockSupport{0, 0, 1, 1}));
  // With a single point blockAt takes a short path that ignores its offset and weight, so that
  // path relies on the point being the target itself with weight 1.
  zeroEffect_ = discretisation_.size() > 1;
  const Direction direction = model_.variable(1).direction;
  const float ratio = model_.variable(1).ratio;
  for (int32_t j = 1; j <= nv_; ++j) {
    // The weighted mean covariance over pairs of the block's points, from which results subtracts
    // to get the variance. A 4 by 4 block has 16 points and so 256 pairs per variable, summed once
    // here and not per target.
    double sum = 0;
    for (const DiscretisationPoint& a : discretisation_)
      for (const DiscretisationPoint& b : discretisation_) {
        float h = anisotropicLag(f32(a.dx - b.dx), f32(a.dy - b.dy), direction, ratio);
        // The lag is zero wherever a and b are the same point; left at zero, those pairs would add
        // the nugget to the block's own covariance.
        if (h == 0 && zeroEffect_) h = zeroEffectLag;
        sum += a.weight * b.weight * covariance(h, j, deck_);
      }
    targetCovariance_[j - 1] = sum;
  }
  // The largest absolute covariance at lag zero. Matrix and right-hand sides are divided by it,
  // which brings covariances to the size of the scaled drift functions, and results multiplies it
  // back.
  scale_ = 0;
  for (int32_t k = 1; k <= nv_; ++k)
    scale_ = std::max(scale_, std::fabs(double(covariance(0.0f, k, deck_))));
  // Falls back to 1, so that later divisions by scale_ do not meet zero or a non-finite number.
  if (!(scale_ > 0) || !std::isfinite(scale_)) scale_ = 1;

  // select takes its per-variable path exactly when buckets_ holds a value.
  if (policy.rule == NeighbourRule::PerVariable) buckets_.emplace(index);
  if (PairCovariances::appliesTo(model_)) pairs_.emplace(model_, estimators);
  // An upper bound on the unknowns, reserved once to avoid growing the buffers during the targets:
  // two variables with up to 16 points each make 32.
  const std::size_t most =
      std::size_t(nv_) *
      std::size_t(policy.rule == NeighbourRule::PerVariable ? policy.perVariable : maxNeighbours);
  point_.reserve(most);
  variable_.reserve(most);
  keptPoint_.reserve(most);
  keptVariable_.reserve(most);
  slots_.reserve(most);
  blockScratch_.resize(std::size_t(maxVariables * maxVariables));
}

// Returns false when there are too few neighbours to go on; result.neighbours is set either way.
// The value of missingVariable at missingPoint is kept out of the selection, while the other
// variables of that point may still take part.
bool VariantSystem::select(float north, float west, std::span<const int32_t> excluded,
                           int32_t missingPoint, int32_t missingVariable, TargetEstimate& result) {
  // Resets just the entries the previous selection used, at the cost of its neighbours and not of
  // all points. It has to run before slots_ is cleared, since slots_ says which entries those are.
  for (const Slot& s : slots_) slotOfPoint_[std::size_t(s.point)] = -1;
  slots_.clear();
  point_.clear();
  variable_.clear();
  count_.fill(0);
  // An unknown is a position in point_ and variable_. The unknowns of one point share a slot, so
  // assembleMatrix evaluates covariances once per pair of points, however many variables they
  // hold.
  auto add = [this](int32_t p, int32_t k) {
    int32_t& slot = slotOfPoint_[std::size_t(p)];
    if (slot < 0) {
      slot = int32_t(slots_.size());
      slots_.push_back({p, 0, {}});
    }
    Slot& s = slots_[std::size_t(slot)];
    s.unknowns[std::size_t(s.count++)] = int32_t(point_.size());
    point_.push_back(p);
    variable_.push_back(k);
    ++count_[std::size_t(k - 1)];
  };
  if (buckets_) {
    buckets_->select(north, west, policy_.perVariable, policy_.maxDistance, excluded, lists_,
                     missingPoint, missingVariable);
    for (int32_t k = 1; k <= nv_; ++k)
      for (const int32_t p : lists_.points[std::size_t(k - 1)]) add(p, k);
    // Counts distinct points: one chosen for two variables counts once.
    result.neighbours = int32_t(slots_.size());
    // A single unknown is enough here; results applies its own minimum to each variable.
    return !point_.empty();
  }
  selectNeighbours(index_, north, west, list_, scratch_, excluded);
  int32_t kept = 0;
  for (int32_t l = 0; l < list_.count; ++l) {
    // The negated comparison also drops a NaN distance.
    if (!(list_.rankDistance[std::size_t(l)] <= policy_.maxDistance)) continue;
    const int32_t p = list_.pointIndex[std::size_t(l)];
    ++kept;
    for (int32_t k = 1; k <= nv_; ++k)
      if (!model_.isMissing(p, k) && !(p == missingPoint && k == missingVariable)) add(p, k);
  }
  result.neighbours = kept;
  return kept >= leastNeighbours;
}

// To be asked after select and before solve: a NaN covariate would enter the centre setDriftScales
// computes and from there reach all rows of its variable. Returns the point and the covariate's
// index, or 0 and -1 when nothing is missing; 0 is no point, as they count from 1.
std::pair<int32_t, int32_t> VariantSystem::missingCovariate() const {
  for (std::size_t u = 0; u < point_.size(); ++u)
    for (const Term& t : terms_[std::size_t(variable_[u] - 1)])
      if (t.kind == DriftKind::Covariate &&
          std::isnan(data_.values[std::size_t(t.covariate)][std::size_t(point_[u] - 1)]))
        return {point_[u], t.covariate};
  return {0, -1};
}

// Looks for a specific cause before giving the general one. It reads the current selection, so it
// must be called before the next select.
std::string VariantSystem::singularReason(const std::vector<DriftTerm>& covariates) const {
  for (int32_t k = 1; k <= nv_; ++k) {
    const int32_t count = count_[std::size_t(k - 1)];
    const std::vector<Term>& terms = terms_[std::size_t(k - 1)];
    if (count == 0 || terms.empty()) continue;
    const std::string variable = "variable " + std::to_string(k);
    // The extra function is the constant: a drift of x and y has three functions, which two points
    // cannot resolve.
    if (count < int32_t(terms.size()) + 1)
      return variable + " keeps " + std::to_string(count) + " point" + (count == 1 ? "" : "s") +
             ", fewer than its " + std::to_string(terms.size() + 1) +
             " drift functions: the drift cannot be resolved";
    for (const Term& t : terms) {
      if (t.kind != DriftKind::Covariate) continue;
      const std::vector<double>& values = data_.values[std::size_t(t.covariate)];
      // NAN stands for no value seen yet; the loop stops at the first value that differs.
      double first = NAN;
      bool constant = true;
      for (std::size_t u = 0; u < point_.size() && constant; ++u) {
        if (variable_[u] != k) continue;
        const double v = values[std::size_t(point_[u] - 1)];
        if (std::isnan(first)) first = v;
        constant = v == first;
      }
      if (constant)
        return "covariate '" + covariates[std::size_t(t.covariate)].name +
               "' is constant over the " + std::to_string(count) + " points of " + variable +
               ": the drift cannot be resolved";
    }
  }
  return "the co-kriging system is singular or too ill-conditioned to solve (points that "
         "coincide, or a drift its points cannot resolve)";
}

// Function 0 is the constant and function l is term l - 1. values is indexed by covariate and may
// be null when term l is not one.
double VariantSystem::drift(int32_t k, int32_t l, double x, double y, const double* values) const {
  if (l == 0) return 1.0;
  const DriftScale& d = driftScale_[std::size_t(k - 1)];
  const Term& t = terms_[std::size_t(k - 1)][std::size_t(l - 1)];
  if (t.kind == DriftKind::Covariate)
    return (values[t.covariate] - d.centre[std::size_t(l - 1)]) / d.spread[std::size_t(l - 1)];
  return termValue(t.kind, (x - d.cx) / d.length, (y - d.cy) / d.length, 0.0);
}

// The data side of drift, reading covariates from the table. It must apply the same centre and
// spread as drift, or the matrix and the right-hand sides would describe different functions. The
// null pointer below is not read, since covariate terms have returned by then.
double VariantSystem::driftAt(int32_t k, int32_t l, int32_t point) const {
  const DataPoint& p = model_.point(point);
  if (l > 0) {
    const Term& t = terms_[std::size_t(k - 1)][std::size_t(l - 1)];
    if (t.kind == DriftKind::Covariate) {
      const DriftScale& d = driftScale_[std::size_t(k - 1)];
      return (data_.values[std::size_t(t.covariate)][std::size_t(point - 1)] -
              d.centre[std::size_t(l - 1)]) /
             d.spread[std::size_t(l - 1)];
    }
  }
  return drift(k, l, p.x, p.y, nullptr);
}

// Centres and scales the drift functions over the selected points of each variable, to keep large
// coordinates from spoiling the conditioning. With x at 1000, 1010 and 1020 and y spread no wider,
// cx is 1010 and length 10, so x becomes -1, 0 and 1. As the constant is among the functions, this
// changes the multipliers but not the weights.
void VariantSystem::setDriftScales() {
  for (int32_t k = 1; k <= nv_; ++k) {
    const std::vector<Term>& terms = terms_[std::size_t(k - 1)];
    if (terms.empty() || count_[std::size_t(k - 1)] == 0) continue;
    DriftScale& d = driftScale_[std::size_t(k - 1)];
    const double n = count_[std::size_t(k - 1)];
    double sx = 0, sy = 0;
    std::fill(d.centre.begin(), d.centre.end(), 0.0);
    for (std::size_t u = 0; u < point_.size(); ++u) {
      if (variable_[u] != k) continue;
      sx += model_.point(point_[u]).x;
      sy += model_.point(point_[u]).y;
      for (std::size_t l = 0; l < terms.size(); ++l)
        if (terms[l].kind == DriftKind::Covariate)
          d.centre[l] += data_.values[std::size_t(terms[l].covariate)][std::size_t(point_[u] - 1)];
    }
    // An origin of 0 leaves the coordinate uncentred where the constructor found that centring
    // would bring in a missing term.
    d.cx = centreX_[std::size_t(k - 1)] ? sx / n : 0.0;
    d.cy = centreY_[std::size_t(k - 1)] ? sy / n : 0.0;
    for (double& c : d.centre) c /= n;
    double length = 0;
    std::fill(d.spread.begin(), d.spread.end(), 0.0);
    // A second pass, because distances from the centres need the centres finished. x and y share
    // one length.
    for (std::size_t u = 0; u < point_.size(); ++u) {
      if (variable_[u] != k) continue;
      const DataPoint& p = model_.point(point_[u]);
      length = std::max({length, std::fabs(p.x - d.cx), std::fabs(p.y - d.cy)});
      for (std::size_t l = 0; l < terms.size(); ++l)
        if (terms[l].kind == DriftKind::Covariate)
          d.spread[l] = std::max(
              d.spread[l],
              std::fabs(data_.values[std::size_t(terms[l].covariate)][std::size_t(point_[u] - 1)] -
                        d.centre[l]));
    }
    // A single point centred on itself gives length 0; 1 keeps the division defined.
    d.length = length > 0 ? length : 1.0;
    // Terms that are not covariates arrive here with spread 0, as does a covariate equal to its
    // centre at all points.
    for (double& s : d.spread) s = s > 0 ? s : 1.0;
  }
}

// Fills the symmetric matrix column by column: weights_ rows of covariances, then the drift
// functions, with zeros where drift rows meet drift columns. Both triangles are needed, since
// factorise overwrites the lower one and reads the drift from the upper. It relies on order_,
// firstColumn_ and the drift scales being set.
void VariantSystem::assembleMatrix() {
  const auto n = std::size_t(order_);
  matrix_.assign(n * n, 0.0);
  auto a = [this, n](int32_t r, int32_t c) -> double& {
    return matrix_[std::size_t(c) * n + std::size_t(r)];
  };
  float* const block = blockScratch_.data();
  for (std::size_t s = 0; s < slots_.size(); ++s) {
    const Slot& ss = slots_[s];
    // Starting at s visits a pair of points once; the double assignment below fills the mirrored
    // entry.
    for (std::size_t t = s; t < slots_.size(); ++t) {
      const Slot& tt = slots_[t];
      const float* c = block;
      if (pairs_) {
        c = s == t ? pairs_->zeroLagBlock() : pairs_->block(ss.point, tt.point);
      } else {
        const DataPoint& p = model_.point(ss.point);
        const DataPoint& q = model_.point(tt.point);
        // The difference is formed in double and rounded once, by f32.
        const float dx = f32(double(p.x) - q.x);
        const float dy = f32(double(p.y) - q.y);
        covarianceBlock(
            anisotropicLag(dx, dy, model_.variable(1).direction, model_.variable(1).ratio), deck_,
            nv_, block);
      }
      for (int32_t i = 0; i < ss.count; ++i)
        for (int32_t j = 0; j < tt.count; ++j) {
          const int32_t u = ss.unknowns[std::size_t(i)], v = tt.unknowns[std::size_t(j)];
          // The block is read by the variable of u, then that of v: with two variables, 2 and 1
          // give entry (2 - 1) * 2 + 1 - 1 = 2.
          const double value =
              c[(variable_[std::size_t(u)] - 1) * nv_ + variable_[std::size_t(v)] - 1] / scale_;
          a(u, v) = a(v, u) = value;
        }
    }
  }
  // Known means need no drift rows, so the order equals the number of weights.
  if (simple_) return;
  for (std::size_t u = 0; u < point_.size(); ++u) {
    const int32_t k = variable_[u];
    // A variable's functions touch its own unknowns only; its columns stay zero in the rows of the
    // other variables.
    const int32_t first = firstColumn_[std::size_t(k - 1)];
    const auto functions = int32_t(terms_[std::size_t(k - 1)].size()) + 1;
    for (int32_t l = 0; l < functions; ++l)
      a(int32_t(u), first + l) = a(first + l, int32_t(u)) = driftAt(k, l, point_[u]);
  }
}

// The covariances between a data point and the target, averaged with the discretisation weights.
// west is compared with x and north with y.
void VariantSystem::blockAt(float north, float west, int32_t point, double* block) {
  const DataPoint& p = model_.point(point);
  const Direction direction = model_.variable(1).direction;
  const float ratio = model_.variable(1).ratio;
  const int32_t cells = nv_ * nv_;
  float one[maxVariables * maxVariables];
  if (!zeroEffect_) {
    // A zero lag is left as it is here, so a target on a data point gets the full covariance at
    // lag zero, nugget included.
    const float dx = f32(double(west) - p.x);
    const float dy = f32(double(north) - p.y);
    covarianceBlock(anisotropicLag(dx, dy, direction, ratio), deck_, nv_, one);
    std::copy(one, one + cells, block);
    return;
  }
  // The lag to a discretisation point, a zero one just beyond zero.
  auto lagTo = [&](const DiscretisationPoint& d) {
    // The offset is added in double before rounding, so a small step within the block is not lost
    // beside a large coordinate.
    const float dx = f32((double(west) + d.dx) - p.x);
    const float dy = f32((double(north) + d.dy) - p.y);
    const float h = anisotropicLag(dx, dy, direction, ratio);
    return h == 0 ? zeroEffectLag : h;
  };
  if (nv_ == 1) {
    // One covariance a point, summed in a register: the general loop's sum
    // without its NV x NV block, which costs more than the covariance here.
    double sum = 0.0;
    for (const DiscretisationPoint& d : discretisation_)
      sum += d.weight * covariance(lagTo(d), 1, deck_);
    block[0] = sum;
    return;
  }
  std::fill(block, block + cells, 0.0);
  for (const DiscretisationPoint& d : discretisation_) {
    covarianceBlock(lagTo(d), deck_, nv_, one);
    for (int32_t c = 0; c < cells; ++c) block[c] += d.weight * one[c];
  }
}

// Builds one column per target variable, all solved against the same factorisation. It runs for
// each target that gets this far, even when the matrix is reused, and uses the drift scales the
// matrix was built with.
void VariantSystem::assembleRightHandSides(float north, float west,
                                           std::span<const double> targetCovariates) {
  const auto n = std::size_t(order_);
  rhs_.assign(n * std::size_t(nv_), 0.0);
  double block[maxVariables * maxVariables];
  for (const Slot& s : slots_) {
    blockAt(north, west, s.point, block);
    for (int32_t i = 0; i < s.count; ++i) {
      const int32_t u = s.unknowns[std::size_t(i)];
      const int32_t k = variable_[std::size_t(u)];
      for (int32_t j = 1; j <= nv_; ++j)
        rhs_[std::size_t(j - 1) * n + std::size_t(u)] = block[(k - 1) * nv_ + j - 1] / scale_;
    }
  }
  if (simple_) return;
  for (int32_t j = 1; j <= nv_; ++j) {
    // A variable without neighbours has no drift rows: its firstColumn_ is where the next
    // variable's rows begin, or the end of the column, so writing there would corrupt other
    // entries.
    if (count_[std::size_t(j - 1)] == 0) continue;
    const int32_t first = firstColumn_[std::size_t(j - 1)];
    const auto functions = int32_t(terms_[std::size_t(j - 1)].size()) + 1;
    for (int32_t l = 0; l < functions; ++l) {
      // Averages the function over the block as blockAt does the covariances. Coordinates move
      // with the discretisation point, while a covariate keeps the target's one value throughout.
      double f = 0;
      for (const DiscretisationPoint& d : discretisation_)
        f += d.weight *
             drift(j, l, double(west) + d.dx, double(north) + d.dy, targetCovariates.data());
      // The drift rows of the other variables stay zero in column j, which makes their weights sum
      // to zero, while the constant fixes the sum of the weights of j itself.
      rhs_[std::size_t(j - 1) * n + std::size_t(first + l)] = f;
    }
  }
}

// Returns false for a singular system or a solution that is not finite. It works on the selection
// left by select.
bool VariantSystem::solve(float north, float west, std::span<const double> targetCovariates) {
  weights_ = int32_t(point_.size());
  order_ = weights_;
  if (!simple_)
    for (int32_t k = 1; k <= nv_; ++k) {
      // With 5 unknowns of variable 1, 3 of variable 2 and a drift of x for both, the drift rows
      // start at 8 and 10 and the order is 12.
      firstColumn_[std::size_t(k - 1)] = order_;
      if (count_[std::size_t(k - 1)] > 0) order_ += int32_t(terms_[std::size_t(k - 1)].size()) + 1;
    }
  // The matrix and the drift scales depend on the target through these two lists alone, so equal
  // lists mean an equal factorisation. The same neighbours in another order count as a new
  // selection.
  const bool reuse = keptValid_ && keptPoint_ == point_ && keptVariable_ == variable_;
  if (reuse) {
    ++reused_;
    // A singular selection is remembered too, so it fails again without being factorised again.
    if (keptSingular_) return false;
  } else {
    // The scales must come first, as assembleMatrix evaluates the drift functions with them.
    setDriftScales();
    assembleMatrix();
    keptPoint_ = point_;
    keptVariable_ = variable_;
    keptValid_ = true;
    keptSingular_ = !factorise();
    if (keptSingular_) return false;
  }
  assembleRightHandSides(north, west, targetCovariates);
  solution_.resize(rhs_.size());
  Eigen::Map<Eigen::MatrixXd> x(solution_.data(), order_, nv_);
  substitute(x);
  // A variable without neighbours is left out of the check, so its column cannot fail the target.
  for (int32_t j = 1; j <= nv_; ++j)
    if (count_[std::size_t(j - 1)] > 0 && !x.col(j - 1).allFinite()) return false;
  return true;
}

namespace {

// The last two are kept apart because factorise gives up on ill-conditioned covariances but turns
// to LU for those that are not positive definite.
enum class Cholesky { Factored, IllConditioned, NotPositiveDefinite };

// Factorises `m` in place of its lower triangle by Eigen's unblocked
// Cholesky (at these orders the blocked form spends more in packing its
// blocks than it saves). IllConditioned where a squared pivot falls below
// leastReciprocalCondition times its row's own diagonal entry before (kept
// in `diagonal`): a cheap test, free of the rows' scales, where a
// condition estimate would cost about as much as the factorisation.
template <typename Matrix>
Cholesky choleskyInPlace(Matrix&& m, double* diagonal) {
  const Eigen::Index n = m.rows();
  for (Eigen::Index i = 0; i < n; ++i) diagonal[i] = m(i, i);
  if (Eigen::internal::llt_inplace<double, Eigen::Lower>::unblocked(m) >= 0)
    return Cholesky::NotPositiveDefinite;
  // m(i, i) now holds the root of the pivot, hence the square. A diagonal entry of 4 asks for a
  // pivot of at least 4e-13, and a NaN fails the negated test as well.
  for (Eigen::Index i = 0; i < n; ++i)
    if (!(m(i, i) * m(i, i) >= leastReciprocalCondition * diagonal[i]))
      return Cholesky::IllConditioned;
  return Cholesky::Factored;
}

}  // namespace

// Eliminates in two steps where it can: a Cholesky factor of the covariances, then one of the
// smaller matrix left for the drift. Returns false when the system counts as singular.
bool VariantSystem::factorise() {
  Eigen::Map<Eigen::MatrixXd> a(matrix_.data(), order_, order_);
  const int32_t u = weights_, m = order_ - weights_;
  diagonal_.resize(std::size_t(order_));
  // The covariances' factor in place of their lower triangle, the upper
  // one kept.
  auto c = a.topLeftCorner(u, u);
  const Cholesky covariances = choleskyInPlace(c, diagonal_.data());
  // Tells substitute which factors to use, so it must match the path taken here.
  cholesky_ = covariances != Cholesky::NotPositiveDefinite;
  if (covariances == Cholesky::IllConditioned) return false;
  if (cholesky_) {
    // No drift rows, as in simple co-kriging: the factor of the covariances is all substitute
    // needs.
    if (m == 0) return true;
    g_.resize(std::size_t(u) * std::size_t(m));
    schur_.resize(std::size_t(m) * std::size_t(m));
    Eigen::Map<Eigen::MatrixXd> g(g_.data(), u, m), s(schur_.data(), m, m);
    // The upper corner still holds the drift functions F, as the Cholesky wrote to the lower
    // triangle only. The solve turns g into L^-1 F, and s becomes F' C^-1 F.
    g = a.topRightCorner(u, m);
    c.triangularView<Eigen::Lower>().solveInPlace(g);
    s.noalias() = g.transpose() * g;
    // S is positive semi-definite: a drift its points cannot resolve makes
    // it singular, by a zero or a tiny pivot.
    return choleskyInPlace(s, diagonal_.data() + u) == Cholesky::Factored;
  }
  // Covariances that are not positive definite (no valid
  // coregionalisation): the whole system, assembled again, by LU.
  assembleMatrix();
  // The map a is still valid: assembling again at the same order assigns the same number of
  // elements, so the storage of matrix_ does not move.
  lu_.compute(a);
  return lu_.rcond() >= leastReciprocalCondition;
}

// Solves all columns at once, in place in x. The right-hand sides are left untouched because
// results needs them for the variance.
void VariantSystem::substitute(Eigen::Map<Eigen::MatrixXd>& x) {
  const Eigen::Map<const Eigen::MatrixXd> b(rhs_.data(), order_, nv_);
  if (!cholesky_) {
    x = lu_.solve(b);
    return;
  }
  // C lambda + F mu = c0, F' lambda = f0: with W = L^-1 c0,
  // mu = S^-1 (G'W - f0) and lambda = L^-T (W - G mu).
  const int32_t u = weights_, m = order_ - weights_;
  const Eigen::Map<const Eigen::MatrixXd> a(matrix_.data(), order_, order_);
  const auto lower = a.topLeftCorner(u, u).triangularView<Eigen::Lower>();
  auto w = x.topRows(u);
  // w is a view of the top rows of x, so the steps below write straight into the solution.
  w = b.topRows(u);
  lower.solveInPlace(w);
  if (m > 0) {
    const Eigen::Map<const Eigen::MatrixXd> g(g_.data(), u, m);
    auto mu = x.bottomRows(m);
    mu.noalias() = g.transpose() * w;
    mu -= b.bottomRows(m);
    const Eigen::Map<const Eigen::MatrixXd> schur(schur_.data(), m, m);
    const auto lowerSchur = schur.triangularView<Eigen::Lower>();
    lowerSchur.solveInPlace(mu);
    lowerSchur.transpose().solveInPlace(mu);
    // Takes the drift's part out of W before the last triangular solve, which leaves the weights
    // on top of the multipliers in x.
    w.noalias() -= g * mu;
  }
  lower.transpose().solveInPlace(w);
}

// Reads the solution and right-hand sides of the last successful solve. least is the number of
// neighbours a variable needs to be estimable; below it, its estimate and variance in result are
// not written.
void VariantSystem::results(TargetEstimate& result, int32_t least) const {
  const auto n = std::size_t(order_);
  bool every = true;
  double total = 0;
  for (int32_t j = 1; j <= nv_; ++j) {
    VariableEstimate& v = result.variables[std::size_t(j - 1)];
    v.neighbours = count_[std::size_t(j - 1)];
    v.estimable = v.neighbours >= least;
    every = every && v.estimable;
    if (!v.estimable) continue;
    const double* x = solution_.data() + std::size_t(j - 1) * n;
    const double* b = rhs_.data() + std::size_t(j - 1) * n;
    // Simple co-kriging starts at the known mean and adds weighted deviations: a mean of 5 and one
    // value of 7 with weight 0.5 give 5 + 0.5 * 2 = 6.
    double estimate = simple_ ? means_[std::size_t(j - 1)] : 0.0;
    for (std::size_t u = 0; u < point_.size(); ++u) {
      const int32_t k = variable_[u];
      const double z = model_.point(point_[u]).values[std::size_t(k - 1)];
      estimate += x[u] * (simple_ ? z - means_[std::size_t(k - 1)] : z);
    }
    double term = 0;
    // Runs over the multipliers as well as the weights, so the variance includes the cost of
    // estimating the drift. Both parts were solved in units of scale_, hence the one factor on the
    // next line.
    for (std::size_t r = 0; r < n; ++r) term += x[r] * b[r];
    const double variance = targetCovariance_[std::size_t(j - 1)] - scale_ * term;
    v.estimate = f32(estimate);
    v.variance = v.systemVariance = f32(variance);
    total += variance;
  }
  // The total adds the unrounded variances and is rounded once; it is NaN as soon as one variable
  // is not estimable.
  result.totalVariance = every ? f32(total) : nan;
}

}  // namespace cokmap::variants
