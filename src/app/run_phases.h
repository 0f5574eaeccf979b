#pragma once
// The phases of one run, from the read of the deck to the stop message, on
// channels the caller owns: the program's run sequence calls it on its
// files, the fuzz harness on memory. A failure leaves by an exception
// (RunError, FloatingPointFault), with the channels left for the caller to
// close.

#include <cstdint>
#include <optional>
#include <string>

#include "grid/grid_estimation.h"
#include "grid/node_results.h"
#include "textio/channel.h"
#include "textio/free_format_reader.h"

namespace cokmap {

struct RunSettings {
  GridSettings grid;
  // Called after each phase (the read, the report header, the
  // derivations), for tests that act between phases; it may throw to stop
  // the run.
  void (*afterPhase)() = nullptr;
  // For harnesses that must stay fast: when positive, the deck's grid is
  // cut to at most this many rows and columns as soon as it is read.
  int32_t largestGridSide = 0;
  // The text of COKMAP_ROWS when it is set (app/row_range.h): the program
  // then estimates only those rows. runProgram turns it into grid.rows.
  std::optional<std::string> rowRange;
};

// The channels a run writes: the console and the three result files.
struct RunOutputs {
  ConsoleChannel& console;
  FileChannel& weight;  // WEIGHT.DAT
  FileChannel& vari;    // VARI.DAT
  FileChannel& contor;  // CONTOR.DAT
};

// The stop: the message on a line of its own, after any owed line end.
void writeStopMessage(ConsoleChannel& console);

// Reads the deck from `reader`, prints the report header, derives the model,
// prints the results heading, estimates the grid and writes the stop
// message on the console. A stop request (settings.grid.stopRequest) is
// met after each phase and before each node, and leaves by RunInterrupted.
void runPhases(FreeFormatReader& reader, RunOutputs outputs, const RunSettings& settings);

}  // namespace cokmap
