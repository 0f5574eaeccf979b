#include "crossval/leave_one_out.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "core/fault_trap.h"
#include "grid/grid_estimation.h"
#include "grid/node_results.h"
#include "grid/policy_estimator.h"
#include "grid/system_variance.h"
#include "grid/target_walk.h"

namespace cokmap::crossval {
namespace {

// Points a worker takes at a time: enough that taking them costs nothing,
// few enough that the threads finish together.
constexpr int32_t pointsPerChunk = 32;

// Validates the values of one point at a time. One per thread: it owns its
// estimators' scratch (`threads` of them run together).
class PointValidator {
 public:
  PointValidator(const NeighbourIndex& index, Removal removal, const NeighbourhoodPolicy& policy,
                 int32_t threads = 1)
      : index_(index),
        model_(index.model()),
        removal_(removal),
        policy_(policy),
        estimator_(index, threads),
        valueDeck_(tablesOf(model_.input())) {
    valueDeck_.options.undersampledSwitch = 1;
    if (!policy.isProgramRule()) policyEstimator_.emplace(index, policy, threads);
  }

  // Fills slots[0 .. NV-1] with point p's values, variable 0 for a value
  // that is not validated.
  void validate(int32_t p, std::span<ValidatedValue> slots) {
    const int32_t nv = model_.variableCount();
    bool any = false;
    for (int32_t k = 1; k <= nv; ++k) {
      slots[k - 1] = ValidatedValue{};
      if (!model_.isMissing(p, k)) any = true;
    }
    if (!any) return;
    if (policyEstimator_) {
      byPolicy(p, slots);
    } else if (removal_ == Removal::WholePoint) {
      wholePoint(p, slots);
    } else {
      oneValueAtATime(p, slots);
    }
  }

 private:
  void record(int32_t p, int32_t k, bool estimable, const InputDeck& deck,
              const NodeEstimator& estimator, ValidatedValue& slot) const {
    recordEstimate(p, k, model_.point(p).values[k - 1], removal_, estimable, deck, estimator, slot);
  }

  void recordByPolicy(int32_t p, int32_t k, PolicyEstimator& estimator,
                      ValidatedValue& slot) const {
    {
      const UncheckedArithmetic unchecked;
      estimator.completeVariances();
    }
    const VariableEstimate& v = estimator.result().variables[k - 1];
    slot.point = p;
    slot.variable = k;
    slot.observed = model_.point(p).values[k - 1];
    slot.estimable = v.estimable;
    slot.neighbours =
        policy_.rule == NeighbourRule::PerVariable ? v.neighbours : estimator.result().neighbours;
    slot.removal = removal_;
    if (slot.estimable) {
      slot.estimate = v.estimate;
      slot.variance = v.variance;
      slot.systemVariance = v.systemVariance;
    }
  }

  // Under a policy: the whole point out of the table, or each value in
  // turn missing from a deck that differs from the input in that value
  // alone (and in its undersampled switch, set to 1).
  void byPolicy(int32_t p, std::span<ValidatedValue> slots) {
    const DataPoint& point = model_.point(p);
    if (removal_ == Removal::WholePoint) {
      const int32_t excluded[] = {p};
      policyEstimator_->estimate(point.y, point.x, excluded);
      for (int32_t k = 1; k <= model_.variableCount(); ++k)
        if (!model_.isMissing(p, k)) recordByPolicy(p, k, *policyEstimator_, slots[k - 1]);
      return;
    }
    if (policy_.rule == NeighbourRule::PerVariable) {
      for (int32_t k = 1; k <= model_.variableCount(); ++k) {
        if (model_.isMissing(p, k)) continue;
        policyEstimator_->estimateWithoutValue(point.y, point.x, p, k);
        recordByPolicy(p, k, *policyEstimator_, slots[k - 1]);
      }
      return;
    }
    // The deck's rule with limits: the program's search on that deck.
    InputDeck deck = model_.input();
    deck.options.undersampledSwitch = 1;
    for (int32_t k = 1; k <= model_.variableCount(); ++k) {
      if (model_.isMissing(p, k)) continue;
      deck.points[std::size_t(p - 1)].values[k - 1] = 0.0f;
      const DerivedModel valueModel(deck);
      const NeighbourIndex valueIndex(valueModel);
      PolicyEstimator estimator(valueIndex, policy_);
      estimator.estimate(point.y, point.x);
      recordByPolicy(p, k, estimator, slots[k - 1]);
      deck.points[std::size_t(p - 1)].values[k - 1] = point.values[k - 1];
    }
  }

  // One estimate with p out of the table serves every value of p.
  void wholePoint(int32_t p, std::span<ValidatedValue> slots) {
    const DataPoint& point = model_.point(p);
    const int32_t excluded[] = {p};
    const bool estimable = estimator_.estimate(0, 0, point.y, point.x, excluded);
    for (int32_t k = 1; k <= model_.variableCount(); ++k)
      if (!model_.isMissing(p, k))
        record(p, k, estimable, model_.input(), estimator_, slots[k - 1]);
  }

  // Each value in turn from its own deck. Values do not take part in the
  // choice of neighbours, so the node's neighbours in that deck are its
  // neighbours in the input deck, p among them; the deck of one left-out
  // value needs no other points. Its table holds them in neighbour-list
  // order: all of them are eligible and there are no more than the list
  // holds, so its own search places them in table order, and the system,
  // whose unknowns follow the list, is the one the whole deck would pose.
  void oneValueAtATime(int32_t p, std::span<ValidatedValue> slots) {
    const DataPoint& point = model_.point(p);
    selectNeighbours(index_, point.y, point.x, list_, scratch_);
    valueDeck_.points.clear();
    int32_t position = -1;
    for (int32_t l = 0; l < list_.count; ++l) {
      const int32_t q = list_.pointIndex[l];
      valueDeck_.points.push_back(model_.point(q));
      if (q == p) position = l;
    }
    for (int32_t k = 1; k <= model_.variableCount(); ++k) {
      if (model_.isMissing(p, k)) continue;
      // A point outside its own ellipses (a negative influence) is no
      // neighbour: its values change nothing at the node.
      if (position >= 0) valueDeck_.points[position].values[k - 1] = 0.0f;
      const DerivedModel valueModel(valueDeck_);
      const NeighbourIndex valueIndex(valueModel, false);
      NodeEstimator estimator(valueIndex);
      const bool estimable = estimator.estimate(0, 0, point.y, point.x);
      const NeighbourList& chosen = estimator.neighbours();
      bool same = chosen.count == list_.count;
      for (int32_t l = 0; same && l < chosen.count; ++l) same = chosen.pointIndex[l] == l + 1;
      if (!same)
        throw std::logic_error("the deck without one value of point " + std::to_string(p) +
                               " chose other neighbours");
      record(p, k, estimable, valueDeck_, estimator, slots[k - 1]);
      if (position >= 0) valueDeck_.points[position].values[k - 1] = point.values[k - 1];
    }
  }

  const NeighbourIndex& index_;
  const DerivedModel& model_;
  Removal removal_;
  NeighbourhoodPolicy policy_;
  NodeEstimator estimator_;
  std::optional<PolicyEstimator> policyEstimator_;
  NeighbourScratch scratch_;
  NeighbourList list_;
  InputDeck valueDeck_;
};

// Every point's values, each point a target of the walk; its values go
// to its own slots, so the walk delivers nothing in order.
struct ValidationJob {
  const NeighbourIndex& index;
  Removal removal;
  const NeighbourhoodPolicy& policy;
  std::span<ValidatedValue> slots;
  int64_t nv;
  int64_t failed = -1;  // the point (from 0) whose validation threw on the calling thread

  struct Worker {
    Worker(const ValidationJob& job, int32_t threads)
        : validator(job.index, job.removal, job.policy, threads) {}
    PointValidator validator;
  };
  using Output = NoOutput;

  void visit(Worker& worker, int64_t t, Output&) const {
    worker.validator.validate(static_cast<int32_t>(t + 1), slots.subspan(t * nv, nv));
  }
  void failedAt(int64_t t) { failed = t; }
};

std::string pointFaultMessage(int32_t point, const FloatingPointFault& fault) {
  return "the estimate at point " + std::to_string(point) + " raises a floating-point fault (" +
         fault.what() + ")";
}

}  // namespace

bool sampledAmong(const InputDeck& deck, const NeighbourList& neighbours, int32_t k) {
  if (!deck.options.undersampled()) return true;
  for (int32_t l = 0; l < neighbours.count; ++l)
    if (deck.point(neighbours.pointIndex[l]).values[k - 1] != 0.0f) return true;
  return false;
}

InputDeck tablesOf(const InputDeck& deck) {
  InputDeck tables;
  tables.options = deck.options;
  tables.grid = deck.grid;
  tables.variograms = deck.variograms;
  tables.pairCount = deck.pairCount;
  tables.crossVariograms = deck.crossVariograms;
  return tables;
}

void recordEstimate(int32_t p, int32_t k, float observed, Removal removal, bool estimable,
                    const InputDeck& deck, const NodeEstimator& estimator, ValidatedValue& slot) {
  slot.point = p;
  slot.variable = k;
  slot.observed = observed;
  slot.estimable = estimable && sampledAmong(deck, estimator.neighbours(), k);
  slot.neighbours = estimator.neighbours().count;
  slot.removal = removal;
  if (slot.estimable) {
    slot.estimate = estimator.result().estimates[k - 1];
    slot.variance = variableVariance(deck, estimator.result(), k);
    const UncheckedArithmetic unchecked;
    slot.systemVariance =
        systemVariance(deck, estimator.systems().system(), estimator.systems().weights(), k);
  }
}

double estimationError(const ValidatedValue& value) {
  return double(value.estimate) - double(value.observed);
}

std::optional<double> standardizedError(const ValidatedValue& value) {
  const float variance = value.removal == Removal::OneValue ? value.systemVariance : value.variance;
  if (!value.estimable || !(variance > 0.0f)) return std::nullopt;
  return estimationError(value) / std::sqrt(double(variance));
}

std::optional<PointVariable> firstOrdinaryZero(const InputDeck& deck) {
  if (deck.options.undersampled()) return std::nullopt;
  for (int32_t p = 1; p <= deck.pointCount(); ++p)
    for (int32_t k = 1; k <= deck.variableCount(); ++k)
      if (deck.point(p).values[k - 1] == 0.0f) return PointVariable{p, k};
  return std::nullopt;
}

PointFault::PointFault(int32_t point, FloatingPointFault fault)
    : point_(point), fault_(fault), message_(pointFaultMessage(point, fault)) {}

std::vector<ValidatedValue> leaveOneOut(const NeighbourIndex& index,
                                        const LeaveOneOutSettings& settings) {
  const DerivedModel& model = index.model();
  if (settings.removal == Removal::OneValue && firstOrdinaryZero(model.input()))
    throw std::invalid_argument(
        "one value at a time needs a deck without zero values unless it is undersampled");
  const int32_t nv = model.variableCount();
  const int32_t pointCount = model.pointCount();
  if (nv < 1 || nv > maxVariables || pointCount == 0) return {};

  std::vector<ValidatedValue> slots(std::size_t(pointCount) * std::size_t(nv));
  ValidationJob job{index, settings.removal, settings.policy, slots, nv};
  TargetWalkSettings walk;
  walk.threads = settings.threads;
  walk.chunkTargets = pointsPerChunk;
  walk.stopRequest = settings.stopRequest;
  walk.progress = settings.progress;
  walk.progressInterval = std::chrono::milliseconds(100);
  try {
    walkTargets(job, pointCount, walk);
  } catch (const FloatingPointFault& fault) {
    // Met with the traps on: the fault the program meets at a node there.
    throw PointFault(static_cast<int32_t>(job.failed + 1), fault);
  }
  // A request met after the last point still stops the job: it is all or
  // nothing.
  throwIfStopRequested(settings.stopRequest);

  std::vector<ValidatedValue> values;
  values.reserve(slots.size());
  for (const ValidatedValue& slot : slots)
    if (slot.variable != 0) values.push_back(slot);
  return values;
}

}  // namespace cokmap::crossval
