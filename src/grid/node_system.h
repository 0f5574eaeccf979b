#pragma once
// One estimator's systems, node after node.
//
// A node's matrix depends on nothing but its ordered neighbour list (the
// point blocks, the constraint rows and the removed unknowns), and its
// factorisation on nothing but the matrix. So when a node's ordered list
// equals one of the last lists this estimator factorised (recentLists), the
// kept factors serve again and only the right-hand sides are assembled and
// substituted: every value is the one a fresh assembly and factorisation
// would give, bit for bit. Factors are kept only when no fault flag was
// raised up to the end of the factorisation, so a factorisation that faulted
// is never reused; and what a reuse skips is exactly what completed without
// a fault for the same list before, so no fault is skipped either. (The same
// points in another order make another matrix, with other roundings: that
// does not count as the same list.) Beyond those, a FactorStore keeps the
// factors of the lists of about a row of nodes, for the nodes of the next
// row that meet them again, under the same rule.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "grid/factor_store.h"
#include "grid/neighbourhood.h"
#include "model/cokriging_system.h"
#include "model/derived_model.h"
#include "solver/solver.h"

namespace cokmap {

class NodeSystems {
 public:
  // The lists kept; a new list takes the place of the one factorised
  // longest ago.
  static constexpr int32_t recentLists = 2;

  // `estimators`: how many estimators run together, whose pair tables
  // and factor stores share one budget each.
  explicit NodeSystems(const DerivedModel& model, int32_t estimators = 1);

  // Sets the sizes, assembles (the matrix only when no kept list is the
  // same) and, when `solve`, factorises and substitutes into weights().
  void estimate(float north, float west, const NeighbourList& neighbours, bool solve);
  // The same up to the substitution, which is left to the caller: the
  // factors to substitute with (kept until the next call), null when not
  // `solve`.
  const SystemFactors* prepare(float north, float west, const NeighbourList& neighbours,
                               bool solve);
  // The node's sizes and right-hand sides and weights, to be written.
  CokrigingSystem& system() { return *system_; }
  WeightMatrix& weights() { return weights_; }

  // The node's sizes and right-hand sides, as node results read them.
  const CokrigingSystem& system() const { return *system_; }
  const WeightMatrix& weights() const { return weights_; }
  // Nodes whose matrix and factors were kept from an earlier node.
  int64_t reusedCount() const { return reused_; }
  bool keepsPairCovariances() const { return pairs_.has_value(); }

 private:
  struct Recent {
    // Provided, so that a new estimator does not clear the factors' rows
    // (the leave-one-out command makes one for every value).
    Recent() {}
    bool valid = false;
    int32_t count = 0;
    std::array<int32_t, maxNeighbours> points{};
    // The assembled matrix by rows, factorised in place when solved.
    SystemFactors factors;
  };

  Recent* find(const NeighbourList& neighbours);

  const DerivedModel& model_;
  std::unique_ptr<CokrigingSystem> system_;
  std::array<std::unique_ptr<Recent>, recentLists> recent_;
  int32_t next_ = 0;  // the place the next new list takes
  std::optional<PairCovariances> pairs_;
  FactorStore store_;
  WeightMatrix weights_;
  int64_t reused_ = 0;
};

}  // namespace cokmap
