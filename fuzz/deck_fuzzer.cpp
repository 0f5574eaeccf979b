// Arbitrary bytes as an input deck, through the whole run in memory: the
// reading of the deck, the report, the derivations and a small grid. The
// only ways out are a RunError and a floating-point fault; anything else
// (a crash, a sanitizer report, a hang, growing memory) is a finding.
//
// Floating-point faults: clang cannot unwind an exception from a trapping
// instruction (it accepts -fnon-call-exceptions but treats arithmetic as
// never throwing, so the throw from the SIGFPE handler ends in
// std::terminate). The harness therefore runs with the traps masked and
// reads the fault flags after each phase and after each node, as the
// program's worker threads do; a raised flag ends the run as the trap
// would have, as a FloatingPointFault.

#include <algorithm>
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "grid/grid_estimation.h"
#include "grid/node_results.h"
#include "input/input_deck.h"
#include "report/run_report.h"
#include "textio/byte_stream.h"
#include "textio/channel.h"
#include "textio/fault_trap.h"
#include "textio/free_format_reader.h"
#include "textio/run_error.h"

namespace {

using namespace cokmap;

// Rows and columns beyond this many are cut off, to keep each input fast.
constexpr int32_t maxNodesPerSide = 3;

void stopAtRaisedFault() {
  if (std::fetestexcept(FE_INVALID)) throw FloatingPointFault(FaultKind::Invalid);
  if (std::fetestexcept(FE_DIVBYZERO)) throw FloatingPointFault(FaultKind::DivideByZero);
  if (std::fetestexcept(FE_OVERFLOW)) throw FloatingPointFault(FaultKind::Overflow);
}

struct MemoryRun {
  MemorySink output;
  MemorySink weightSink;
  MemorySink variSink;
  MemorySink contorSink;
  ConsoleChannel console{output};
  FileChannel weight{"WEIGHT.DAT", weightSink};
  FileChannel vari{"VARI.DAT", variSink};
  FileChannel contor{"CONTOR.DAT", contorSink};
  ResultChannels results{console, weight, vari, contor};

  void closeAll() {
    weight.close();
    vari.close();
    contor.close();
    console.close();
  }
};

void runDeck(std::string_view bytes, MemoryRun& run) {
  MemorySource source(bytes);
  FreeFormatReader reader(source, "deck.dat");
  InputDeck deck = readInputDeck(reader);
  if (deck.options.undersampled()) buildUndersampledList(deck);
  stopAtRaisedFault();
  printReportHeader(run.console, deck);
  stopAtRaisedFault();

  deck.grid.rowCount = std::min(deck.grid.rowCount, maxNodesPerSide);
  deck.grid.columnCount = std::min(deck.grid.columnCount, maxNodesPerSide);
  deriveGridOrigin(deck.grid);
  convertAnglesToRadians(deck);
  stopAtRaisedFault();
  printResultsHeading(run.console);

  // The walk of runGrid, node by node, so that a fault stops it at the
  // node where the trap would have.
  NodeEstimator estimator(deck);
  for (int32_t i = 1; i <= deck.grid.rowCount; ++i) {
    for (int32_t j = 1; j <= deck.grid.columnCount; ++j) {
      if (estimator.estimate(i, j, nodeNorth(deck.grid, i), nodeWest(deck.grid, j)))
        writeNodeResults(deck, estimator.result(), run.results);
      stopAtRaisedFault();
    }
  }
  run.console.endOwedLine();
  run.console.writeText("Stop - Program terminated.\r\n");
  run.closeAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fedisableexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
  MemoryRun run;
  try {
    runDeck(std::string_view(reinterpret_cast<const char*>(data), size), run);
  } catch (const RunError&) {
    run.closeAll();
  } catch (const FloatingPointFault&) {
    std::feclearexcept(FE_ALL_EXCEPT);
    run.closeAll();
  }
  return 0;
}
