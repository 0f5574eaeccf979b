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
  if (const auto n = parsed.last(perVariableOption.longName)) {
    const int value = companion::parseIntegerOption(perVariableOption.longName, *n);
    if (value < 1 || value > NeighbourhoodPolicy::largestPerVariable)
      throw refuse(perVariableOption.longName, *n,
                   "1 to " + std::to_string(NeighbourhoodPolicy::largestPerVariable));
    policy.rule = NeighbourRule::PerVariable;
    policy.perVariable = value;
  }
  if (const auto d = parsed.last(maxDistanceOption.longName)) {
    const double value = companion::parseRealOption(maxDistanceOption.longName, *d);
    const auto stored = static_cast<float>(value);
    if (!(value > 0) || !std::isfinite(stored) || !(stored > 0.0f))
      throw refuse(maxDistanceOption.longName, *d, "a positive distance");
    policy.maxDistance = stored;
  }
  if (const auto m = parsed.last(minPointsOption.longName)) {
    const int value = companion::parseIntegerOption(minPointsOption.longName, *m);
    if (value < 1 || value > NeighbourhoodPolicy::largestPerVariable)
      throw refuse(minPointsOption.longName, *m,
                   "1 to " + std::to_string(NeighbourhoodPolicy::largestPerVariable));
    policy.minPoints = value;
  }
  return policy;
}

}  // namespace cokmap::check
