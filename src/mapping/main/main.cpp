// cokmap-map: a completed run's results as a raster and map pictures.
#include <iostream>
#include <string>
#include <vector>

#include "mapping/map_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return cokmap::mapping::runMapCommand(arguments, std::cout, std::cerr);
}
