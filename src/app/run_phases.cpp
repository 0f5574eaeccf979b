#include "app/run_phases.h"

#include <algorithm>

#include "grid/neighbourhood.h"
#include "input/input_deck.h"
#include "model/derived_model.h"
#include "report/run_report.h"

namespace cokmap {

namespace {

void phaseDone(const RunSettings& settings) {
  if (settings.afterPhase != nullptr) settings.afterPhase();
}

}  // namespace

void runDeck(FreeFormatReader& reader, RunOutputs outputs, const RunSettings& settings) {
  InputDeck deck = readInputDeck(reader);
  if (settings.largestGridSide > 0) {
    deck.grid.rowCount = std::min(deck.grid.rowCount, settings.largestGridSide);
    deck.grid.columnCount = std::min(deck.grid.columnCount, settings.largestGridSide);
  }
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

  ResultChannels channels{console, outputs.weight, outputs.vari, outputs.contor};
  runGrid(index, channels, settings.grid);

  // The stop: the message on a line of its own; the console's close ends
  // the owed line once more.
  console.endOwedLine();
  console.writeText("Stop - Program terminated.\r\n");
}

}  // namespace cokmap
