/*
 * Validates points with a co-kriging variant, either by leaving out each point of the deck in turn
 * or by estimating at separate hold-out points. Both public functions go through validate, which
 * reserves a slot for every point and variable, lets walkTargets run Validation::visit over the
 * points, and then counts the problems and packs the filled slots. A visit writes only the slots
 * and the outcome of its own point, so workers share the two vectors without a lock and the order
 * of the results does not depend on the thread count.
 */
#include "crossval/variant_validation.h"

#include <cmath>
#include <optional>

#include "core/fault_trap.h"
#include "grid/target_walk.h"
#include "variants/covariate_raster.h"
#include "variants/variant_estimator.h"

namespace cokmap::crossval {

namespace {

// Why a point is not estimable (None: it is).
using Outcome = variants::TargetProblem;

// Value k of a point, `observed`, from what the estimator left.
void record(int32_t p, int32_t k, float observed, bool solved,
            const variants::VariantEstimator& estimator, const NeighbourhoodPolicy& policy,
            ValidatedValue& slot) {
  const TargetEstimate& result = estimator.result();
  const VariableEstimate& v = result.variables[static_cast<size_t>(k - 1)];
  slot = ValidatedValue{};
  slot.point = p;
  slot.variable = k;
  slot.observed = observed;
  // Fixed, whatever settings.removal holds, and used for hold-out points too; it makes
  // standardizedError divide by the co-kriging variance.
  slot.removal = Removal::WholePoint;
  // Both are needed: a solved system can still leave one variable without an estimate.
  slot.estimable = solved && v.estimable;
  slot.neighbours = policy.rule == NeighbourRule::PerVariable ? v.neighbours : result.neighbours;
  if (slot.estimable) {
    slot.estimate = v.estimate;
    slot.variance = v.variance;
    slot.systemVariance = v.systemVariance;
  }
}

// The job shared by all workers. It holds references, so the vectors and decks have to outlive the
// walk, and visit, though const, writes its results through them.
struct Validation {
  const NeighbourIndex& index;
  const InputDeck& points;  // the points validated: the deck's own, or the hold-out ones
  bool holdout;
  const variants::VariantSetup& setup;
  NeighbourhoodPolicy policy;
  std::vector<ValidatedValue>& slots;
  std::vector<Outcome>& outcomes;
  int64_t nv;

  // What a visit changes while it works, kept apart from the shared job.
  struct Worker {
    Worker(const Validation& job, int32_t threads)
        : estimator(job.index, job.policy, job.setup.variant, job.setup.dataCovariates, threads),
          covariates(estimator.covariates().size()) {
      // Rows are read only for hold-out points with covariates; the leave-one-out branch passes
      // the estimator just a point number.
      if (job.holdout && !covariates.empty())
        rows.emplace(job.setup.variant.drift, job.setup.deckCrs);
    }
    variants::VariantEstimator estimator;
    std::optional<variants::CovariateRows> rows;
    std::vector<std::vector<double>> values;
    std::vector<double> covariates;
  };
  using Output = NoOutput;

  void visit(Worker& worker, int64_t t, Output&) const {
    // Targets count from 0, points from 1.
    const auto p = static_cast<int32_t>(t + 1);
    const DataPoint& point = points.point(p);
    const UncheckedArithmetic unchecked;  // no arithmetic of the program's
    bool solved = false;
    Outcome outcome = Outcome::None;
    if (!holdout) {
      solved = worker.estimator.estimateLeftOut(p);
      outcome = worker.estimator.problem();
    } else {
      if (worker.rows) {
        const float xs[] = {point.x};
        worker.rows->read(point.y, xs, worker.values);
        for (size_t c = 0; c < worker.covariates.size(); ++c) {
          worker.covariates[c] = worker.values[c][0];
          // NaN marks a covariate with no value at the point. Depending on the setup this ends the
          // run with an error naming the first such covariate, or makes the point not estimable
          // and skips its estimate.
          if (std::isnan(worker.covariates[c])) {
            if (!setup.outsideAsNodata)
              throw MissingHoldoutCovariate(
                  worker.rows->message("hold-out point " + std::to_string(p), point.x, point.y, c));
            outcome = Outcome::MissingCovariate;
          }
        }
      }
      if (outcome == Outcome::None) {
        // The order is y, then x, as in the row read above, while the error message takes x first.
        solved = worker.estimator.estimate(point.y, point.x, worker.covariates);
        outcome = worker.estimator.problem();
      }
    }
    outcomes[static_cast<size_t>(t)] = outcome;
    for (int32_t k = 1; k <= nv; ++k) {
      // Slots run by point, then variable: with nv = 3, t = 2 and k = 2 the slot is 7. nv is 64
      // bits wide, so the product is too.
      ValidatedValue& slot = slots[static_cast<size_t>(t * nv + k - 1)];
      slot = ValidatedValue{};
      // The slot stays at variable 0, the mark by which validate drops it.
      if (points.options.undersampled() && point.values[k - 1] == 0.0f) continue;
      record(p, k, point.values[k - 1], solved, worker.estimator, policy, slot);
    }
  }
};

std::vector<ValidatedValue> validate(const NeighbourIndex& index, const InputDeck& points,
                                     bool holdout, const variants::VariantSetup& setup,
                                     const LeaveOneOutSettings& settings,
                                     VariantProblems& problems) {
  const int32_t nv = index.model().variableCount();
  const int32_t count = points.pointCount();
  std::vector<ValidatedValue> slots(static_cast<size_t>(count) * static_cast<size_t>(nv));
  std::vector<Outcome> outcomes(static_cast<size_t>(count), Outcome::None);
  Validation job{index, points, holdout, setup, settings.policy, slots, outcomes, nv};
  TargetWalkSettings walk;
  walk.threads = settings.threads;
  walk.chunkTargets = 16;
  walk.stopRequest = settings.stopRequest;
  walk.progress = settings.progress;
  walk.progressInterval = std::chrono::milliseconds(100);
  walk.faultRule = false;
  walkTargets(job, count, walk);
  // Has to come before the slots are read: points skipped by a stop would look just like missing
  // samples and vanish from the results unnoticed.
  throwIfStopRequested(settings.stopRequest);
  problems = {};
  for (const Outcome outcome : outcomes) {
    // Each comparison adds 0 or 1. These are counts of points, not of values, and a point whose
    // samples are all missing is counted too, since it is estimated before its values are looked
    // at.
    problems.tooFewNeighbours += outcome == Outcome::TooFewNeighbours;
    problems.singularSystems += outcome == Outcome::SingularSystem;
    problems.outsideCovariate += outcome == Outcome::MissingCovariate;
  }
  std::vector<ValidatedValue> values;
  values.reserve(slots.size());
  // Keeps the slot order, so the values come out by point and then by variable.
  for (const ValidatedValue& slot : slots)
    if (slot.variable != 0) values.push_back(slot);
  return values;
}

}  // namespace

std::vector<ValidatedValue> variantLeaveOneOut(const NeighbourIndex& index,
                                               const variants::VariantSetup& setup,
                                               const LeaveOneOutSettings& settings,
                                               VariantProblems& problems) {
  // The points are the index's own input, so a point number means the same point to the estimator.
  return validate(index, index.model().input(), false, setup, settings, problems);
}

std::vector<ValidatedValue> variantHoldout(const NeighbourIndex& index, const InputDeck& points,
                                           const variants::VariantSetup& setup,
                                           const LeaveOneOutSettings& settings,
                                           VariantProblems& problems) {
  // The variable count comes from the index's model, so each hold-out point must carry that many
  // values; whether a zero means missing is decided by the hold-out deck's own options.
  return validate(index, points, true, setup, settings, problems);
}

}  // namespace cokmap::crossval
