// cokmap-cv: leave-one-out cross-validation of an input deck with the
// program's own estimation.

#include "companion/command_frame.h"
#include "crossval/crossval_command.h"
#include "draw/draw.h"

int main(int argc, char** argv) {
  const int status =
      cokmap::companion::companionMain(argc, argv, cokmap::crossval::crossValidationMain);
  cokmap::draw::releaseDrawingCaches();
  return status;
}
