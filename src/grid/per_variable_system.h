#pragma once
// The co-kriging system of a target whose variables keep their own points.
//
// Unknowns, in order: variable 1's weights at its kept points in list
// order, then variable 2's, and so on; then one unbiasedness condition for
// each variable that keeps a point, in variable order. Entry (u, v) is
// C_KJ at the lag between the points of u and v, K and J their variables;
// the right-hand side of variable J at u is C_KJ at the lag from u's point
// to the target, and 1 at J's condition. Every lag is variable 1's
// anisotropic lag, as in the program's system, and every covariance is the
// program's (model/covariance.h).
//
// A system within the program's matrix is factorised and substituted by
// the program's solver; a larger one by the same elimination in the
// textbook order, whose every stored value is the same single rounding of
// the same double expression: the same bits either way. When a target's
// lists equal the last target's, the kept factors serve again (as the
// program's node systems reuse theirs, and only where no fault flag was
// raised up to the end of the factorisation).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "grid/per_variable_search.h"
#include "model/cokriging_system.h"
#include "model/derived_model.h"
#include "solver/solver.h"

namespace cokmap {

class PerVariableSystem {
 public:
  // `estimators`: how many run together, whose pair tables share a budget.
  explicit PerVariableSystem(const DerivedModel& model, int32_t estimators = 1);
  ~PerVariableSystem();
  PerVariableSystem(const PerVariableSystem&) = delete;
  PerVariableSystem& operator=(const PerVariableSystem&) = delete;

  // Assembles and solves the system of `lists` at (north, west); every
  // variable's right-hand side is solved, but only a variable that keeps a
  // point has an estimate. Nothing is solved when no variable keeps one.
  // `largeSolver` forces the solver of large systems (for comparisons).
  void solve(float north, float west, const VariableLists& lists, bool largeSolver = false);

  // Variable j's estimate and co-kriging variance, SILL - c0'λ - μ, after
  // solve() (only for a variable that keeps a point).
  float estimate(int32_t j) const;
  float variance(int32_t j) const;
  // Its covariance term c0'λ and multiplier μ, for the total variance.
  float covarianceTerm(int32_t j) const;
  float multiplier(int32_t j) const;

  int32_t order() const { return order_; }
  int32_t pointCount() const { return static_cast<int32_t>(unionPoints_.size()); }
  int64_t reusedCount() const { return reused_; }

 private:
  struct Unknown {
    int32_t point;     // 1-based point number
    int32_t variable;  // 1-based
    int32_t slot;      // the point's place in unionPoints_
  };
  struct LargeFactors;

  void setUnknowns(const VariableLists& lists);
  bool sameAsKept(const VariableLists& lists) const;
  void assembleMatrix(float* rows, std::size_t stride);
  void assembleRightHandSides(float north, float west);
  float b(int32_t row, int32_t column) const;
  float w(int32_t row, int32_t column) const;

  const DerivedModel& model_;
  int32_t nv_;
  std::optional<PairCovariances> pairs_;
  std::vector<Unknown> unknowns_;
  std::vector<int32_t> unionPoints_;                  // distinct points, first seen first
  std::vector<std::vector<int32_t>> unknownsOfSlot_;  // 1-based unknowns of each point
  std::vector<int32_t> slotOfPoint_;                  // by point number, -1 if absent
  std::array<int32_t, maxVariables> condition_{};     // 1-based row, 0 if absent
  int32_t order_ = 0;
  bool large_ = false;

  // The lists whose factors are kept, and whether they are valid.
  std::vector<int32_t> keptKey_;
  bool keptValid_ = false;
  bool keptLarge_ = false;
  std::vector<int32_t> key_;

  // Within the program's matrix.
  std::unique_ptr<SystemFactors> factors_;
  std::unique_ptr<CokrigingSystem> system_;
  std::unique_ptr<WeightMatrix> weights_;
  // Beyond it.
  std::unique_ptr<LargeFactors> large;
  int64_t reused_ = 0;
};

}  // namespace cokmap
