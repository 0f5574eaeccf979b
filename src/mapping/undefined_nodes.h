#pragma once
// Values a run prints that are not estimates, and why a band has no value.
//
// The program keeps the 10 nearest eligible points of a node whatever they
// hold. In an undersampled deck all of them can miss variable K: the
// system then has no weight for K's unbiasedness condition, it is singular,
// and the numbers printed for K (its estimate and variance, and so the
// total variance) are whatever the elimination left. Those cells are
// nodata, counted apart. Fields printed as asterisks are nodata too, for
// another reason: each kind is drawn with its own legend entry.

#include <cstdint>
#include <string>
#include <vector>

#include "mapping/deck_grid.h"
#include "mapping/result_files.h"

namespace cokmap::mapping {

// The variable (1..NV) of band `band`, 0 for the total variance. The bands
// are the estimates, the variances when present, then the total.
int32_t variableOfBand(const ResultBands& bands, int32_t variableCount, size_t band);

// Makes the cells of the deck's unsampledNodes nodata in the bands of each
// variable they lack and in the total variance. Returns, per variable
// (entry K - 1), the number of such nodes.
std::vector<int64_t> blankUnsampledNodes(const DeckGrid& deck, ResultBands& bands);

// The nodata kind of each node of band `band` (draw::GridImage's
// nodataKinds): 0 skipped by the run, 1 a variable without a sample among
// the neighbours, 2 a field of asterisks.
inline constexpr uint8_t nodataSkipped = 0;
inline constexpr uint8_t nodataUnsampled = 1;
inline constexpr uint8_t nodataTooWide = 2;
std::vector<uint8_t> nodataKinds(const DeckGrid& deck, const ResultBands& bands, size_t band);

// "12 nodes where variable 2 has no sample among the neighbours (nodata)",
// one clause per variable with such nodes, joined by "; "; empty for none.
std::string unsampledClauses(const std::vector<int64_t>& counts);

}  // namespace cokmap::mapping
