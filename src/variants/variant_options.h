#pragma once
// The variant options of the commands that estimate (cokmap-estimate,
// cokmap-cv): one spelling, one help line and one parser for each.
//
//   --drift TERMS          universal co-kriging / external drift
//                          (variants/drift_spec.h; repeatable); without
//                          it, the drift the deck records in its comments
//   --mean M1[,M2...]      simple co-kriging with these known means, one
//                          per variable
//   --block W[xH]          block co-kriging of W x H blocks about each
//                          target (H = W when not given)
//   --block-points N[xM]   the block's discretisation, N across and M down
//                          (default 4 x 4; M = N when not given)
//   --block-quadrature gauss|regular
//                          its points: Gauss-Legendre nodes and weights
//                          (default, gstat's rule) or the centres of equal
//                          sub-cells, equally weighted
//   --outside-covariate error|nodata
//                          a target outside a covariate raster or on its
//                          nodata: an error naming it (default) or a
//                          nodata result counted in the summary
//
// The parser checks what it can without the deck: numbers, their ranges,
// the options that do not go together. The count of means, the drift's
// terms and rasters are checked against the deck (variants/variant_setup.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "companion/cli.h"

namespace cokmap::variants {

inline constexpr companion::OptionDefinition driftOption{
    "drift", '\0', true, "TERMS",
    "drift terms: x,y[,x2,xy,y2] or NAME=RASTER, K: for one variable (repeatable; "
    "default: the deck's)"};
inline constexpr companion::OptionDefinition noDriftOption{
    "no-drift", '\0', false, {}, "ordinary co-kriging even when the deck records a drift"};
inline constexpr companion::OptionDefinition meanOption{
    "mean", '\0', true, "M1[,M2...]", "simple co-kriging with these known means, one per variable"};
inline constexpr companion::OptionDefinition blockOption{
    "block", '\0', true, "W[xH]", "block co-kriging: the mean of a W x H block about each target"};
inline constexpr companion::OptionDefinition blockPointsOption{
    "block-points", '\0', true, "N[xM]", "the block's discretisation (default 4x4)"};
inline constexpr companion::OptionDefinition blockQuadratureOption{
    "block-quadrature", '\0', true, "RULE",
    "the block's points: gauss (Gauss-Legendre, gstat's; default) or regular"};
inline constexpr companion::OptionDefinition outsideCovariateOption{
    "outside-covariate", '\0', true, "WHAT",
    "a target outside a covariate raster or on its nodata: error (default) or nodata"};

struct BlockRequest {
  double width = 0;
  double height = 0;
  int32_t across = 4;
  int32_t down = 4;
  bool regular = false;  // --block-quadrature regular
};

struct VariantRequest {
  // --drift as given, in order; empty: the deck's drift unless noDrift.
  std::vector<std::string> drift;
  bool noDrift = false;
  // --mean: one per variable; empty: none (ordinary or drift).
  std::vector<double> means;
  std::optional<BlockRequest> block;
  // --outside-covariate nodata.
  bool outsideAsNodata = false;

  // Whether nothing was asked: the deck's own drift, if it records one.
  bool none() const { return drift.empty() && !noDrift && means.empty() && !block; }
};

// The request of the options given. Throws companion::UsageError naming
// the option and its value: a mean that is no number, a block side that
// is not positive, a discretisation outside 1 to 64 per side,
// --block-points or --block-quadrature without --block, --mean with
// --drift.
VariantRequest parseVariantOptions(const companion::ParsedArguments& parsed);

// The options spelled back for a summary line ("--mean 5.2,1.7 --block
// 40x40"), without the drift (driftOptions spells that); empty for none.
std::string variantClause(const VariantRequest& request);

}  // namespace cokmap::variants
