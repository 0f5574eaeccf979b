#pragma once
// The co-kriging system of one grid node and its assembly.
//
// Unknowns, in order: the weight of variable K at neighbour L is unknown
// (L-1)*NV + K, for L = 1..n and K = 1..NV; then the NV Lagrange
// multipliers, unknown n*NV + K. Row r is the equation of unknown r. Only
// the leading order x order block of the matrix and order x NV block of the
// right-hand sides belong to the current node; nothing outside them is read
// or written, so whatever an earlier node left there stays.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "model/derived_model.h"

namespace cokmap {

inline constexpr int32_t systemCapacity = 100;  // leading dimension; order <= 55 in use

struct SystemSizes {
  int32_t blockRowCount = 0;     // n + 1
  int32_t blockColumnCount = 0;  // n + 1; node results recover n from it
  int32_t variableCount = 0;     // NV
  int32_t order = 0;             // NV * (n + 1)
};

// Both arrays are stored by columns with leading dimension 100; element
// access is 1-based, (row, column).
struct CokrigingSystem {
  SystemSizes sizes;
  std::array<float, systemCapacity * systemCapacity> matrix{};
  std::array<float, systemCapacity * maxVariables> rightHandSides{};

  float& a(int32_t row, int32_t column) {
    return matrix[(column - 1) * systemCapacity + (row - 1)];
  }
  float a(int32_t row, int32_t column) const {
    return matrix[(column - 1) * systemCapacity + (row - 1)];
  }
  float& b(int32_t row, int32_t column) {
    return rightHandSides[(column - 1) * systemCapacity + (row - 1)];
  }
  float b(int32_t row, int32_t column) const {
    return rightHandSides[(column - 1) * systemCapacity + (row - 1)];
  }
};

// Sets the sizes for n neighbours (variableCount from the deck).
void setSystemSizes(CokrigingSystem& system, int32_t neighbourCount, int32_t variableCount);

// How the covariances of a lag are formed. Every term evaluates each
// pair's Cp, Ci and Cj in that order, as the definition does, so the first
// fault met is the definition's; Automatic takes a pair's Ci and Cj from the
// block's diagonal instead, but only where no covariance of the deck can
// fault (model/variogram_model.h, parametersCannotFault), and gives the same
// values bit for bit there.
enum class CovarianceTerms { Automatic, EveryTerm };

// The covariance blocks of every pair of points of a deck small enough,
// one table for the model (DerivedModel::pointPairTable) that every
// estimator reads: each block is the one PairCovariances keeps for the
// pair, entry for entry, so a matrix copied from here is the one assembled
// without it. Only where PairCovariances applies (nothing can fault, so
// working blocks out ahead of the node that needs them raises no flag that
// node would not raise) and the whole square of blocks fits in maxBytes: it
// grows with the square of the points, never with the grid. A point's row
// of blocks is worked out the first time a node lists the point, so a run
// of few nodes pays only for the points it meets; the threads that meet a
// row first take turns, and a row once worked out is only read.
class PointPairTable {
 public:
  static constexpr std::size_t maxBytes = std::size_t(4) << 20;
  // Floats beyond the last block, so that a row of a block may be read as
  // a vector of four.
  static constexpr std::size_t padding = 4;

  // The bytes of the whole table for `points` points of NV variables.
  static std::size_t bytesFor(int32_t points, int32_t nv);
  // Whether the table is built for `model`.
  static bool appliesTo(const DerivedModel& model);
  // `model` must outlive the table.
  explicit PointPairTable(const DerivedModel& model);
  ~PointPairTable();

  // Blocks of point p (1-based) against points 1, 2, ..., each NV x NV
  // row by row: the block of (p, q) starts at row(p) + (q - 1) NV^2. The
  // block of a point with itself is the block at zero lag.
  const float* row(int32_t p) const {
    if (!ready_[std::size_t(p - 1)].load(std::memory_order_acquire)) workOut(p);
    return blocks_.data() + std::size_t(p - 1) * rowSize_;
  }
  const float* block(int32_t p, int32_t q) const {
    return row(p) + std::size_t(q - 1) * std::size_t(blockSize_);
  }
  std::size_t bytes() const { return blocks_.size() * sizeof(float); }

 private:
  // Works out point p's row, unless another thread did first.
  void workOut(int32_t p) const;

  const DerivedModel& model_;
  int32_t blockSize_;
  std::size_t rowSize_;
  mutable std::vector<float> blocks_;
  std::unique_ptr<std::atomic<bool>[]> ready_;
  mutable std::mutex workingOut_;
};

// The covariance blocks of point pairs, kept for the next nodes that pair
// the same two points. Used only where no lag between two points and no
// covariance of the deck can fault (appliesTo): there the order in which
// blocks are evaluated, and whether they are evaluated at all, cannot
// change which fault a node meets, and a kept block is the one the
// assembly would evaluate, entry for entry. A direct-mapped table of at
// most maxBytes (a pair that meets an occupied place evicts its block), so
// memory stays flat whatever the deck and the grid; one per estimator.
// Where the model has a table of every pair, blocks come from there.
//
// Estimators that run together share sharedBytes, down to leastBytes
// each. A thread's next chunk of nodes lies further from its last the more
// threads take chunks between them, so a large table keeps less for it,
// while each table is memory of its own: fifteen threads with 140 KiB each
// estimate meuse in as many instructions as with 1 MiB each, and a deck of
// 5 000 points in 0.6 % more, with 9 MB less.
class PairCovariances {
 public:
  static constexpr std::size_t maxBytes = std::size_t(1) << 20;
  static constexpr std::size_t sharedBytes = std::size_t(2) << 20;
  static constexpr std::size_t leastBytes = std::size_t(1) << 17;

  // The most bytes of one of `estimators` tables that run together.
  static std::size_t capacityFor(int32_t estimators);

  static bool appliesTo(const DerivedModel& model);
  // `model` must outlive the table; the table is one of `estimators` that
  // run together.
  explicit PairCovariances(const DerivedModel& model, int32_t estimators = 1);

  // The NV x NV block of points p and q (1-based), row by row: entry
  // (k, j) is C_kj at their lag, the same for (p, q) and (q, p).
  const float* block(int32_t p, int32_t q) {
    if (every_ != nullptr) return every_->block(p, q);
    if (p > q) std::swap(p, q);
    const uint64_t key = (uint64_t(uint32_t(p)) << 32) | uint32_t(q);
    const std::size_t slot =
        shift_ >= 64 ? 0 : std::size_t((key * 0x9E3779B97F4A7C15ull) >> shift_);
    float* const kept = blocks_.data() + slot * std::size_t(blockSize_);
    if (keys_[slot] != key) keep(slot, p, q);
    return kept;
  }
  // The block at zero lag (a point with itself).
  const float* zeroLagBlock() const { return zeroLag_.data(); }
  std::size_t slotCount() const { return keys_.size(); }
  // The model's table of every pair, when it has one: then this keeps no
  // blocks of its own.
  const PointPairTable* everyPair() const { return every_; }

 private:
  // Evaluates the block of p < q into place `slot`.
  void keep(std::size_t slot, int32_t p, int32_t q);

  const DerivedModel& model_;
  const PointPairTable* every_;
  int32_t nv_;
  int32_t blockSize_;
  int32_t shift_;
  std::vector<uint64_t> keys_;  // 0: empty
  std::vector<float> blocks_;
  std::vector<float> zeroLag_;
};

// Fills the node's matrix and right-hand sides from the neighbours
// `pointIndex` (1-based point numbers, in neighbour-list order). Reads
// `variableCount` and `order` from system.sizes. In the undersampled case
// every zero value of a listed point removes its unknown: row and column
// zero, 1.0E10 on the diagonal, right-hand-side row zero. The same as
// assembleMatrix, then assembleRightHandSides.
void assembleSystem(CokrigingSystem& system, const DerivedModel& model, float nodeNorth,
                    float nodeWest, std::span<const int32_t> pointIndex,
                    CovarianceTerms terms = CovarianceTerms::Automatic);

// The matrix alone, which depends on nothing but the ordered list: into
// `matrix`, by columns with leading dimension `ld` (at least the order).
// The matrix is symmetric, so its columns are also its rows. With `pairs`
// (built for the same model) the point blocks come from that table.
// EveryTerm never takes blocks from `pairs`.
void assembleMatrix(float* matrix, int32_t ld, const SystemSizes& sizes, const DerivedModel& model,
                    std::span<const int32_t> pointIndex, PairCovariances* pairs = nullptr,
                    CovarianceTerms terms = CovarianceTerms::Automatic);

// The right-hand sides alone, into system.rightHandSides.
void assembleRightHandSides(CokrigingSystem& system, const DerivedModel& model, float nodeNorth,
                            float nodeWest, std::span<const int32_t> pointIndex,
                            CovarianceTerms terms = CovarianceTerms::Automatic);

}  // namespace cokmap
