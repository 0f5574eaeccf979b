/*
 * Turns one target location into estimates, variances and neighbour counts through one of three
 * engines, picked once in the constructor. estimate() clears result_, hands a per-variable policy
 * to estimatePerVariable(), and otherwise takes a neighbour list and a solved node from the node
 * estimator or the limited deck and copies them out in one shared loop. For those two,
 * completeVariances() reads the system and weights the last estimate() left behind, so it has to
 * run before the next target. The per-variable path fills every variance itself.
 */
#include "grid/policy_estimator.h"

#include <algorithm>
#include <stdexcept>

#include "core/real32.h"
#include "grid/grid_estimation.h"
#include "grid/node_results.h"
#include "grid/node_system.h"
#include "grid/per_variable_search.h"
#include "grid/per_variable_system.h"
#include "grid/system_variance.h"

namespace cokmap {

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The kept points sampled for variable k, of the deck's list.
int32_t sampledCount(const DerivedModel& model, const NeighbourList& list, int32_t k) {
  int32_t count = 0;
  // Adds 1 for each listed point that has variable k: of 5 points with 2 missing it, the count is
  // 3.
  for (int32_t l = 0; l < list.count; ++l) count += !model.isMissing(list.pointIndex[l], k);
  return count;
}

}  // namespace

// The deck's list less the points beyond the largest distance, and the
// program's system on what is left.
struct PolicyEstimator::LimitedDeck {
  LimitedDeck(const DerivedModel& model, int32_t estimators) : systems(model, estimators) {}
  NeighbourScratch scratch;
  NeighbourList list;
  NodeSystems systems;
  // Outlives estimate(), because completeVariances() reads it together with the systems
  // afterwards.
  NodeResult result;
};

// The per-variable engine: buckets fill lists for a target and system solves on them. The system
// is kept from target to target, so it can reuse its factors when the next lists are the same.
class PolicyEstimator::PerVariable {
 public:
  PerVariable(const NeighbourIndex& index, int32_t estimators)
      : buckets(index), system(index.model(), estimators) {}
  VariableBuckets buckets;
  VariableLists lists;
  PerVariableSystem system;
};

PolicyEstimator::PolicyEstimator(const NeighbourIndex& index, const NeighbourhoodPolicy& policy,
                                 int32_t estimators)
    : index_(index), policy_(policy) {
  // Exactly one of the three pointers is set, and later methods tell the policy by which one is
  // not null.
  if (policy.isProgramRule()) {
    program_ = std::make_unique<NodeEstimator>(index, estimators);
  } else if (policy.rule == NeighbourRule::Deck) {
    limited_ = std::make_unique<LimitedDeck>(index.model(), estimators);
  } else {
    perVariable_ = std::make_unique<PerVariable>(index, estimators);
  }
}

// Defined here because destroying the unique_ptr members needs the complete engine types, which
// the header only declares.
PolicyEstimator::~PolicyEstimator() = default;

bool PolicyEstimator::estimateWithoutValue(float north, float west, int32_t point,
                                           int32_t variable) {
  // Thrown before result_ is cleared, so a refused call leaves the last result in place.
  if (!perVariable_) throw std::logic_error("a value left out alone needs per-variable lists");
  result_ = TargetEstimate{};
  return estimatePerVariable(north, west, {}, point, variable);
}

// Expects its caller to have reset result_, since an early return leaves it untouched. A missing
// point and variable of 0 mean that no value is left out, real numbers starting at 1.
bool PolicyEstimator::estimatePerVariable(float north, float west,
                                          std::span<const int32_t> excluded, int32_t missingPoint,
                                          int32_t missingVariable) {
  const DerivedModel& model = index_.model();
  const InputDeck& deck = model.input();
  const int32_t nv = model.variableCount();
  // Stays 1 when minPoints is 0: a variable without a point has no unknowns, so there would be no
  // estimate to read.
  const int32_t least = std::max(policy_.minPoints, 1);
  PerVariable& pv = *perVariable_;
  pv.buckets.select(north, west, policy_.perVariable, policy_.maxDistance, excluded, pv.lists,
                    missingPoint, missingVariable);
  bool any = false;
  for (int32_t k = 1; k <= nv; ++k) any = any || pv.lists.count(k) > 0;
  if (!any) return false;
  pv.system.solve(north, west, pv.lists);
  result_.solved = true;
  result_.neighbours = pv.system.pointCount();
  bool every = true;
  float sillSum = 0.0f, termSum = 0.0f, multiplierSum = 0.0f;
  for (int32_t k = 1; k <= nv; ++k) {
    VariableEstimate& v = result_.variables[k - 1];
    v.neighbours = pv.lists.count(k);
    // A variable below the minimum still takes part in the solved system and influences the
    // others; only its own values stay NaN. With a minimum of 3, counts of 5, 2 and 4 leave
    // variable 2 without an estimate and the total NaN.
    v.estimable = v.neighbours >= least;
    every = every && v.estimable;
    if (!v.estimable) continue;
    v.estimate = pv.system.estimate(k);
    v.variance = v.systemVariance = pv.system.variance(k);
    // Each sum is rounded to single precision at every step; carrying it in double through the
    // loop could change the last bits.
    sillSum = f32(double(sillSum) + double(deck.variogram(k).sill));
    termSum = f32(double(termSum) + double(pv.system.covarianceTerm(k)));
    multiplierSum = f32(double(multiplierSum) + double(pv.system.multiplier(k)));
  }
  // When a variable was skipped the sums lack its terms, so the total keeps its NaN.
  if (every)
    result_.totalVariance = f32((double(sillSum) - double(termSum)) - double(multiplierSum));
  return true;
}

bool PolicyEstimator::estimate(float north, float west, std::span<const int32_t> excluded,
                               int32_t row, int32_t column) {
  const DerivedModel& model = index_.model();
  const InputDeck& deck = model.input();
  const int32_t nv = model.variableCount();
  result_ = TargetEstimate{};
  const int32_t least = std::max(policy_.minPoints, 1);
  if (perVariable_) return estimatePerVariable(north, west, excluded, 0, 0);

  const NeighbourList* list = nullptr;
  const NodeResult* node = nullptr;
  if (program_) {
    const bool estimated = program_->estimate(row, column, north, west, excluded);
    list = &program_->neighbours();
    // Recorded before the test, so that a target without a system still reports its neighbours.
    result_.neighbours = list->count;
    if (!estimated) return false;
    node = &program_->result();
  } else {
    LimitedDeck& d = *limited_;
    selectNeighbours(index_, north, west, d.list, d.scratch, excluded);
    int32_t kept = 0;
    for (int32_t l = 0; l < d.list.count; ++l) {
      // Compacts the list in place; kept never passes l, so no unread entry is overwritten.
      // Distances 2, 9 and 4 with a limit of 5 become 2 and 4, count 2. The negated test also
      // drops a NaN distance.
      if (!(d.list.rankDistance[l] <= policy_.maxDistance)) continue;
      d.list.pointIndex[kept] = d.list.pointIndex[l];
      d.list.rankDistance[kept] = d.list.rankDistance[l];
      ++kept;
    }
    d.list.count = kept;
    list = &d.list;
    result_.neighbours = kept;
    // Leaves solved false, which keeps completeVariances() away from the previous target's
    // d.result.
    if (kept < leastNeighbours) return false;
    d.systems.estimate(north, west, d.list, deck.options.solve());
    d.result.row = row;
    d.result.column = column;
    d.result.north = north;
    d.result.west = west;
    computeNodeResults(deck, d.systems.system(), d.systems.weights(), d.list, d.result);
    node = &d.result;
  }
  result_.solved = true;
  bool every = true;
  for (int32_t k = 1; k <= nv; ++k) {
    VariableEstimate& v = result_.variables[k - 1];
    v.neighbours = sampledCount(model, *list, k);
    v.estimable = v.neighbours >= least;
    every = every && v.estimable;
    // Formed here only where the program forms it, for its VARI.DAT record,
    // and for every variable, as the program does: a fault there is its.
    const float variance = deck.options.resultFiles() ? variableVariance(deck, *node, k) : nan;
    if (!v.estimable) continue;
    v.estimate = node->estimates[k - 1];
    // Still NaN when the deck writes no result files; completeVariances() then fills it.
    v.variance = variance;
  }
  if (every) result_.totalVariance = node->totalVariance;
  return true;
}

void PolicyEstimator::completeVariances() {
  // Per variable both variances are already set, and an unsolved target has no node or system to
  // read.
  if (perVariable_ || !result_.solved) return;
  const InputDeck& deck = index_.model().input();
  const NodeResult& node = program_ ? program_->result() : limited_->result;
  const CokrigingSystem& system =
      program_ ? program_->systems().system() : limited_->systems.system();
  const WeightMatrix& weights =
      program_ ? program_->systems().weights() : limited_->systems.weights();
  for (int32_t k = 1; k <= deck.variableCount(); ++k) {
    VariableEstimate& v = result_.variables[k - 1];
    if (!v.estimable) continue;
    // Only formed here if estimate() did not form it, so the work is never done twice.
    if (!deck.options.resultFiles()) v.variance = variableVariance(deck, node, k);
    v.systemVariance = systemVariance(deck, system, weights, k);
  }
}

}  // namespace cokmap
