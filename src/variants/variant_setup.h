#pragma once
// From the variant options (variants/variant_options.h) and a deck to what
// the variant estimator needs (variants/variant_estimator.h): the variant,
// the covariates at the data points, the deck's CRS for the rasters.
//
// The drift: --drift when given, its rasters' paths relative to the
// current directory as every path of the command line; else, unless
// --no-drift or --mean, the drift the deck records in its comments
// (variants/deck_drift.h), its rasters' paths relative to the deck's
// directory, so a deck made with cokmap-deck --drift estimates with the
// drift whose residuals it models from wherever it is used. The covariates at the data points: the
// values the deck's records carry for them, else their rasters at the points.

#include <optional>
#include <string>
#include <vector>

#include "model/deck_tables.h"
#include "variants/variant.h"
#include "variants/variant_options.h"

namespace cokmap::variants {

struct VariantSetup {
  Variant variant;
  CovariateTable dataCovariates;
  std::string deckCrs;  // the deck's CRS, empty when it records none
  bool outsideAsNodata = false;
  bool driftFromDeck = false;  // the drift is the one the deck records
  // A raster whose CRS differs from the deck's, said once for the data
  // points (variants/covariate_raster.h).
  std::vector<std::string> warnings;
};

// Nothing when the request asks for no variant and the deck records no
// drift: ordinary co-kriging, the program's own path. Throws
// std::invalid_argument (std::runtime_error for a raster) naming what is
// wrong: a count of means that is not the deck's variable count, a --drift
// the deck's variables cannot take, a covariate given no raster that the
// deck's records do not carry, a raster GDAL cannot read, a data point
// outside a raster or on its nodata (naming the deck too when the
// drift is the deck's). With `rastersAtTargets` (targets
// beyond the data points: a grid, points, hold-out points) every
// covariate's raster must open, its CRS held against the deck's; without
// it (the leave-one-out) the values the deck's records carry are enough.
std::optional<VariantSetup> setUpVariant(const VariantRequest& request, const std::string& deckPath,
                                         const InputDeck& deck, bool rastersAtTargets = true);

// The variant in a summary's words: "; drift x,y (the deck's)",
// "; simple co-kriging, means 5.2,1.7",
// "; blocks 40 x 40, 4 x 4 Gauss-Legendre points".
std::string variantSummaryClause(const VariantSetup& setup);

}  // namespace cokmap::variants
