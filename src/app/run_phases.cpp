#include "app/run_phases.h"

#include <algorithm>

#include "app/row_range.h"
#include "core/fault_trap.h"
#include "grid/neighbourhood.h"
#include "input/input_deck.h"
#include "model/derived_model.h"
#include "report/run_report.h"

namespace cokmap {

namespace {

// A stop asked for during a phase is met at its end: before the grid, the
// run leaves with no node written.
void phaseDone(const RunSettings& settings) {
  throwIfFaulted();
  if (settings.afterPhase != nullptr) settings.afterPhase();
  throwIfStopRequested(settings.grid.stopRequest);
}

}  // namespace

void writeStopMessage(ConsoleChannel& console) {
  console.endOwedLine();
  console.writeText("Stop - Program terminated.\r\n");
}

void runPhases(FreeFormatReader& reader, RunOutputs outputs, const RunSettings& settings) {
  InputDeck deck = readInputDeck(reader);
  if (settings.largestGridSide > 0) {
    deck.grid.rowCount = std::min(deck.grid.rowCount, settings.largestGridSide);
    deck.grid.columnCount = std::min(deck.grid.columnCount, settings.largestGridSide);
  }
  // Normally checked before the output files are created; a deck that could
  // not be read twice (not a regular file) meets the check here.
  checkRowRange(settings.grid.rows, deck.grid.rowCount);
  phaseDone(settings);
  ConsoleChannel& console = outputs.console;
  printReportHeader(console, deck);
  phaseDone(settings);
  // Derived after the header: the grid origin may overflow, and that fault
  // is reported after the header has been printed.
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  phaseDone(settings);
  printResultsHeading(console);

  OutputChannels channels{console, outputs.weight, outputs.vari, outputs.contor};
  runGrid(index, channels, settings.grid);

  // The console's close ends the owed line once more.
  writeStopMessage(console);
}

}  // namespace cokmap
