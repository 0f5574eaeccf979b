// cokmap-estimate: a deck's grid estimated straight into a raster and map
// pictures, or its estimates at points.

#include "companion/command_frame.h"
#include "draw/draw.h"
#include "estimate/estimate_command.h"

int main(int argc, char** argv) {
  const int status = cokmap::companion::companionMain(argc, argv, cokmap::estimate::estimateMain);
  cokmap::draw::releaseDrawingCaches();
  return status;
}
