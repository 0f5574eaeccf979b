#pragma once
// The summary of a leave-one-out run, one column per variable, as a table
// on standard output or as JSON.
//
// Of a variable's validated values, the estimable ones give the error
// statistics (error = estimate - observed), and those among them with a
// positive variance the standardized ones (error / sqrt(variance)). When
// the variances describe the errors, the mean squared standardized error
// is about 1: well above 1 the model claims more precision than the
// estimates have, well below 1 less. All sums run in double, in point
// order, so the summary does not depend on the thread count.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "crossval/leave_one_out.h"

namespace cokmap::crossval {

struct VariableSummary {
  int32_t variable = 0;
  int64_t validated = 0;     // values left out and validated (rows of the table)
  int64_t notEstimable = 0;  // of which without an estimate
  int64_t standardized = 0;  // estimable with a positive variance
  // NaN when nothing was estimable (or, for the standardized statistics,
  // no variance was positive).
  double meanError = 0;
  double meanAbsoluteError = 0;
  double rootMeanSquaredError = 0;
  double meanStandardizedError = 0;
  double meanSquaredStandardizedError = 0;
  // Pearson's correlation of observed and estimated values; NaN with fewer
  // than two estimates or when either side does not vary.
  double correlation = 0;
  int64_t nonPositiveVariances = 0;  // estimable values whose variance is not positive
};

// One summary per variable 1..nv.
std::vector<VariableSummary> summarize(std::span<const ValidatedValue> values, int32_t nv);

// What the summary says about the run in its heading.
struct SummaryHeading {
  std::string deck;
  int32_t pointCount = 0;
  int32_t variableCount = 0;
  Removal removal = Removal::WholePoint;
  std::vector<std::string> names;  // entry K - 1, empty where the deck names none
  // The neighbourhood options (policyOptions), empty for the deck's rule.
  std::string neighbourhood = {};
  std::string holdout = {};  // the hold-out points' source; empty: leave-one-out
  // The co-kriging variant in words ("drift x,y (the deck's)"); empty for
  // the program's ordinary co-kriging.
  std::string variant = {};
};

// The table: a heading line, a blank line, then one line per statistic
// with a column per variable; numbers to 6 significant digits, "-" for an
// undefined one.
void writeSummaryText(std::ostream& out, const SummaryHeading& heading,
                      std::span<const VariableSummary> summaries);
// {"deck", "points", "variable_count", "removal": "point" | "value",
//  "neighbourhood" (only with options: "--per-variable 10"),
//  "variant" (only for a variant: "drift x,y (the deck's)"),
//  "variables": [{"variable", "name", "validated", "not_estimable", ...}, ...]};
// a variable's name is "variable K" where the deck names none, as in the
// table's heading.
// undefined statistics are null, reals in their shortest round-trip form.
void writeSummaryJson(std::ostream& out, const SummaryHeading& heading,
                      std::span<const VariableSummary> summaries);

}  // namespace cokmap::crossval
