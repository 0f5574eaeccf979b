#pragma once
// Which co-kriging a variant estimator does: with drift (universal
// co-kriging, external drift), simple (known means) or ordinary, of points
// or of blocks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid/neighbourhood_policy.h"
#include "variants/covariate_table.h"
#include "variants/drift_spec.h"

namespace cokmap::variants {

// How a block is discretised (variants/block_discretisation.h).
enum class BlockQuadrature {
  GaussLegendre,  // gstat's rule for a rectangular block (4 x 4 there)
  Regular,        // the centres of equal sub-cells, equally weighted
};

// The block whose mean is estimated around each target.
struct BlockSupport {
  double width = 0, height = 0;  // its x and y extents, centred on the target
  // The most points of the discretisation each way.
  static constexpr int32_t largestDiscretisation = 64;
  // Its discretisation: across x down points (gstat's is 4 x 4), each 1 to
  // largestDiscretisation.
  int32_t across = 4, down = 4;
  BlockQuadrature quadrature = BlockQuadrature::GaussLegendre;
  bool operator==(const BlockSupport&) const = default;
};

struct Variant {
  DriftSpec drift;                    // per-variable drift terms; empty: none
  std::vector<double> means;          // simple co-kriging: one known mean per variable
  std::optional<BlockSupport> block;  // block co-kriging; nullopt: point
  bool operator==(const Variant&) const = default;

  bool simple() const { return !means.empty(); }
};

// The covariates' values at the data points: variants/covariate_table.h.

// What is wrong with a variant for a deck of `variableCount` variables and
// `pointCount` points with `covariates` ("simple co-kriging needs 2 means,
// one per variable, not 3"), or nothing: a mean count that is not the
// deck's, drift together with means, a block of non-positive or non-finite
// size or discretisation, a covariate table of the wrong shape.
std::optional<std::string> variantProblem(const Variant& variant, int32_t variableCount,
                                          int32_t pointCount, const CovariateTable& covariates);

// What makes a variant's drift unresolvable at every target under
// `policy`, or nothing: a variable with more drift functions (the constant
// and its terms) than the neighbourhood can ever keep of its points (per
// variable, N of them; under the deck's rule, its 10 of any variable).
// Such a run would estimate nothing, so it is refused before any work.
std::optional<std::string> neighbourhoodProblem(const Variant& variant,
                                                const NeighbourhoodPolicy& policy);

}  // namespace cokmap::variants
