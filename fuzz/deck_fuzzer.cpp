// Arbitrary bytes as an input deck, through the whole run in memory: the
// reading of the deck, the report, the derivations and a small grid. The
// only ways out are a RunError and a floating-point fault; anything else
// (a crash, a sanitizer report, a hang, growing memory) is a finding.
//
// Floating-point faults: the run traps them as the program does
// (core/fault_trap.h); a fault ends it at the next fault check.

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

// The program's own run, on memory.
void runDeckBytes(std::string_view bytes, MemoryRun& run) {
  MemorySource source(bytes);
  FreeFormatReader reader(source, "deck.dat");
  RunSettings settings;
  settings.largestGridSide = maxNodesPerSide;
  runPhases(reader, {run.console, run.weight, run.vari, run.contor}, settings);
  throwIfFaulted();
  run.closeAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  installFaultHandler();
  FaultTrapScope traps;
  MemoryRun run;
  try {
    runDeckBytes(std::string_view(reinterpret_cast<const char*>(data), size), run);
  } catch (const RunError&) {
    takeFault();
    run.closeAll();
  } catch (const FloatingPointFault&) {
    run.closeAll();
  }
  return 0;
}
