/*
 * Builds the neighbourhood policy from a parsed command line: it starts from the default policy
 * and changes the fields of the options that were given, refusing a bad value with a usage error.
 */
#include "check/policy_options.h"

#include <cmath>
#include <string>

namespace cokmap::check {

NeighbourhoodPolicy parsePolicyOptions(const companion::ParsedArguments& parsed) {
  NeighbourhoodPolicy policy;
  auto refuse = [](std::string_view option, const std::string& value, const std::string& range) {
    return companion::UsageError("invalid value '" + value + "' for --" + std::string(option) +
                                 " (" + range + ")");
  };
  // A count of points, from 1 to the most a variable may keep.
  auto count = [&](std::string_view option, const std::string& text) {
    const int value = companion::parseIntegerOption(option, text);
    if (value < 1 || value > NeighbourhoodPolicy::largestPerVariable)
      throw refuse(option, text, "1 to " + std::to_string(NeighbourhoodPolicy::largestPerVariable));
    return value;
  };
  if (const auto n = parsed.last(perVariableOption.longName)) {
    // Giving a count is what selects this rule; the other two options leave the rule alone.
    policy.rule = NeighbourRule::PerVariable;
    policy.perVariable = count(perVariableOption.longName, *n);
  }
  if (const auto d = parsed.last(maxDistanceOption.longName)) {
    const double value = companion::parseRealOption(maxDistanceOption.longName, *d);
    // The range is checked after narrowing too, as the policy keeps a float: 1e-60 is positive as
    // a double but stored as 0, and 1e60 is stored as infinity. The negated test also refuses NaN.
    const auto stored = static_cast<float>(value);
    if (!(value > 0) || !std::isfinite(stored) || !(stored > 0.0f))
      throw refuse(maxDistanceOption.longName, *d, "a positive distance");
    policy.maxDistance = stored;
  }
  if (const auto m = parsed.last(minPointsOption.longName))
    policy.minPoints = count(minPointsOption.longName, *m);
  return policy;
}

}  // namespace cokmap::check
