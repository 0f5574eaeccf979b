#pragma once
// The rows of a shard: COKMAP_ROWS=FIRST-LAST (1-based, inclusive) makes a
// run estimate only the nodes of those rows, with everything it prints and
// writes before and after them unchanged, so that the outputs of shards
// laid end to end are those of the whole run.
//
// A value that is not such a range, or a range outside the deck's grid,
// stops the run with the run-time error report for ": READ(COKMAP_ROWS)"
// (6101 for text that is not a range, 6100 for rows out of place), before
// any output file is created; exit status 1.

#include <cstdint>
#include <string_view>

#include "grid/grid_estimation.h"

namespace cokmap {

inline constexpr const char* rowRangeVariable = "COKMAP_ROWS";

// "A-B" with 1 <= A <= B, decimal digits only. Throws RunError.
RowRange parseRowRange(std::string_view text);

// Throws RunError 6100 when `rows` does not lie within rows 1..rowCount.
void checkRowRange(RowRange rows, int32_t rowCount);

}  // namespace cokmap
