/*
 * Builds and solves the co-kriging system of a target whose variables each have their own
 * neighbour list, then reads estimates and variances from the solution. The unknowns are the
 * weights, variable by variable in list order, followed by one multiplier for each variable that
 * has points. solve numbers them, assembles the right-hand sides, builds or reuses the factors and
 * substitutes; estimate, covarianceTerm, multiplier and variance then read that last solution.
 * Systems within systemCapacity use the shared solver's storage and larger ones, or those asked
 * for, use LargeFactors; large_ records the choice for every later read.
 */
#include "grid/per_variable_system.h"

#include <algorithm>

#include "core/fault_trap.h"
#include "core/real32.h"
#include "model/covariance.h"

namespace cokmap {

namespace {

// acc + a * b with the product in double and one rounding.
inline float addProduct(float acc, float a, float b) {
  return f32(double(acc) + double(a) * double(b));
}

// The NV x NV covariances at one lag, row by row: the program's covariance
// of each variable and cross-covariance of each pair, in slot order.
void covarianceBlock(float h, const InputDeck& deck, int32_t nv, float* block) {
  for (int32_t k = 1; k <= nv; ++k) block[(k - 1) * nv + (k - 1)] = covariance(h, k, deck);
  int32_t slot = 0;
  for (int32_t k = 1; k <= nv; ++k)
    for (int32_t j = k + 1; j <= nv; ++j) {
      // Slots count the pairs row by row from 1: with three variables, (1,2), (1,3) and (2,3) are
      // slots 1, 2 and 3. The loop order must therefore stay as it is.
      const float c = crossCovariance(h, ++slot, k, j, deck);
      block[(k - 1) * nv + (j - 1)] = block[(j - 1) * nv + (k - 1)] = c;
    }
}

float lagBetween(const DerivedModel& model, const DataPoint& p, const DataPoint& q) {
  const float dx = f32(double(p.x) - q.x);
  const float dy = f32(double(p.y) - q.y);
  // Variable 1's direction and ratio give the lag for every covariance, whichever variables meet.
  return anisotropicLag(dx, dy, model.variable(1).direction, model.variable(1).ratio);
}

}  // namespace

// The factors, right-hand sides and solution of a system beyond the
// program's matrix: the factors by rows (stride order + 4, the upper
// triangle), the others by columns (leading dimension the order).
struct PerVariableSystem::LargeFactors {
  int32_t order = 0;
  std::size_t stride = 0;
  std::vector<float> rows;
  std::vector<float> rhs;
  std::vector<float> weights;
  std::vector<double> quotients;

  void size(int32_t n, int32_t nv) {
    order = n;
    stride = std::size_t(n) + 4;
    // resize does not clear what an earlier system left, so the assembly must write every entry of
    // the upper triangle, zeros included.
    rows.resize(std::size_t(n) * stride);
    rhs.resize(std::size_t(n) * std::size_t(nv));
    weights.resize(rhs.size());
    quotients.resize(std::size_t(n) + 1);
  }
  // Shifted back by one so that columns count from 1: row(2)[3] is rows[stride + 2].
  float* row(int32_t r) { return rows.data() + std::size_t(r - 1) * stride - 1; }
  const float* row(int32_t r) const { return rows.data() + std::size_t(r - 1) * stride - 1; }

  // Step K updates rows K+1..N with the unrounded quotients of row K over
  // its pivot, reading row K as it was, then stores the rounded quotients
  // as its multipliers: the program's elimination, entry for entry.
  void factorise() {
    const int32_t n = order;
    double* const x = quotients.data();
    for (int32_t k = 1; k <= n; ++k) {
      float* const rowK = row(k);
      const double pivot = rowK[k];
      if (pivot == 0) continue;
      // The quotients wait in double in x because the updates below still need row K undivided.
      // For the matrix with rows 4 2 and 2 3, x[2] is 0.5, the entry 3 becomes 3 - 0.5 * 2 = 2,
      // and only then is 0.5 stored in row 1.
      for (int32_t i = k + 1; i <= n; ++i) x[i] = rowK[i] / pivot;
      for (int32_t i = k + 1; i <= n; ++i) {
        float* const rowI = row(i);
        const double xi = x[i];
        for (int32_t j = i; j <= n; ++j) rowI[j] = f32(rowI[j] - xi * rowK[j]);
      }
      for (int32_t i = k + 1; i <= n; ++i) rowK[i] = f32(x[i]);
    }
  }

  // The program's substitutions in the textbook order: a zero multiplier
  // leaves an entry as it is, a zero pivot divides nothing.
  void substitute(int32_t nv) {
    const int32_t n = order;
    // Solved in a copy, since covarianceTerm reads the right-hand sides again afterwards.
    std::copy(rhs.begin(), rhs.end(), weights.begin());
    auto column = [this, n](int32_t l) { return weights.data() + std::size_t(l - 1) * n - 1; };
    for (int32_t k = 1; k <= n; ++k) {
      const float* const rowK = row(k);
      const float pivot = rowK[k];
      for (int32_t l = 1; l <= nv; ++l) {
        float* const wl = column(l);
        // The value before division by the pivot, because the multipliers were already divided by
        // it. With the factors 4, 0.5 and 2 and the right-hand side 8, 7, the second entry becomes
        // 7 - 0.5 * 8 = 3, and the divisions give 2 and 1.5.
        const double bk = wl[k];
        for (int32_t i = k + 1; i <= n; ++i) {
          const float m = rowK[i];
          const float updated = f32(wl[i] - double(m) * bk);
          wl[i] = m != 0 ? updated : wl[i];
        }
        if (pivot != 0) wl[k] = f32(double(wl[k]) / pivot);
      }
    }
    // Row N has nothing to its right, so the pass starts one above it. In the same example the
    // first weight becomes 2 - 0.5 * 1.5 = 1.25.
    for (int32_t k = n - 1; k >= 1; --k) {
      const float* const rowK = row(k);
      float chain[maxVariables];
      for (int32_t l = 1; l <= nv; ++l) chain[l - 1] = column(l)[k];
      for (int32_t i = k + 1; i <= n; ++i) {
        const float m = rowK[i];
        if (m == 0) continue;
        for (int32_t l = 1; l <= nv; ++l)
          chain[l - 1] = f32(chain[l - 1] - double(m) * column(l)[i]);
      }
      for (int32_t l = 1; l <= nv; ++l) column(l)[k] = chain[l - 1];
    }
  }
};

PerVariableSystem::PerVariableSystem(const DerivedModel& model, int32_t estimators)
    : model_(model),
      nv_(model.variableCount()),
      slotOfPoint_(std::size_t(model.pointCount()) + 1, -1),
      factors_(std::make_unique<SystemFactors>()),
      system_(std::make_unique<CokrigingSystem>()),
      weights_(std::make_unique<WeightMatrix>()),
      large(std::make_unique<LargeFactors>()) {
  if (PairCovariances::appliesTo(model)) pairs_.emplace(model, estimators);
}

// Defined here because destroying the unique_ptr needs the complete LargeFactors.
PerVariableSystem::~PerVariableSystem() = default;

void PerVariableSystem::setUnknowns(const VariableLists& lists) {
  // Only the slots used by the previous lists are reset, so the cost follows the neighbours and
  // not the whole data set. It must come before unionPoints_ is cleared.
  for (const int32_t p : unionPoints_) slotOfPoint_[std::size_t(p)] = -1;
  unionPoints_.clear();
  unknowns_.clear();
  key_.clear();
  int32_t conditions = 0;
  for (int32_t k = 1; k <= nv_; ++k) {
    // The counts keep different splits apart: the lists 5, 9 and 2 give 2 5 9 1 2, while 5 and 9,
    // 2 give 1 5 2 9 2.
    key_.push_back(lists.count(k));
    for (const int32_t p : lists.points[k - 1]) {
      key_.push_back(p);
      int32_t& slot = slotOfPoint_[std::size_t(p)];
      if (slot < 0) {
        slot = static_cast<int32_t>(unionPoints_.size());
        unionPoints_.push_back(p);
        // The outer vector never shrinks, so the inner ones keep their memory between targets;
        // only the first unionPoints_.size() entries are current.
        if (unknownsOfSlot_.size() < unionPoints_.size()) unknownsOfSlot_.emplace_back();
        unknownsOfSlot_[std::size_t(slot)].clear();
      }
      unknowns_.push_back({p, k, slot});
      // Unknowns are numbered from 1, which is the size just after the push.
      unknownsOfSlot_[std::size_t(slot)].push_back(static_cast<int32_t>(unknowns_.size()));
    }
  }
  const auto weightsCount = static_cast<int32_t>(unknowns_.size());
  // A variable without points gets no condition, marked 0, as its row would be all zeros and the
  // system singular. List lengths 4, 0 and 3 give conditions 8, 0 and 9 and an order of 9.
  for (int32_t k = 1; k <= nv_; ++k)
    condition_[k - 1] = lists.count(k) > 0 ? weightsCount + ++conditions : 0;
  order_ = weightsCount + conditions;
}

void PerVariableSystem::assembleMatrix(float* rows, std::size_t stride) {
  auto a = [rows, stride](int32_t r, int32_t c) -> float& {
    return rows[std::size_t(r - 1) * stride + std::size_t(c - 1)];
  };
  const InputDeck& deck = model_.input();
  const auto points = static_cast<int32_t>(unionPoints_.size());
  float block[maxVariables * maxVariables];
  // The point blocks: one lag per pair of distinct points, its covariances
  // placed at every pair of their unknowns (the upper triangle).
  for (int32_t s = 0; s < points; ++s) {
    const int32_t p = unionPoints_[std::size_t(s)];
    for (int32_t t = s; t < points; ++t) {
      const int32_t q = unionPoints_[std::size_t(t)];
      const float* c = block;
      if (pairs_) {
        c = s == t ? pairs_->zeroLagBlock() : pairs_->block(p, q);
      } else {
        covarianceBlock(lagBetween(model_, model_.point(p), model_.point(q)), deck, nv_, block);
      }
      for (const int32_t u : unknownsOfSlot_[std::size_t(s)])
        for (const int32_t v : unknownsOfSlot_[std::size_t(t)]) {
          const float value =
              c[(unknowns_[u - 1].variable - 1) * nv_ + unknowns_[v - 1].variable - 1];
          // A later point may own a lower-numbered unknown, so the indices are ordered to stay in
          // the upper triangle. If one point has unknowns 2 and 6 and the other has 4, the entries
          // written are (2, 4) and (4, 6).
          a(std::min(u, v), std::max(u, v)) = value;
        }
    }
  }
  // The conditions: a unit where the unknown is of the condition's
  // variable, nothing where conditions meet.
  for (int32_t k = 1; k <= nv_; ++k) {
    const int32_t c = condition_[k - 1];
    if (c == 0) continue;
    for (std::size_t u = 1; u <= unknowns_.size(); ++u)
      a(int32_t(u), c) = unknowns_[u - 1].variable == k ? 1.0f : 0.0f;
    for (int32_t r = static_cast<int32_t>(unknowns_.size()) + 1; r <= c; ++r) a(r, c) = 0.0f;
  }
}

void PerVariableSystem::assembleRightHandSides(float north, float west) {
  const InputDeck& deck = model_.input();
  const Direction direction = model_.variable(1).direction;
  const float ratio = model_.variable(1).ratio;
  // The store and its column length both follow large_ and order_, so solve must settle these, and
  // size the large store, before calling here.
  float* const rhs = large_ ? large->rhs.data() : system_->rightHandSides.data();
  const std::size_t ld = large_ ? std::size_t(order_) : std::size_t(systemCapacity);
  auto setB = [rhs, ld](int32_t r, int32_t j, float value) {
    rhs[std::size_t(j - 1) * ld + std::size_t(r - 1)] = value;
  };
  float block[maxVariables * maxVariables];
  for (std::size_t s = 0; s < unionPoints_.size(); ++s) {
    const DataPoint& point = model_.point(unionPoints_[s]);
    const float dx = f32(double(west) - point.x);
    const float dy = f32(double(north) - point.y);
    covarianceBlock(anisotropicLag(dx, dy, direction, ratio), deck, nv_, block);
    for (const int32_t u : unknownsOfSlot_[s])
      for (int32_t j = 1; j <= nv_; ++j)
        setB(u, j, block[(unknowns_[u - 1].variable - 1) * nv_ + j - 1]);
  }
  // In estimate J the weights on variable J's own data must sum to one and those on each other
  // variable's data to zero.
  for (int32_t k = 1; k <= nv_; ++k) {
    const int32_t c = condition_[k - 1];
    if (c == 0) continue;
    for (int32_t j = 1; j <= nv_; ++j) setB(c, j, j == k ? 1.0f : 0.0f);
  }
}

void PerVariableSystem::solve(float north, float west, const VariableLists& lists,
                              bool largeSolver) {
  setUnknowns(lists);
  // Without unknowns nothing is solved and the old weights stay in place; estimate and
  // covarianceTerm then sum over nothing and return 0.
  if (unknowns_.empty()) return;
  large_ = largeSolver || order_ > systemCapacity;
  // The matrix depends on the ordered lists alone, not on the target, so equal keys mean equal
  // factors, provided they lie in the same store.
  const bool reuse = keptValid_ && keptLarge_ == large_ && key_ == keptKey_;
  if (large_) {
    if (!reuse) large->size(order_, nv_);
  } else {
    setSystemSizes(*system_, 0, nv_);
    system_->sizes.order = order_;
  }
  assembleRightHandSides(north, west);
  if (reuse) {
    ++reused_;
  } else {
    // Cleared before the factors are overwritten, so a factorisation cut short cannot leave the
    // old key standing for half-written factors.
    keptValid_ = false;
    if (large_) {
      assembleMatrix(large->rows.data(), large->stride);
      large->factorise();
    } else {
      factors_->order = order_;
      assembleMatrix(factors_->rows.data(), SystemFactors::stride);
      factoriseInPlace(*factors_);
    }
    keptKey_ = key_;
    keptLarge_ = large_;
    // A flag already raised before this call also prevents keeping; the cost is only a fresh
    // factorisation next time.
    keptValid_ = !faultFlagsRaised();
  }
  if (large_) {
    large->substitute(nv_);
  } else {
    substituteSystem(*factors_, *system_, *weights_);
  }
}

float PerVariableSystem::b(int32_t row, int32_t column) const {
  if (large_)
    return large->rhs[std::size_t(column - 1) * std::size_t(order_) + std::size_t(row - 1)];
  return system_->b(row, column);
}

float PerVariableSystem::w(int32_t row, int32_t column) const {
  if (large_)
    return large->weights[std::size_t(column - 1) * std::size_t(order_) + std::size_t(row - 1)];
  return weights_->w(row, column);
}

float PerVariableSystem::estimate(int32_t j) const {
  float sum = 0.0f;
  for (std::size_t u = 1; u <= unknowns_.size(); ++u) {
    const Unknown& unknown = unknowns_[u - 1];
    // Data of every variable contribute, each through its weight in column J. The sum runs in
    // unknown order with one rounding per term, so reordering the unknowns can change the last
    // digits.
    sum =
        addProduct(sum, model_.point(unknown.point).values[unknown.variable - 1], w(int32_t(u), j));
  }
  return sum;
}

float PerVariableSystem::covarianceTerm(int32_t j) const {
  float term = 0.0f;
  // Stops at the last weight: the condition rows are left out and the multiplier enters separately
  // in variance.
  for (std::size_t u = 1; u <= unknowns_.size(); ++u)
    term = addProduct(term, b(int32_t(u), j), w(int32_t(u), j));
  return term;
}

// Needs variable J to have at least one point in the lists, since otherwise its condition is 0 and
// names no row; variance has the same precondition.
float PerVariableSystem::multiplier(int32_t j) const { return w(condition_[j - 1], j); }

float PerVariableSystem::variance(int32_t j) const {
  // Both subtractions are done in double and rounded once at the end: a sill of 10, a term of 7
  // and a multiplier of 0.5 give 2.5.
  return f32((double(model_.input().variogram(j).sill) - double(covarianceTerm(j))) -
             double(multiplier(j)));
}

}  // namespace cokmap
