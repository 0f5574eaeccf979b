#pragma once
// How the points that estimate a target are chosen.
//
// The deck's rule (the default) keeps the 10 nearest eligible points of any
// variable (grid/neighbourhood.h): in a deck where one variable is sampled
// at far fewer points than another, the dense variable's points crowd the
// sparse one out of most neighbourhoods. Per variable, each variable K
// keeps its own N nearest eligible points among those where K is sampled,
// by the same ranking distance and the same eligibility (equal distances
// settled by the deck's point order, the earlier point first), so that a
// sparse variable is always represented.
//
// Two limits apply to either rule: a largest ranking distance (variable 1's
// anisotropic distance, the one the deck's rule ranks by; a point at
// exactly that distance stays), and a smallest count per variable: a
// variable with fewer kept points sampled for it is not estimable at the
// target. The deck's rule with neither limit is the program's own, to the
// bit: the same neighbours, the same system, the same results.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace cokmap {

enum class NeighbourRule {
  Deck,         // the 10 nearest eligible points of any variable
  PerVariable,  // for each variable, its N nearest eligible sampled points
};

struct NeighbourhoodPolicy {
  // The most points one variable may keep (the systems are sized for it).
  static constexpr int32_t largestPerVariable = 256;

  NeighbourRule rule = NeighbourRule::Deck;
  // N, for PerVariable: 1..largestPerVariable.
  int32_t perVariable = 0;
  // Points farther than this (by the ranking distance) are not eligible;
  // infinity keeps every point the influence ellipses allow.
  float maxDistance = std::numeric_limits<float>::infinity();
  // A variable with fewer kept points sampled for it is not estimable. 0
  // is the rules' own least: the deck's rule skips a target with fewer than
  // 3 neighbours and a variable none of whose neighbours is sampled for
  // it; per variable, a variable needs at least one point.
  int32_t minPoints = 0;

  static NeighbourhoodPolicy deck() { return {}; }
  static NeighbourhoodPolicy perVariablePoints(int32_t n) {
    NeighbourhoodPolicy policy;
    policy.rule = NeighbourRule::PerVariable;
    policy.perVariable = n;
    return policy;
  }

  // The program's rule without limits: every estimate is the program's.
  bool isProgramRule() const {
    return rule == NeighbourRule::Deck && maxDistance == std::numeric_limits<float>::infinity() &&
           minPoints == 0;
  }
  bool operator==(const NeighbourhoodPolicy&) const = default;
};

// What is wrong with a policy's numbers ("the points per variable must be
// 1 to 256, not 0"), or nothing.
std::optional<std::string> policyProblem(const NeighbourhoodPolicy& policy);

// The policy as the companions' options spell it: "--per-variable 10
// --max-distance 500 --min-points 2"; empty for the deck's rule alone.
std::string policyOptions(const NeighbourhoodPolicy& policy);

}  // namespace cokmap
