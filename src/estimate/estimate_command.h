#pragma once
// The estimation command: a deck's grid estimated straight into a
// georeferenced raster (GeoTIFF or any GDAL raster format) with the map
// pictures, or the deck's estimates at the points of a table.
//
//   cokmap-estimate [options] DECK
//   cokmap-estimate --at POINTS [--x X --y Y] [options] DECK
//
// The raster is the one cokmap-map makes of a run of the deck (its bands,
// names, nodata and georeferencing), with the program's own
// single-precision values instead of the printed ones; no result file is
// written. runEstimate does the job for a parsed options struct (tests call
// it without a process); estimateMain is the whole command in the
// companions' frame (companion/command_frame.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "companion/command_frame.h"
#include "grid/neighbourhood_policy.h"
#include "mapping/raster_output.h"
#include "variants/variant_options.h"

namespace cokmap::estimate {

struct EstimateOptions {
  companion::CommandRequest request = companion::CommandRequest::Run;
  std::string deck;
  // The raster (default cokmap.EXT, the driver's extension) or, with --at,
  // the table (.csv or .gpkg; default estimates.csv).
  std::optional<std::filesystem::path> output;
  std::string format = "GTiff";              // a GDAL raster driver
  std::optional<std::string> crs;            // anything GDAL/PROJ accepts
  std::vector<std::string> creationOptions;  // --co NAME=VALUE, to the driver
  // The neighbourhood: the deck's rule unless --per-variable, --max-distance
  // or --min-points say otherwise (check/policy_options.h).
  NeighbourhoodPolicy policy;
  // The co-kriging variant (--drift, --mean, --block; variants/variant_options.h):
  // none asked and no drift in the deck is the program's ordinary co-kriging.
  variants::VariantRequest variant;
  std::optional<std::string> at;      // --at: the table of points
  std::optional<std::string> xField;  // --x, --y: the points' coordinate fields
  std::optional<std::string> yField;
  bool pictures = true;
  bool check = true;   // run the check's analysis of the deck first (--no-check: false)
  bool force = false;  // overwrite existing outputs
  bool quiet = false;  // no progress line
  // Not an option: the bytes of a block of rows of every band, and of
  // GDAL's cache (mapping/raster_output.h); tests make it small so that a
  // small grid crosses many blocks.
  int64_t blockBudget = mapping::defaultBlockBudget;
  // Not an option: the threads of the estimation (COKMAP_THREADS).
  int32_t threads = 1;
};

// Throws companion::UsageError.
EstimateOptions parseEstimate(std::span<const std::string> arguments);
std::string estimateHelp();

struct EstimateSummary {
  std::vector<std::filesystem::path> files;  // every file written, in order
  int64_t targets = 0;                       // nodes or points
  int64_t estimated = 0;                     // with a value in some band
  std::string line;                          // the one-line summary the command prints
};

// Does the job. Throws companion::CommandError: a deck the program cannot
// read, a table of points that cannot be read, an existing output without
// --force, a variant the deck cannot take (a count of means that is not
// its variable count, a raster without the data points), a target without
// a covariate value unless --outside-covariate nodata (exit 2); the check's errors in the deck, a
// target whose estimate faults, a failed write (exit 1). Nothing is written then.
EstimateSummary runEstimate(const EstimateOptions& options, std::ostream& notes);

// The command: 0 done, 1 the check's errors, a fault or a failed write, 2
// a usage or input error. The estimation runs on `threads` threads.
int estimateMain(std::span<const std::string> arguments, int32_t threads, std::ostream& out,
                 std::ostream& err);

}  // namespace cokmap::estimate
