// cokmap-estimate: a deck's grid estimated straight into a raster and map
// pictures, or its estimates at points.

#include <cstdlib>

#include "app/run_sequence.h"
#include "companion/command_frame.h"
#include "draw/draw.h"
#include "estimate/estimate_command.h"

int main(int argc, char** argv) {
  const int32_t threads = cokmap::threadsFromSetting(std::getenv("COKMAP_THREADS"));
  const int status = cokmap::companion::companionMain(
      argc, argv, [threads](auto arguments, std::ostream& out, std::ostream& err) {
        return cokmap::estimate::estimateMain(arguments, out, err, threads);
      });
  cokmap::draw::releaseDrawingCaches();
  return status;
}
