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
#include <cstdint>
#include <span>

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

  float& a(int32_t row, int32_t column) { return matrix[(column - 1) * systemCapacity + (row - 1)]; }
  float a(int32_t row, int32_t column) const { return matrix[(column - 1) * systemCapacity + (row - 1)]; }
  float& b(int32_t row, int32_t column) { return rightHandSides[(column - 1) * systemCapacity + (row - 1)]; }
  float b(int32_t row, int32_t column) const { return rightHandSides[(column - 1) * systemCapacity + (row - 1)]; }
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

// Fills the node's matrix and right-hand sides from the neighbours
// `pointIndex` (1-based point numbers, in neighbour-list order). Reads
// `variableCount` and `order` from system.sizes. In the undersampled case
// every zero value of a listed point removes its unknown: row and column
// zero, 1.0E10 on the diagonal, right-hand-side row zero.
void assembleSystem(CokrigingSystem& system, const DerivedModel& model, float nodeNorth,
                    float nodeWest, std::span<const int32_t> pointIndex,
                    CovarianceTerms terms = CovarianceTerms::Automatic);

}  // namespace cokmap
