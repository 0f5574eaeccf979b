// cokmap-cv: leave-one-out cross-validation of an input deck with the
// program's own estimation.

#include <cstdlib>

#include "app/run_sequence.h"
#include "companion/command_frame.h"
#include "crossval/crossval_command.h"
#include "draw/draw.h"

int main(int argc, char** argv) {
  const int32_t threads = cokmap::threadsFromSetting(std::getenv("COKMAP_THREADS"));
  const int status = cokmap::companion::companionMain(
      argc, argv, [threads](auto arguments, std::ostream& out, std::ostream& err) {
        return cokmap::crossval::crossValidationMain(arguments, threads, out, err);
      });
  cokmap::draw::releaseDrawingCaches();
  return status;
}
