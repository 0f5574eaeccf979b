#pragma once
// The drift a deck was made for, recorded in comments that the program
// skips, so that the deck, its covariate rasters and the neighbourhood go
// together: cokmap-deck --drift writes them, every companion reads them.
//
// The form (docs/deck.md), both after a record's values:
//
// - on the control record, the drift's --drift options (driftOptions()),
//   each as `--drift ` and its text, the last to the end of the line:
//
//     0 1 1 1   control: ...; variograms of the residuals of --drift dist=dist.tif
//
//   A raster's path there is relative to the deck's own directory (as a
//   virtual raster's sources relative to it), so that the deck and its
//   rasters move together and are read from any directory.
//
// - on each data record, after its other words and `; `, the value at the
//   point of every covariate the samples gave (not those sampled from a
//   raster, which its readers take again), as NAME=VALUE words:
//
//     6.929517 181072 333611   row 1; dist=0.00135803
//
// A deck without them is one of ordinary co-kriging.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "variants/covariate_raster.h"
#include "variants/covariate_table.h"
#include "variants/drift_spec.h"

namespace cokmap::variants {

inline constexpr std::string_view deckDriftMark = "--drift ";

// The control record's words for `spec` in the deck to be written at
// `deckPath`: "variograms of the residuals of --drift x,y" ("... of
// --drift 1:elev=dem.tif --drift 2:x,y"), each raster's path as
// rasterPathForDeck records it; empty for none. Throws
// std::invalid_argument for a raster path holding " --drift ", which would
// not read back.
std::string driftComment(const DriftSpec& spec, const std::string& deckPath = "");

// A data record's words for its covariates: "dist=0.00135803 elev=12.5",
// each value in the shortest text that reads back to the same double; a NaN
// is left out.
std::string covariateComment(std::span<const std::string> names, std::span<const double> values);

// The raster path `raster`, given on a command line (relative to the
// current directory), as the deck to be written at `deckPath` records it:
// an absolute path as given; a relative one relative to the deck's
// directory ("../dem.tif" for a deck written into out/), or absolute where
// the two share no directory below the root (a path from one to the other
// would climb to the root, or there is none: another drive). Directories
// linked on the way are followed, so the path holds from the deck's real
// directory.
std::string rasterPathForDeck(const std::string& raster, const std::string& deckPath);

// The raster path `recorded` that the deck at `deckPath` records, as the
// path to open: an absolute path as recorded, a relative one taken from
// the deck's directory ("out/../dem.tif" for the deck out/deck.dat, or
// "dem.tif" where those name the same directory).
std::string rasterPathFromDeck(const std::string& recorded, const std::string& deckPath);

struct DeckDrift {
  DriftSpec spec;  // empty terms for every variable: none recorded
  // For each covariate of spec.covariates(), the value its comment gives
  // at each data point (values[c][p - 1]), NaN where none is given; a
  // covariate none of whose values is recorded has all NaN.
  CovariateTable covariates;
  int32_t variableCount = 0;
  int32_t pointCount = 0;
};

// The drift the deck text `text` records, read with the program's reader
// (input/deck_layout.h), `name` the deck's path, naming it in messages; the
// variable count and the data points are the deck's, and the rasters'
// paths those to open (rasterPathFromDeck). Throws std::invalid_argument naming
// the deck and the option for a recorded drift that parseDrift refuses, and
// naming the line for a covariate value that is no number; RunError as the
// program would for a deck it cannot read as far as its control record.
DeckDrift driftOfDeckText(const std::string& text, const std::string& name);

// The same for the deck in file `path`. Throws std::runtime_error naming
// it when it cannot be read.
DeckDrift readDeckDrift(const std::string& path);

// The covariate table of the deck's data points `points` (point p at entry
// p - 1, the coordinates the program reads): a covariate's recorded values
// where the comments record any, else its raster sampled at the points,
// as dataCovariates (variants/covariate_raster.h) takes them, with its
// errors and its CRS warnings against `deckCrs`.
CovariateTable deckCovariates(const DeckDrift& drift, std::span<const CovariatePoint> points,
                              const std::string& deckCrs = "",
                              std::vector<std::string>* warnings = nullptr);

}  // namespace cokmap::variants
