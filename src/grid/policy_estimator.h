#pragma once
// One estimator of targets under a neighbourhood policy: the estimates,
// variances and neighbour counts of every variable at a location.
//
// Under the program's rule (NeighbourhoodPolicy::isProgramRule) it is the
// node estimator of the grid walk and every value is the program's, bit
// for bit. The deck's rule with limits keeps the program's list less the
// points beyond the largest distance, and poses the program's system on
// what is left.
//
// Per variable, the system holds each variable's own points: the weight of
// variable K at its i-th kept point is an unknown (a point kept for two
// variables has an unknown for each), variable after variable, then one
// unbiasedness condition for each variable that keeps a point. A variable
// that keeps none has neither unknowns nor a condition; it is not
// estimable, and the others are estimated without it. Its size is up to
// NV x N + NV, beyond the program's matrix, so it has systems of its own,
// assembled from the program's covariances (variable 1's anisotropy
// shapes every lag, as in the program's system) and solved by the same
// elimination in the same arithmetic: each expression in double, rounded
// to single precision at every store.
//
// Faults: the program's arithmetic is done with the caller's traps; under
// the program's rule, estimate() does exactly what a node of the program
// does (the variances when the deck writes VARI.DAT, as the program forms
// them), and completeVariances() the rest, which is no arithmetic of the
// program's and belongs under UncheckedArithmetic (core/fault_trap.h).
// Under any other policy everything is done by estimate().
//
// One estimator per thread: it owns its scratch and its systems. The
// values at a target depend on nothing but the index, the policy and the
// target, so any number of threads give the same bytes.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "grid/neighbourhood.h"
#include "grid/neighbourhood_policy.h"
#include "model/deck_tables.h"

namespace cokmap {

class NodeEstimator;

struct VariableEstimate {
  // Whether the variable has an estimate here: enough kept points sampled
  // for it (the policy's smallest count, else the rule's own least).
  bool estimable = false;
  // The kept points sampled for the variable.
  int32_t neighbours = 0;
  // NaN unless estimable.
  float estimate = std::numeric_limits<float>::quiet_NaN();
  // The co-kriging variance: SILL - c0'λ - μ.
  float variance = std::numeric_limits<float>::quiet_NaN();
  // The variance the solved system implies over every unknown
  // (grid/system_variance.h): the variance above, but under the deck's
  // rule where a neighbour misses a value.
  float systemVariance = std::numeric_limits<float>::quiet_NaN();
};

struct TargetEstimate {
  // Whether a system was posed and solved: under the deck's rule, a target
  // with at least 3 neighbours; per variable, one where any variable keeps
  // a point.
  bool solved = false;
  // The distinct points in the system (under the deck's rule, its list).
  int32_t neighbours = 0;
  std::array<VariableEstimate, maxVariables> variables{};
  // The program's total (SILL sum - covariance term - multipliers); NaN
  // unless every variable is estimable.
  float totalVariance = std::numeric_limits<float>::quiet_NaN();
};

class PolicyEstimator {
 public:
  // `index` must outlive the estimator; `policy` must have no
  // policyProblem. `estimators`: how many run together (one per thread),
  // for the share of memory each keeps.
  PolicyEstimator(const NeighbourIndex& index, const NeighbourhoodPolicy& policy,
                  int32_t estimators = 1);
  ~PolicyEstimator();
  PolicyEstimator(const PolicyEstimator&) = delete;
  PolicyEstimator& operator=(const PolicyEstimator&) = delete;

  // Estimates at (north, west), the points in `excluded` (sorted 1-based
  // point numbers) left out as if they were not in the table. `row` and
  // `column` are the node's (0 for a point), as NodeResult records them.
  // Returns result().solved.
  bool estimate(float north, float west, std::span<const int32_t> excluded = {}, int32_t row = 0,
                int32_t column = 0);
  // Per variable: the estimate at (north, west) with value `variable` of
  // point `point` (1-based) missing, the point keeping its other values:
  // the values of the deck that differs from the input in that value alone
  // (made a missing sample of an undersampled deck). Returns result().solved.
  bool estimateWithoutValue(float north, float west, int32_t point, int32_t variable);
  // The variances estimate() left (see above); nothing per variable.
  void completeVariances();

  const TargetEstimate& result() const { return result_; }
  const NeighbourhoodPolicy& policy() const { return policy_; }
  // The node estimator under the program's rule (its neighbours, system
  // and node results after estimate()); null under any other policy.
  const NodeEstimator* programEstimator() const { return program_.get(); }

 private:
  struct LimitedDeck;
  class PerVariable;

  bool estimatePerVariable(float north, float west, std::span<const int32_t> excluded,
                           int32_t missingPoint, int32_t missingVariable);

  const NeighbourIndex& index_;
  NeighbourhoodPolicy policy_;
  std::unique_ptr<NodeEstimator> program_;
  std::unique_ptr<LimitedDeck> limited_;
  std::unique_ptr<PerVariable> perVariable_;
  TargetEstimate result_;
};

}  // namespace cokmap
