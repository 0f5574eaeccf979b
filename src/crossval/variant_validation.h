#pragma once
// Cross-validation with a co-kriging variant (variants/variant_estimator.h:
// drift, simple, block), so a user can choose between them on the numbers:
// each data point left out whole and estimated from the others at its own
// place, with its own covariate values as the target's; or the hold-out
// points estimated from the deck's samples, their covariates from the
// rasters (the cell that holds each). The same table and summary as the
// ordinary leave-one-out (leave_one_out.h).
//
// A point whose system its neighbours cannot resolve (too few of them, a
// covariate constant over them) is not estimable, a result and not an
// error, counted in `problems`. A hold-out point without a covariate value
// stops the validation with MissingHoldoutCovariate naming it, unless the
// setup says nodata: then it is not estimable, counted.
//
// The arithmetic is not the program's: no floating-point traps. Any
// number of threads gives the same values.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "crossval/leave_one_out.h"
#include "variants/variant_setup.h"

namespace cokmap::crossval {

// A hold-out point without a value of a covariate, as the validation
// first meets it.
class MissingHoldoutCovariate : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct VariantProblems {
  int64_t tooFewNeighbours = 0;
  int64_t singularSystems = 0;
  int64_t outsideCovariate = 0;  // hold-out points only
};

std::vector<ValidatedValue> variantLeaveOneOut(const NeighbourIndex& index,
                                               const variants::VariantSetup& setup,
                                               const LeaveOneOutSettings& settings,
                                               VariantProblems& problems);

// `points` as readHoldout gives them.
std::vector<ValidatedValue> variantHoldout(const NeighbourIndex& index, const InputDeck& points,
                                           const variants::VariantSetup& setup,
                                           const LeaveOneOutSettings& settings,
                                           VariantProblems& problems);

}  // namespace cokmap::crossval
