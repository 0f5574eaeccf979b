#pragma once
// Factorisations kept for the nodes of later rows.
//
// A node's factors depend on nothing but its ordered neighbour list. Along
// a row, most lists a node meets again were last met about a row before
// (at the node above it), much further back than the few lists an
// estimator keeps whole (NodeSystems::recentLists). This store keeps the
// factors' upper triangles packed, two places to each list's hash (the one
// used longest ago gives way), within a fixed budget, so that memory stays
// flat whatever the grid. It starts small and grows, empty again, each time
// it has taken as many factors as it has places, up to the budget: an
// estimator made for one target (the leave-one-out command makes one for
// every value) costs next to nothing. Restored factors are those the list's own
// assembly and factorisation give, bit for bit; the caller keeps only
// factors whose factorisation raised no fault flag.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "grid/neighbourhood.h"
#include "solver/solver.h"

namespace cokmap {

class FactorStore {
 public:
  // Estimators that run together share sharedBytes, down to leastBytes
  // each: a thread's next chunk of nodes lies rows away from its last when
  // many threads take chunks between them, so a large store gains it little.
  static constexpr std::size_t maxBytes = std::size_t(2) << 20;
  static constexpr std::size_t sharedBytes = std::size_t(4) << 20;
  static constexpr std::size_t leastBytes = std::size_t(1) << 17;
  static std::size_t capacityFor(int32_t estimators);

  // For systems of `variableCount` variables, in at most `bytes`.
  FactorStore(int32_t variableCount, std::size_t bytes);

  // Keeps `factors` (order nv (n + 1)) of the ordered list `points` (n
  // entries).
  void keep(std::span<const int32_t> points, const SystemFactors& factors);
  // Restores the factors of `points` into `factors` (its order, rows from
  // their diagonal to the order, zero padding, flags), if kept.
  bool restore(std::span<const int32_t> points, SystemFactors& factors);

  std::size_t placeCount() const { return headers_.size(); }

 private:
  static constexpr int32_t leastSetBits = 3;

  struct Header {
    uint64_t stamp = 0;  // 0: empty; otherwise the use that last touched it
    int32_t count = -1;
    bool finite = true;
    std::array<bool, maxVariables*(maxNeighbours + 1) + 1> zeroMultiplier{};  // by row, from 1
    std::array<int32_t, maxNeighbours> points{};
  };

  // Empties the store with 2^bits sets.
  void resize(int32_t bits);
  std::size_t setOf(std::span<const int32_t> points) const;
  Header* find(std::span<const int32_t> points);

  int32_t nv_;
  std::size_t triangleFloats_;
  int32_t bits_ = 0;
  int32_t largestBits_ = 0;
  uint64_t uses_ = 0;
  std::size_t keptSinceResize_ = 0;
  std::vector<Header> headers_;  // two places a set
  // Not cleared: a place's triangle is read only once it has been kept.
  std::unique_ptr<float[]> triangles_;
};

}  // namespace cokmap
