#pragma once
// The results of a completed run, read back into one array per band.
//
// Two sources: the result files CONTOR.DAT (estimates and total variance)
// with VARI.DAT (each variable's variance), or the saved console report of
// a run whose result-file switch was off (estimates and total variance).
// Everything is checked against the deck before a single value is taken:
// the record layout for the deck's number of variables, rows and columns
// inside the grid and in visiting order, the set of nodes the run estimates
// (exactly the deck's nodes with 3 or more data points within reach, so
// the files of another deck, or of a run that stopped early, are caught),
// a last record with its line end, the report's opening lines and its stop
// message. The first fault found is thrown as an InputError naming the
// file, the line and the value.
//
// Files are read as a stream, never whole: a 4000 x 4000 grid of five
// variables has several gigabytes of VARI.DAT.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "mapping/deck_grid.h"

#include "companion/command_error.h"

namespace cokmap::mapping {

// A result file or report that cannot be mapped; the message is complete.
class InputError : public companion::CommandError {
 public:
  explicit InputError(const std::string& message) : companion::CommandError(message) {}
};

struct ResultBands {
  // "estimate 1" ... "estimate NV", then "variance 1" ... "variance NV"
  // (result files only), then "total variance".
  std::vector<std::string> descriptions;
  // values[b] holds band b; node (row i, column j) at (i - 1) * columns +
  // (j - 1). NaN where there is no value: a skipped node or a field of
  // asterisks.
  std::vector<std::vector<float>> values;
  int64_t recordedNodes = 0;   // nodes with a record
  int64_t skippedNodes = 0;    // nodes without (nodata in every band)
  int64_t asteriskFields = 0;  // fields printed as asterisks (nodata)
};

// Reads CONTOR.DAT and VARI.DAT. `report` receives progress (bytes read of
// the total), when set.
ResultBands readResultFiles(const DeckGrid& deck, const std::filesystem::path& contor,
                            const std::filesystem::path& vari);

// Reads the saved console report of a run.
ResultBands readConsoleReport(const DeckGrid& deck, const std::filesystem::path& report);

}  // namespace cokmap::mapping
