#pragma once
// The table of a leave-one-out run: one CSV record per validated value.
//
//   point,x,y,variable,name,observed,estimate,variance,error,standardized_error,
//   neighbours,system_variance
//
// The point's number in the deck and the variable's (both from 1), the
// point's coordinates, the variable's name (the deck's, input/variable_names.h,
// or "variable K"), the observed value, the 32-bit estimate and
// co-kriging variance, the error (estimate - observed) and the standardized
// error (error / sqrt of the variance that describes it, see
// standardizedError), both worked out in double, the neighbour count and
// the 32-bit variance of the solved system (grid/system_variance.h). The 32-bit values are written
// in their shortest form that reads back to the same bits, the two errors to 9 significant digits;
// no number depends on the locale. A value that is not estimable has empty estimate, variances and
// errors; a variance that is not positive leaves the standardized error empty.

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crossval/leave_one_out.h"
#include "model/derived_model.h"

namespace cokmap::crossval {

inline constexpr std::string_view cvTableHeader =
    "point,x,y,variable,name,observed,estimate,variance,error,standardized_error,neighbours,"
    "system_variance";

// The fields of one record, in header order.
// `names`: the variables' names, entry K - 1, empty where there is none.
std::vector<std::string> cvTableFields(const DerivedModel& model, const ValidatedValue& value,
                                       const std::vector<std::string>& names);

// The header line and every record.
void writeCvTable(std::ostream& out, const DerivedModel& model,
                  std::span<const ValidatedValue> values, const std::vector<std::string>& names);

}  // namespace cokmap::crossval
