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

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/run_phases.h"
#include "core/fault_trap.h"
#include "core/run_error.h"
#include "textio/byte_stream.h"
#include "textio/channel.h"
#include "textio/free_format_reader.h"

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

  void closeAll() {
    weight.close();
    vari.close();
    contor.close();
    console.close();
  }
};

// The program's own run, on memory, checked after each phase and each node.
void runDeckBytes(std::string_view bytes, MemoryRun& run) {
  MemorySource source(bytes);
  FreeFormatReader reader(source, "deck.dat");
  RunSettings settings;
  settings.afterPhase = stopAtRaisedFault;
  settings.grid.afterNode = stopAtRaisedFault;
  settings.largestGridSide = maxNodesPerSide;
  runDeck(reader, {run.console, run.weight, run.vari, run.contor}, settings);
  run.closeAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fedisableexcept(FE_ALL_EXCEPT);
  std::feclearexcept(FE_ALL_EXCEPT);
  MemoryRun run;
  try {
    runDeckBytes(std::string_view(reinterpret_cast<const char*>(data), size), run);
  } catch (const RunError&) {
    run.closeAll();
  } catch (const FloatingPointFault&) {
    std::feclearexcept(FE_ALL_EXCEPT);
    run.closeAll();
  }
  return 0;
}
