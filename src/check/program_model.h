#pragma once
// The deck as the program itself reads and uses it, behind one small
// interface: every other file of the check goes through here to reach the
// program's reader, tables, covariances, distances, neighbour choice and
// system assembly, so that a change in those interfaces touches this file
// alone.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "model/deck_tables.h"

namespace cokmap {
class DerivedModel;
class NeighbourIndex;
struct NeighbourScratch;
struct CokrigingSystem;
}  // namespace cokmap

namespace cokmap::check {

// The program's report of a RunError, as it prints it on standard error.
std::string readFailureReport(const std::exception& failure);

// What one thread needs to search and assemble the systems of nodes: the
// search's scratch and one system to assemble into.
class NodeWorkspace {
 public:
  NodeWorkspace();
  ~NodeWorkspace();
  NodeWorkspace(NodeWorkspace&&) noexcept;
  NodeWorkspace& operator=(NodeWorkspace&&) noexcept;

 private:
  friend class ProgramModel;
  std::unique_ptr<NeighbourScratch> scratch_;
  std::unique_ptr<CokrigingSystem> system_;
};

// The deck with what the run derives from it before the grid (the grid
// origin, the variables' angles in radians, the undersampled list) and the
// neighbour index. Nothing of it changes once made: the methods that take
// a workspace may run on several threads at once, each with its own
// workspace; those without one use the model's and serve one thread.
class ProgramModel {
 public:
  explicit ProgramModel(const InputDeck& deck);
  ~ProgramModel();
  ProgramModel(const ProgramModel&) = delete;
  ProgramModel& operator=(const ProgramModel&) = delete;

  const InputDeck& deck() const { return deck_; }
  int32_t variableCount() const { return deck_.variableCount(); }

  // The lag the systems use between two locations (variable 1's anisotropy).
  float systemLag(float dx, float dy) const;
  // The covariance of variables k and j (1-based, either order) at `lag`, as
  // the systems hold it.
  float covariance(float lag, int32_t k, int32_t j) const;
  // The distance by which neighbour choice compares a point with variable
  // k's influence.
  float selectionDistance(float dx, float dy, int32_t k) const;
  float influence(int32_t k) const;

  float nodeNorth(int32_t row) const;
  float nodeWest(int32_t column) const;

  // Whether value k (1-based) of point p (1-based) is a missing sample that
  // the systems leave out.
  bool missing(int32_t p, int32_t k) const;

  // The neighbours the program would choose for the node (1-based point
  // numbers, in the order of the system's unknowns).
  std::vector<int32_t> neighbours(float north, float west) const;
  // The same, and into `eligible` how many points are eligible at the node
  // (the list keeps the nearest 10 of them), into `farthest` the distance
  // of the farthest one kept and into `tied` whether the full list is
  // decided by a tie (an eligible point left out lies at exactly that
  // distance, so the deck's point order chose), from the one search.
  std::vector<int32_t> neighbours(float north, float west, int32_t& eligible, float& farthest,
                                  bool& tied, NodeWorkspace& work) const;
  // Per variable (entry K - 1), the points variable K keeps when each
  // variable keeps its own `perVariable` nearest eligible samples
  // (grid/per_variable_search.h).
  std::vector<int32_t> perVariableCounts(float north, float west, int32_t perVariable) const;

  // The node's point-by-point covariance block as the program assembles it,
  // without the rows and columns of missing samples: order m, stored by
  // columns. `kept` receives, per row, the (neighbour position, variable).
  std::vector<double> assembledCovariances(float north, float west,
                                           std::span<const int32_t> neighbours,
                                           std::vector<std::pair<int32_t, int32_t>>& kept) const;
  std::vector<double> assembledCovariances(float north, float west,
                                           std::span<const int32_t> neighbours,
                                           std::vector<std::pair<int32_t, int32_t>>& kept,
                                           NodeWorkspace& work) const;

 private:
  InputDeck deck_;
  std::unique_ptr<DerivedModel> derived_;
  std::unique_ptr<NeighbourIndex> index_;
  std::unique_ptr<NodeWorkspace> work_;
};

}  // namespace cokmap::check
