/*
 * Answers questions about a deck by calling the program's own geometry, covariance, neighbour
 * search and system assembly. A model is built as a chain: its own deck, the tables derived from
 * it, and the index made from those tables. A caller usually asks for a node's neighbours first
 * and hands that list to the assembly, which gives back the covariances of the samples that exist.
 * Searches for neighbours and assemblies work in a workspace, the caller's or else the model's
 * own.
 */
#include "check/program_model.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/run_error.h"
#include "grid/neighbourhood.h"
#include "grid/per_variable_search.h"
#include "model/cokriging_system.h"
#include "model/covariance.h"
#include "model/derived_model.h"

namespace cokmap::check {

std::string readFailureReport(const std::exception& failure) {
  if (const auto* error = dynamic_cast<const RunError*>(&failure)) return runErrorReport(*error);
  return failure.what();
}

NodeWorkspace::NodeWorkspace()
    : scratch_(std::make_unique<NeighbourScratch>()),
      system_(std::make_unique<CokrigingSystem>()) {}
// Defined here, where the owned types are complete: the header only declares them, and unique_ptr
// cannot delete an incomplete type.
NodeWorkspace::~NodeWorkspace() = default;
NodeWorkspace::NodeWorkspace(NodeWorkspace&&) noexcept = default;
NodeWorkspace& NodeWorkspace::operator=(NodeWorkspace&&) noexcept = default;

// The tables are made from the member deck_, not from the argument, so they do not depend on the
// caller's deck. The members must stay declared in this order, as each is built from the one
// before.
ProgramModel::ProgramModel(const InputDeck& deck)
    : deck_(deck),
      derived_(std::make_unique<DerivedModel>(deck_)),
      index_(std::make_unique<NeighbourIndex>(*derived_)),
      work_(std::make_unique<NodeWorkspace>()) {}

ProgramModel::~ProgramModel() = default;

float ProgramModel::systemLag(float dx, float dy) const {
  const VariableGeometry& first = derived_->variable(1);
  return anisotropicLag(dx, dy, first.direction, first.ratio);
}

// The cross covariance and its slot are asked for with the smaller variable first, so variables 3
// and 1 are looked up as the pair (1, 3).
float ProgramModel::covariance(float lag, int32_t k, int32_t j) const {
  if (k == j) return cokmap::covariance(lag, k, deck_);
  if (k > j) std::swap(k, j);
  return crossCovariance(lag, pairSlot(k, j, deck_.variableCount()), k, j, deck_);
}

float ProgramModel::selectionDistance(float dx, float dy, int32_t k) const {
  return index_->variableDistance(dx, dy, k);
}

float ProgramModel::influence(int32_t k) const { return derived_->variable(k).influence; }

float ProgramModel::nodeNorth(int32_t row) const {
  return cokmap::nodeNorth(derived_->grid(), row);
}
float ProgramModel::nodeWest(int32_t column) const {
  return cokmap::nodeWest(derived_->grid(), column);
}

bool ProgramModel::missing(int32_t p, int32_t k) const { return derived_->isMissing(p, k); }

std::vector<int32_t> ProgramModel::neighbours(float north, float west) const {
  NeighbourList list;
  selectNeighbours(*index_, north, west, list, *work_->scratch_);
  return std::vector<int32_t>(list.pointIndex.begin(), list.pointIndex.begin() + list.count);
}

std::vector<int32_t> ProgramModel::neighbours(float north, float west, int32_t& eligible,
                                              float& farthest, bool& tied,
                                              NodeWorkspace& work) const {
  NeighbourList list;
  eligible = selectNeighboursAndCount(*index_, north, west, list, *work.scratch_, &tied);
  // The maximum is searched for, so the result does not rely on the list being sorted. An empty
  // list gives 0, as there would be no element to dereference.
  farthest = list.count == 0 ? 0.0f
                             : *std::max_element(list.rankDistance.begin(),
                                                 list.rankDistance.begin() + list.count);
  return std::vector<int32_t>(list.pointIndex.begin(), list.pointIndex.begin() + list.count);
}

std::vector<int32_t> ProgramModel::perVariableCounts(float north, float west,
                                                     int32_t perVariable) const {
  VariableLists lists;
  selectPerVariable(*index_, north, west, perVariable, std::numeric_limits<float>::infinity(), {},
                    lists);
  std::vector<int32_t> counts;
  for (int32_t k = 1; k <= deck_.variableCount(); ++k) counts.push_back(lists.count(k));
  return counts;
}

std::vector<double> ProgramModel::assembledCovariances(
    float north, float west, std::span<const int32_t> neighbours,
    std::vector<std::pair<int32_t, int32_t>>& kept) const {
  return assembledCovariances(north, west, neighbours, kept, *work_);
}

std::vector<double> ProgramModel::assembledCovariances(
    float north, float west, std::span<const int32_t> neighbours,
    std::vector<std::pair<int32_t, int32_t>>& kept, NodeWorkspace& work) const {
  const int32_t nv = deck_.variableCount();
  const auto n = static_cast<int32_t>(neighbours.size());
  CokrigingSystem& system = *work.system_;
  // The workspace's system is reused from node to node, so it must take this node's sizes before
  // it is filled.
  setSystemSizes(system, n, nv);
  assembleSystem(system, *derived_, north, west, neighbours);
  kept.clear();
  for (int32_t l = 1; l <= n; ++l)
    for (int32_t k = 1; k <= nv; ++k)
      if (!missing(neighbours[l - 1], k)) kept.emplace_back(l, k);
  const auto m = static_cast<int32_t>(kept.size());
  std::vector<double> block(std::size_t(m) * m);
  // Variable k of neighbour l is unknown (l - 1) * nv + k, counted from 1: with nv = 3, variable 1
  // of neighbour 2 is unknown 4. Only the pairs in kept are looked up, which leaves out the
  // missing samples, and their point-then-variable order keeps the rows in the system's order.
  for (int32_t c = 0; c < m; ++c)
    for (int32_t r = 0; r < m; ++r)
      block[std::size_t(c) * m + r] = system.a((kept[r].first - 1) * nv + kept[r].second,
                                               (kept[c].first - 1) * nv + kept[c].second);
  return block;
}

}  // namespace cokmap::check
