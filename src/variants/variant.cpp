/*
 * Checks a requested variant before any target is estimated, giving the first problem found as
 * text, or nullopt. variantProblem holds it against the deck's counts and the covariate table, and
 * VariantEstimator's constructor throws its text. neighbourhoodProblem is a separate check that
 * the constructor does not make; it compares the drift with the number of points a policy can
 * keep.
 */
#include "variants/variant.h"

#include <cmath>

namespace cokmap::variants {

namespace {

std::string count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::optional<std::string> variantProblem(const Variant& variant, int32_t variableCount,
                                          int32_t pointCount, const CovariateTable& covariates) {
  const auto nv = std::size_t(variableCount);
  // No lists at all means no drift; otherwise each variable needs its own list, even an empty one.
  if (!variant.drift.terms.empty() && variant.drift.terms.size() != nv)
    return "the drift gives terms for " +
           count(variant.drift.terms.size(), "variable", "variables") + ", the deck has " +
           std::to_string(nv);
  if (variant.simple()) {
    if (variant.means.size() != nv)
      return "simple co-kriging needs " + count(nv, "mean", "means") + ", one per variable, not " +
             std::to_string(variant.means.size());
    for (std::size_t k = 0; k < nv; ++k)
      if (!std::isfinite(variant.means[k]))
        return "the mean of variable " + std::to_string(k + 1) + " is not a finite number";
    // Tests for terms, not lists, so known means may come with a drift whose lists are all empty.
    if (!variant.drift.empty())
      return "simple co-kriging (known means) cannot have a drift as well: a drift is an unknown "
             "mean";
  }
  if (variant.block) {
    const BlockSupport& b = *variant.block;
    // Finiteness is tested as well as sign because an infinite size would pass the comparison with
    // 0.
    if (!(std::isfinite(b.width) && b.width > 0 && std::isfinite(b.height) && b.height > 0))
      return "a block needs a positive width and height, not " + std::to_string(b.width) + " x " +
             std::to_string(b.height);
    if (b.across < 1 || b.down < 1 || b.across > BlockSupport::largestDiscretisation ||
        b.down > BlockSupport::largestDiscretisation)
      return "a block's discretisation must be 1 to " +
             std::to_string(BlockSupport::largestDiscretisation) + " points each way, not " +
             std::to_string(b.across) + " x " + std::to_string(b.down);
  }
  // Distinct names count once: elev in the drift of two variables needs one column, and a drift
  // without covariates needs a table with none.
  const std::size_t expected = variant.drift.covariates().size();
  if (covariates.values.size() != expected)
    return "the covariate table has " + count(covariates.values.size(), "covariate", "covariates") +
           ", the drift names " + std::to_string(expected);
  // The estimator reads entry point - 1 of each column, so the lengths must match. A NaN entry is
  // accepted here and reported at the targets it affects.
  for (std::size_t c = 0; c < expected; ++c)
    if (covariates.values[c].size() != std::size_t(pointCount))
      return "the covariate table has " + std::to_string(covariates.values[c].size()) +
             " values of covariate '" + variant.drift.covariates()[c].name + "', the deck has " +
             count(std::size_t(pointCount), "point", "points");
  return std::nullopt;
}

std::optional<std::string> neighbourhoodProblem(const Variant& variant,
                                                const NeighbourhoodPolicy& policy) {
  constexpr int32_t deckListLength = 10;
  const bool perVariable = policy.rule == NeighbourRule::PerVariable;
  const int32_t most = perVariable ? policy.perVariable : deckListLength;
  for (std::size_t k = 0; k < variant.drift.terms.size(); ++k) {
    // With x,y,x2,xy,y2 a variable has 5 + 1 = 6 functions: 5 points per variable are refused, 6
    // pass. Passing is no promise, as a target may find fewer points.
    const auto functions = static_cast<int32_t>(variant.drift.terms[k].size()) + 1;
    if (functions > most)
      return "the drift gives variable " + std::to_string(k + 1) + " " + std::to_string(functions) +
             " drift functions (the constant and its terms), but the neighbourhood keeps at most " +
             count(std::size_t(most), "point", "points") + " of it (" +
             (perVariable ? "points per variable" : "the deck's 10 nearest of any variable") +
             "), so no target could be estimated";
  }
  return std::nullopt;
}

}  // namespace cokmap::variants
