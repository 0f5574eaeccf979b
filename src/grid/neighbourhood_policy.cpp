/*
 * Checks a policy's numbers and spells them as option text, both through one float formatter, so a
 * distance reads the same in a message as in an option.
 */
#include "grid/neighbourhood_policy.h"

#include <charconv>
#include <cmath>

namespace cokmap {

namespace {

// The shortest text that reads back to `value`, whatever the locale.
std::string shortest(float value) {
  // The longest shortest-form float, such as -1.17549435e-38, takes 15 characters, so the
  // conversion cannot run out of room.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  // to_chars writes no terminating null, so the end pointer sets the length.
  return std::string(text, end);
}

}  // namespace

std::optional<std::string> policyProblem(const NeighbourhoodPolicy& policy) {
  // The deck's rule skips this test, so its default count of 0 passes.
  if (policy.rule == NeighbourRule::PerVariable &&
      (policy.perVariable < 1 || policy.perVariable > NeighbourhoodPolicy::largestPerVariable))
    return "the points per variable must be 1 to " +
           std::to_string(NeighbourhoodPolicy::largestPerVariable) + ", not " +
           std::to_string(policy.perVariable);
  // Infinity, meaning no limit, passes; zero, negatives and NaN do not.
  if (std::isnan(policy.maxDistance) || !(policy.maxDistance > 0.0f))
    return "the largest distance must be a positive number, not " + shortest(policy.maxDistance);
  if (policy.minPoints < 0)
    return "the smallest count must be 0 or more, not " + std::to_string(policy.minPoints);
  return std::nullopt;
}

std::string policyOptions(const NeighbourhoodPolicy& policy) {
  std::string options;
  auto add = [&options](const std::string& option) {
    if (!options.empty()) options += ' ';
    options += option;
  };
  if (policy.rule == NeighbourRule::PerVariable)
    add("--per-variable " + std::to_string(policy.perVariable));
  // An infinite limit is left out, while 500.0f gives "--max-distance 500".
  if (std::isfinite(policy.maxDistance)) add("--max-distance " + shortest(policy.maxDistance));
  if (policy.minPoints > 0) add("--min-points " + std::to_string(policy.minPoints));
  return options;
}

}  // namespace cokmap
