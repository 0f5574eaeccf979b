#pragma once
// The phases of one run, from the read of the deck to the stop message, on
// channels the caller owns: the program's run sequence calls it on its
// files, the fuzz harness on memory. A failure leaves by an exception
// (RunError, FloatingPointFault), with the channels left for the caller to
// close.

#include <cstdint>

#include "grid/grid_estimation.h"
#include "grid/node_results.h"
#include "textio/channel.h"
#include "textio/free_format_reader.h"

namespace cokmap {

struct RunSettings {
  GridSettings grid;
  // Called after each phase (the read, the report header, the
  // derivations), for harnesses that run with the traps masked.
  void (*afterPhase)() = nullptr;
  // For harnesses that must stay fast: when positive, the deck's grid is
  // cut to at most this many rows and columns as soon as it is read.
  int32_t largestGridSide = 0;
};

// The channels a run writes: the console and the three result files.
struct RunOutputs {
  ConsoleChannel& console;
  Channel& weight;  // WEIGHT.DAT
  Channel& vari;    // VARI.DAT
  Channel& contor;  // CONTOR.DAT
};

// Reads the deck from `reader`, prints the report header, derives the model,
// prints the results heading, estimates the grid and writes the stop
// message on the console.
void runDeck(FreeFormatReader& reader, RunOutputs outputs, const RunSettings& settings);

}  // namespace cokmap
