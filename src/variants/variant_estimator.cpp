/*
 * Takes one target at a time through a VariantSystem: select the neighbours, check that the
 * covariates are there, solve, then collect the results. The three public estimate methods differ
 * only in what they leave out and where the target's covariates come from, and all end in
 * estimateAt. The result and the problem are members that the next target overwrites, so a caller
 * reads or copies them first.
 */
#include "variants/variant_estimator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "variants/variant_system.h"

namespace cokmap::variants {

// The deck's rule's least, as the problem of a target says it.
static_assert(leastNeighbours == 3);

VariantEstimator::VariantEstimator(const NeighbourIndex& index, const NeighbourhoodPolicy& policy,
                                   const Variant& variant, CovariateTable dataCovariates,
                                   int32_t estimators)
    : index_(index),
      policy_(policy),
      variant_(variant),
      data_(std::move(dataCovariates)),
      covariates_(variant.drift.covariates()) {
  const DerivedModel& model = index.model();
  if (const auto problem = policyProblem(policy))
    throw std::invalid_argument("the neighbourhood: " + *problem);
  // Checks data_, not the argument, which has been moved from by now.
  if (const auto problem =
          variantProblem(variant, model.variableCount(), model.pointCount(), data_))
    throw std::invalid_argument(*problem);
  // Built only after both checks, so the system gets a table of the right shape.
  system_ =
      std::make_unique<VariantSystem>(index, policy_, variant_, covariates_, data_, estimators);
  // Sized once here so that the leave-out methods fill it without allocating.
  leftOutCovariates_.resize(covariates_.size());
}

// Defined here, where VariantSystem is complete; the header only declares it, and unique_ptr needs
// the full type to delete it.
VariantEstimator::~VariantEstimator() = default;

int64_t VariantEstimator::reusedCount() const { return system_->reused(); }

// Returns false so that a caller can return the call itself. The counts already in result_ stay.
bool VariantEstimator::fail(TargetProblem problem, std::string_view text) {
  problem_ = problem;
  problemText_.assign(text);  // into the capacity the last text left
  result_.solved = false;
  return false;
}

bool VariantEstimator::estimate(float north, float west, std::span<const double> targetCovariates,
                                std::span<const int32_t> excluded) {
  return estimateAt(north, west, targetCovariates, excluded, 0, 0, 0);
}

// The last three arguments are 1-based, with 0 for none; targetPoint only serves the wording of a
// problem.
bool VariantEstimator::estimateAt(float north, float west, std::span<const double> targetCovariates,
                                  std::span<const int32_t> excluded, int32_t missingPoint,
                                  int32_t missingVariable, int32_t targetPoint) {
  if (targetCovariates.size() != covariates_.size())
    throw std::invalid_argument("the target needs " + std::to_string(covariates_.size()) +
                                " covariate values, not " +
                                std::to_string(targetCovariates.size()));
  // Cleared before any work, so a failed target cannot show the estimates of the one before.
  result_ = TargetEstimate{};
  problem_ = TargetProblem::None;
  problemText_.clear();
  const int32_t least = std::max(policy_.minPoints, 1);
  if (!system_->select(north, west, excluded, missingPoint, missingVariable, result_)) {
    system_->counts(result_);
    return fail(TargetProblem::TooFewNeighbours, policy_.rule == NeighbourRule::Deck
                                                     ? "fewer than 3 neighbours"
                                                     : "no neighbour of any variable");
  }
  // Point numbers start at 1, so 0 means that no value is lacking.
  if (const auto [point, c] = system_->missingCovariate(); point > 0)
    return fail(TargetProblem::MissingCovariate, "point " + std::to_string(point) +
                                                     " has no value of covariate '" +
                                                     covariates_[std::size_t(c)].name + "'");
  // A NaN would otherwise spread through the right-hand sides into the estimate.
  for (std::size_t c = 0; c < covariates_.size(); ++c)
    if (std::isnan(targetCovariates[c]))
      return fail(TargetProblem::MissingCovariate,
                  (targetPoint > 0 ? "point " + std::to_string(targetPoint) + ", the target,"
                                   : std::string("the target")) +
                      " has no value of covariate '" + covariates_[c].name + "'");
  if (!system_->solve(north, west, targetCovariates)) {
    system_->counts(result_);  // for the record
    return fail(TargetProblem::SingularSystem, system_->singularReason(covariates_));
  }
  result_.solved = true;
  system_->results(result_, least);
  return true;
}

// Excluding the point keeps its own value from deciding the estimate. If its own covariate is NaN,
// the target fails as MissingCovariate, naming the point.
bool VariantEstimator::estimateLeftOut(int32_t point) {
  const DataPoint& p = index_.model().point(point);
  for (std::size_t c = 0; c < covariates_.size(); ++c)
    leftOutCovariates_[c] = data_.values[c][std::size_t(point - 1)];
  const int32_t excluded[] = {point};
  return estimateAt(p.y, p.x, leftOutCovariates_, excluded, 0, 0, point);
}

// Nothing is excluded: the point stays a neighbour at distance zero, and only its value of this
// variable is withheld.
bool VariantEstimator::estimateWithoutValue(int32_t point, int32_t variable) {
  const DataPoint& p = index_.model().point(point);
  for (std::size_t c = 0; c < covariates_.size(); ++c)
    leftOutCovariates_[c] = data_.values[c][std::size_t(point - 1)];
  return estimateAt(p.y, p.x, leftOutCovariates_, {}, point, variable, point);
}

}  // namespace cokmap::variants
