#pragma once
// The neighbourhood options of the commands that estimate (the
// cross-validation, the check's survey, the estimate): one spelling, one
// help line and one parser for each.
//
//   --per-variable N   each variable keeps its own N nearest sampled points
//   --max-distance D   no point farther than D (variable 1's anisotropic
//                      distance, by which the deck's rule ranks)
//   --min-points M     a variable with fewer kept points is not estimable

#include "companion/cli.h"
#include "grid/neighbourhood_policy.h"

namespace cokmap::check {

inline constexpr companion::OptionDefinition perVariableOption{
    "per-variable", '\0', true, "N",
    "each variable keeps its own N nearest sampled points (default: the deck's 10 of any)"};
inline constexpr companion::OptionDefinition maxDistanceOption{
    "max-distance", '\0', true, "D", "no neighbour farther than D (the deck's ranking distance)"};
inline constexpr companion::OptionDefinition minPointsOption{
    "min-points", '\0', true, "M", "a variable with fewer than M kept points is not estimated"};

// The policy of the options given (the deck's rule without them). Throws
// companion::UsageError naming the option and its value when a value is
// not a number or out of range.
NeighbourhoodPolicy parsePolicyOptions(const companion::ParsedArguments& parsed);

}  // namespace cokmap::check
