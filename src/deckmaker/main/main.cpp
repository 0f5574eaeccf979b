// cokmap-deck: from samples to an input deck.
#include <iostream>
#include <string>
#include <vector>

#include "deckmaker/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return cokmap::deckmaker::runCommand(arguments, std::cout, std::cerr);
}
