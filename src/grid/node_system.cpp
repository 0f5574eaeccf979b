#include "grid/node_system.h"

#include <algorithm>

#include "core/fault_trap.h"

namespace cokmap {

NodeSystems::NodeSystems(const DerivedModel& model, int32_t estimators)
    : model_(model),
      system_(std::make_unique<CokrigingSystem>()),
      store_(model.variableCount(), FactorStore::capacityFor(estimators)) {
  for (auto& recent : recent_) recent = std::make_unique<Recent>();
  if (PairCovariances::appliesTo(model)) pairs_.emplace(model, estimators);
}

NodeSystems::Recent* NodeSystems::find(const NeighbourList& neighbours) {
  for (auto& recent : recent_) {
    // The counts are compared first, so equal leading points in a longer or shorter list do not
    // match.
    if (recent->valid && recent->count == neighbours.count &&
        std::equal(neighbours.pointIndex.begin(), neighbours.pointIndex.begin() + neighbours.count,
                   recent->points.begin()))
      return recent.get();
  }
  return nullptr;
}

void NodeSystems::estimate(float north, float west, const NeighbourList& neighbours, bool solve) {
  const SystemFactors* const factors = prepare(north, west, neighbours, solve);
  if (factors != nullptr) substituteSystem(*factors, *system_, weights_);
}

const SystemFactors* NodeSystems::prepare(float north, float west, const NeighbourList& neighbours,
                                          bool solve) {
  CokrigingSystem& system = *system_;
  setSystemSizes(system, neighbours.count, model_.variableCount());
  const std::span<const int32_t> points(neighbours.pointIndex.data(), neighbours.count);

  Recent* kept = find(neighbours);
  if (kept != nullptr) {
    ++reused_;
    assembleRightHandSides(system, model_, north, west, points);
    return solve ? &kept->factors : nullptr;
  }

  // A new list takes the oldest place; it is not valid until its
  // factorisation is complete and raised no fault flag.
  Recent& fresh = *recent_[static_cast<std::size_t>(next_)];
  next_ = (next_ + 1) % recentLists;
  fresh.valid = false;
  fresh.count = neighbours.count;
  std::copy(points.begin(), points.end(), fresh.points.begin());
  // Factors kept only where their factorisation raised no flag: what the
  // restore skips completed without a fault for the same list before.
  if (solve && store_.restore(points, fresh.factors)) {
    ++reused_;
    fresh.valid = true;
    assembleRightHandSides(system, model_, north, west, points);
    return &fresh.factors;
  }
  fresh.factors.order = system.sizes.order;
  // The matrix is symmetric: assembled by columns, it lies in the factors
  // by rows.
  assembleMatrix(fresh.factors.rows.data(), SystemFactors::stride, system.sizes, model_, points,
                 pairs_ ? &*pairs_ : nullptr);
  assembleRightHandSides(system, model_, north, west, points);
  if (solve) factoriseInPlace(fresh.factors);
  fresh.valid = !faultFlagsRaised();
  if (solve && fresh.valid) store_.keep(points, fresh.factors);
  return solve ? &fresh.factors : nullptr;
}

}  // namespace cokmap
