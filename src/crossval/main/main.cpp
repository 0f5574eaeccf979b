// cokmap-cv: leave-one-out cross-validation of an input deck with the
// program's own estimation.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/run_sequence.h"
#include "crossval/crossval_command.h"
#include "draw/draw.h"

int main(int argc, char** argv) {
  // A closed pipe is a write failure, not a signal to die of.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int32_t threads = cokmap::threadsFromSetting(std::getenv("COKMAP_THREADS"));
  const int status =
      cokmap::crossval::crossValidationMain(arguments, threads, std::cout, std::cerr);
  cokmap::draw::releaseDrawingCaches();
  return status;
}
