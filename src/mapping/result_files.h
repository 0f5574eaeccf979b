#pragma once
// The results of a completed run, read back band by band, a grid row at a
// time.
//
// Two sources: the result files CONTOR.DAT (estimates and total variance)
// with VARI.DAT (each variable's variance), or the saved console report of
// a run whose result-file switch was off (estimates and total variance).
// Everything is checked against the deck, each record before its values
// are taken and the whole once the last is read (the map writes no output
// before then): the record layout for the deck's number of variables,
// rows and columns inside the grid and in visiting order, the set of nodes
// the run estimates (exactly the deck's nodes with 3 or more data points
// within reach, so the files of another deck, or of a run that stopped
// early, are caught), a last record with its line end, the report's
// opening lines and its stop message. The first fault found is thrown as
// an InputError naming the file, the line and the value.
//
// Files are read as a stream, never whole: a 4000 x 4000 grid of five
// variables has several gigabytes of VARI.DAT. The values go to a sink one
// grid row at a time, so that a grid of any size is mapped in the memory
// of a few rows; readResultFiles and readConsoleReport gather them whole,
// for grids that fit in memory.

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mapping/deck_grid.h"

#include "companion/command_error.h"

namespace cokmap::mapping {

// A result file or report that cannot be mapped; the message is complete.
class InputError : public companion::CommandError {
 public:
  explicit InputError(const std::string& message) : companion::CommandError(message) {}
};

// Receives the bands row by row while the results are read: every grid
// row once, in order, north first, as soon as its last record is read.
class BandRowSink {
 public:
  virtual ~BandRowSink() = default;
  // Row `row` (1 the northern one) of every band: band b, column j at
  // values[b * columns + (j - 1)]; NaN where there is no value (a skipped
  // node or a field of asterisks).
  virtual void takeRow(int32_t row, std::span<const float> values) = 0;
};

struct ResultCounts {
  int64_t recordedNodes = 0;   // nodes with a record
  int64_t skippedNodes = 0;    // nodes without (nodata in every band)
  int64_t asteriskFields = 0;  // fields printed as asterisks (nodata)
};

// "estimate 1" ... "estimate NV", then "variance 1" ... "variance NV"
// (result files only), then "total variance"; a variable the deck names
// (DeckGrid::names) by its name: "estimate log(zinc)".
std::vector<std::string> resultBandDescriptions(const DeckGrid& deck, bool withVariances);

// Of `bandCount` bands of NV variables in that order, band `band`'s
// variable (1..NV; 0 for the total variance) and its file name without
// extension, by the variable's number whatever its name: "estimate_1",
// "variance_2", "total_variance".
int32_t bandVariable(int32_t nv, size_t bandCount, size_t band);
std::string bandFileStem(int32_t nv, size_t bandCount, size_t band);

// Reads CONTOR.DAT and VARI.DAT, handing each row to `sink`; throws as
// below, possibly after some rows were handed over.
ResultCounts streamResultFiles(const DeckGrid& deck, const std::filesystem::path& contor,
                               const std::filesystem::path& vari, BandRowSink& sink);
// Reads the saved console report of a run, handing each row to `sink`.
ResultCounts streamConsoleReport(const DeckGrid& deck, const std::filesystem::path& report,
                                 BandRowSink& sink);

struct ResultBands {
  std::vector<std::string> descriptions;  // as resultBandDescriptions
  // values[b] holds band b; node (row i, column j) at (i - 1) * columns +
  // (j - 1). NaN where there is no value: a skipped node or a field of
  // asterisks.
  std::vector<std::vector<float>> values;
  int64_t recordedNodes = 0;   // nodes with a record
  int64_t skippedNodes = 0;    // nodes without (nodata in every band)
  int64_t asteriskFields = 0;  // fields printed as asterisks (nodata)
};

// Throws the InputError of a deck whose result-file switch is off: its run
// wrote no records to CONTOR.DAT or VARI.DAT.
void requireResultRecords(const std::string& deckPath, bool resultFiles);

// Reads CONTOR.DAT and VARI.DAT whole.
ResultBands readResultFiles(const DeckGrid& deck, const std::filesystem::path& contor,
                            const std::filesystem::path& vari);

// Reads the saved console report of a run whole.
ResultBands readConsoleReport(const DeckGrid& deck, const std::filesystem::path& report);

}  // namespace cokmap::mapping
