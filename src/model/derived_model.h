#pragma once
// What the run derives from the deck's tables before it estimates: the grid
// origin, each variable's angle in radians with its cosine and sine, and the
// list of undersampled points. It is built once, after the report header is
// printed (the origin may overflow, and that fault belongs after the
// header), and everything that estimates takes it: a function that needs
// radians cannot be handed the degrees of the tables by mistake.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "model/covariance.h"
#include "model/deck_tables.h"

namespace cokmap {

// How a deck holds a missing sample: a value of exactly zero (a negative
// zero included), which marks one only in an undersampled deck.
inline constexpr float heldMissingSample = 0.0f;
inline bool marksMissingSample(bool undersampled, float value) {
  return undersampled && value == heldMissingSample;
}

// Node (row r, column c), both 1-based, lies at
// X = c * incrementX + originX and Y = originY - r * incrementY.
struct GridGeometry {
  int32_t rowCount = 0;
  int32_t columnCount = 0;
  float incrementX = 0;
  float incrementY = 0;
  float originX = 0;
  float originY = 0;
};

// A variable's anisotropy and influence, as the neighbourhood and the
// systems use them.
struct VariableGeometry {
  float angle = 0;  // radians, rounded to single precision from the degrees
  Direction direction;
  float ratio = 0;
  float influence = 0;
};

class PointPairTable;

class DerivedModel {
 public:
  // `deck` must outlive the model.
  explicit DerivedModel(const InputDeck& deck);
  ~DerivedModel();

  const InputDeck& input() const { return *deck_; }
  int32_t variableCount() const { return deck_->variableCount(); }
  int32_t pointCount() const { return deck_->pointCount(); }
  const DataPoint& point(int32_t p) const { return deck_->point(p); }

  const GridGeometry& grid() const { return grid_; }
  // Variable k, 1..NV.
  const VariableGeometry& variable(int32_t k) const { return variables_[k - 1]; }
  // Numbers (1-based) of the points with at least one of their NV values
  // exactly zero, in increasing order; empty unless the deck is undersampled.
  std::span<const int32_t> undersampledPoints() const { return undersampledPoints_; }
  // Whether value `variable` (1..NV) of point `point` is a missing sample
  // (marksMissingSample). The one rule the systems, the check, the
  // cross-validation, the maps and the Python module all follow.
  bool isMissing(int32_t point, int32_t variable) const {
    return marksMissingSample(undersampled_, deck_->point(point).values[variable - 1]);
  }
  // Whether no covariance of the deck's NV variables and their pairs can
  // fault, whatever the lag (model/variogram_model.h,
  // parametersCannotFault): asked by every system assembled.
  bool covariancesCannotFault() const { return covariancesCannotFault_; }
  // The covariance blocks of every pair of points (model/cokriging_system.h),
  // null where PointPairTable does not apply. Built at the first call, by
  // whichever thread makes it; every thread then reads the same table.
  const PointPairTable* pointPairTable() const;

 private:
  const InputDeck* deck_;
  bool undersampled_;
  bool covariancesCannotFault_;
  GridGeometry grid_;
  std::array<VariableGeometry, maxVariables> variables_{};
  std::vector<int32_t> undersampledPoints_;
  mutable std::once_flag pointPairsBuilt_;
  mutable std::unique_ptr<const PointPairTable> pointPairs_;
};

// NORTH of row i and WEST of column j, as the report prints them.
float nodeNorth(const GridGeometry& grid, int32_t row);
float nodeWest(const GridGeometry& grid, int32_t column);

}  // namespace cokmap
