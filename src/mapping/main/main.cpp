// cokmap-map: a completed run's results as a raster and map pictures.

#include <cstdlib>

#include "app/run_sequence.h"
#include "companion/command_frame.h"
#include "mapping/map_command.h"

int main(int argc, char** argv) {
  const int32_t threads = cokmap::threadsFromSetting(std::getenv("COKMAP_THREADS"));
  return cokmap::companion::companionMain(
      argc, argv, [threads](auto arguments, std::ostream& out, std::ostream& err) {
        return cokmap::mapping::mapMain(arguments, out, err, threads);
      });
}
