#pragma once
// The mapping command: a completed run's results as a georeferenced raster
// (GeoTIFF or any GDAL raster format) and one map picture per band.
//
//   cokmap-map [options] DECK [RESULTS_DIR]
//
// runMap does the job for a parsed options struct (tests call it without
// a process); mapMain is the whole command in the companions' frame
// (companion/command_frame.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "companion/command_frame.h"
#include "mapping/raster_output.h"

namespace cokmap::mapping {

struct MapOptions {
  companion::CommandRequest request = companion::CommandRequest::Run;
  std::string deck;                                      // the run's input deck
  std::filesystem::path resultsDirectory = ".";          // where CONTOR.DAT and VARI.DAT are
  std::optional<std::filesystem::path> outputDirectory;  // default: resultsDirectory
  std::string format = "GTiff";                          // a GDAL raster driver
  std::optional<std::string> crs;                        // anything GDAL/PROJ accepts
  std::optional<std::filesystem::path> report;           // read the saved console report instead
  std::vector<std::string> creationOptions;              // --co NAME=VALUE, to the driver
  std::vector<std::string> names;      // --names: the variables' names, over the deck's
  std::optional<double> maskDistance;  // --mask-distance: nodata farther from every data point
  bool pictures = true;
  bool check = true;   // run the check's analysis of the deck first (--no-check: false)
  bool force = false;  // overwrite existing outputs
  bool quiet = false;  // no progress line
  // Not an option: the bytes of a block of rows of every band, and of
  // GDAL's cache (raster_output.h); tests make it small so that a small
  // grid crosses many blocks.
  int64_t blockBudget = defaultBlockBudget;
  // Not an option: the threads of the neighbour search (COKMAP_THREADS).
  int32_t threads = 1;
};

// Throws companion::UsageError.
MapOptions parseMap(std::span<const std::string> arguments);
std::string mapHelp();

struct MapSummary {
  std::vector<std::filesystem::path> files;  // every file written, in order
  int64_t nodes = 0;
  int64_t recordedNodes = 0;
  int64_t skippedNodes = 0;
  int64_t asteriskFields = 0;
  // Per variable (entry K - 1): the nodes where K has no sample among the
  // neighbours, nodata in K's bands and the total variance.
  std::vector<int64_t> unsampledNodes;
  int64_t maskedNodes = 0;  // estimated nodes masked by --mask-distance
  std::optional<double> maskDistance;
  size_t bandCount = 0;
  std::string line;  // the one-line summary the command prints
};

// Does the job. Throws: InputError (a deck the program cannot read, results
// that do not fit the deck), RasterSetupError (a bad --format or --crs),
// companion::OutputFileError (an existing output without --force, an
// output directory that cannot be written), check::DeckRejected (with
// `check`, the check finds errors in the deck): nothing is written then.
// RasterWriteError or std::runtime_error: the writing failed, and nothing
// is left behind either. Notes for the user go to `notes`.
MapSummary runMap(const MapOptions& options, std::ostream& notes);

// The command: 0 done, 1 the writing failed, 2 a usage or input error.
// The neighbour search runs on `threads` threads.
int mapMain(std::span<const std::string> arguments, int32_t threads, std::ostream& out,
            std::ostream& err);

}  // namespace cokmap::mapping
