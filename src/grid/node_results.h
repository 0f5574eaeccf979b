#pragma once
// A node's estimates, variances and weight sums, and its records.
//
// The console row is printed for every estimated node; with the result-file
// switch on, the node also appends its weight-sum block to WEIGHT.DAT, its
// record to CONTOR.DAT, the count block to WEIGHT.DAT and one variance
// record per variable to VARI.DAT, in that order. Every sum is accumulated
// in single precision, one rounding per addition, in a fixed loop order:
// the last printed decimal depends on it.

#include <array>
#include <cstdint>

#include "grid/neighbourhood.h"
#include "model/cokriging_system.h"
#include "model/deck_tables.h"
#include "solver/solver.h"
#include "textio/channel.h"

namespace cokmap {

// A 5 by 5 block stored by columns, 1-based (row, column).
struct Block5 {
  std::array<float, maxVariables * maxVariables> values{};
  float& at(int32_t row, int32_t column) { return values[(column - 1) * maxVariables + (row - 1)]; }
  float at(int32_t row, int32_t column) const {
    return values[(column - 1) * maxVariables + (row - 1)];
  }
};

void clearBlock(Block5& block, int32_t rows, int32_t columns);
// Sum of entries (k, k), k = 1..nv, in that order, in single precision.
float diagonalSum(const Block5& block, int32_t nv);

struct NodeResult {
  int32_t row = 0;
  int32_t column = 0;
  float north = 0;
  float west = 0;
  std::array<float, maxVariables> estimates{};
  float totalVariance = 0;
  Block5 weightSums;  // (K2, K): weight the estimate of K gives to data of K2
  // Kept for the variance of each variable: only its diagonal is formed
  // (the rest is zero, unless a sum of it might overflow).
  Block5 covarianceTerm;
  Block5 multiplierBlock;  // the Lagrange multipliers, (K2, K)
};

void computeNodeResults(const InputDeck& deck, const CokrigingSystem& system,
                        const WeightMatrix& weights, const NeighbourList& neighbours,
                        NodeResult& result);

// The co-kriging variance of variable k (1..NV) at the node: its SILL less
// its covariance term and its multiplier, in one expression rounded once.
// The total variance is their sum only up to rounding, so each variable's
// own variance comes from here.
float variableVariance(const InputDeck& deck, const NodeResult& result, int32_t k);

// The destinations of a node's records.
struct ResultChannels {
  Channel& console;
  Channel& weight;  // WEIGHT.DAT
  Channel& vari;    // VARI.DAT
  Channel& contor;  // CONTOR.DAT
};

class RecordBuffer;

// Writes the console row and, when the deck asks for them, the file
// records, each in place in `records` from a template of its text made
// once. Each variable's variance is formed just before its VARI.DAT
// record, so a fault there leaves the node's earlier records written.
void writeNodeResults(const InputDeck& deck, const NodeResult& result, RecordBuffer& records);

}  // namespace cokmap
