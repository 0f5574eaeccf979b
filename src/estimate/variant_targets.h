#pragma once
// The co-kriging variants (variants/variant_estimator.h: drift, simple,
// block) over the targets of cokmap-estimate: the nodes of the grid row by
// row, or a list of points, by the one walk of targets (grid/target_walk.h)
// on any number of threads with the same bytes at one and many, as
// target_estimates.h walks the program's ordinary co-kriging.
//
// The bands are the ordinary walk's (node_bands.h), with every variable's
// variance: the variant's own. A target whose system the neighbourhood
// cannot resolve (fewer than 3 neighbours, a singular system: a covariate
// constant over the neighbours, fewer neighbours than drift terms) is
// nodata in every band and counted by its reason; never a number.
//
// Covariates at the targets come from their rasters, the cell that holds
// the target (variants/covariate_raster.h): the grid's along each row, a
// reader per thread, read by blocks. A target without a value there
// (outside the raster, on its nodata) stops the walk with a
// MissingTargetCovariate naming it, or with `outsideAsNodata` is nodata,
// counted.
//
// The arithmetic is this library's, not the program's: no floating-point
// traps, so no TargetFault.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimate/target_estimates.h"
#include "variants/variant.h"

namespace cokmap::estimate {

struct VariantWalk {
  variants::Variant variant;
  variants::CovariateTable dataCovariates;  // variants/covariate_raster.h: dataCovariates
  std::string deckCrs;                      // the rasters' CRS is checked against it
  bool outsideAsNodata = false;
};

// A target without a value of a covariate, as the walk first meets it.
class MissingTargetCovariate : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct VariantCounts {
  int64_t estimatedNodes = 0;
  int64_t tooFewNeighbours = 0;  // nodata in every band
  int64_t singularSystems = 0;   // nodata in every band
  int64_t outsideCovariate = 0;  // with outsideAsNodata: nodata in every band
  // Per variable (entry K - 1): estimated targets where K is not estimable.
  std::vector<int64_t> unsampledNodes;
};

// Every node of `grid` to `sink`, the bands of mapping::resultBandDescriptions
// for a deck that writes its result files (estimates, variances, total).
VariantCounts estimateVariantGridRows(const NeighbourIndex& index, const mapping::DeckGrid& grid,
                                      GridRowSink& sink, const VariantWalk& variant,
                                      const WalkSettings& settings = {});

// The estimates at points (x[t], y[t]) as estimatePoints gives them:
// values[t * (2 NV + 1)], NaN where there is no value. `counts` gets the
// counts of the points.
std::vector<float> estimateVariantPoints(const NeighbourIndex& index, std::span<const double> x,
                                         std::span<const double> y, const VariantWalk& variant,
                                         const WalkSettings& settings, VariantCounts& counts);

// "; 12 nodes with a singular system (nodata), 3 outside covariate elev's
// raster (nodata)": the clauses of the counts that are not zero, `what`
// the targets' word ("node", "point").
std::string variantCountClauses(const VariantCounts& counts, const std::string& one,
                                const std::string& many);

}  // namespace cokmap::estimate
