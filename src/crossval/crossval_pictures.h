#pragma once
// The picture of one variable of a leave-one-out run: on the left the
// estimates against the observed values with the 1:1 line, on the right
// the errors (estimate - observed) at the points' locations on a diverging
// ramp centred on zero. Points that were not estimable are open circles on
// the map.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "crossval/leave_one_out.h"
#include "model/derived_model.h"

namespace cokmap::crossval {

// Writes variable k's picture to `out` as PNG, its titles naming it
// `label` ("log(zinc)", "Variable 1"). Throws std::runtime_error
// when the drawing fails.
void writeVariablePicture(std::ostream& out, const DerivedModel& model,
                          std::span<const ValidatedValue> values, int32_t k,
                          const std::string& label, std::string_view deckName);

}  // namespace cokmap::crossval
