// cokmap-map: a completed run's results as a raster and map pictures.

#include "companion/command_frame.h"
#include "mapping/map_command.h"

int main(int argc, char** argv) {
  return cokmap::companion::companionMain(argc, argv, cokmap::mapping::mapMain);
}
