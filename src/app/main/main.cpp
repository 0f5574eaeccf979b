// cokmap: batch co-kriging of up to five variables on a regular grid.

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "textio/fault_trap.h"
#include "textio/run_error.h"

int main(int argc, char** argv) {
  // A closed pipe is a write failure to report, not a signal to die of.
  std::signal(SIGPIPE, SIG_IGN);
  cokmap::installFaultHandler();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  cokmap::DescriptorSource input(0, "CON", false);
  cokmap::DescriptorSink output(1, "CON", false);
  cokmap::DescriptorSink error(2, "ERR", false);
  try {
    cokmap::FaultTrapScope traps;
    return cokmap::runProgram(arguments, {input, output, error},
                              cokmap::threadsFromSetting(std::getenv("COKMAP_THREADS")));
  } catch (const cokmap::RunError&) {
    return 1;  // standard error itself failed: nothing left to report on
  }
}
