#pragma once
// The command line of cokmap-deck: one parser from the argument list to
// the options.

#include <string>
#include <vector>

#include "deckmaker/deck_maker.h"

namespace cokmap::deckmaker {

struct CommandLine {
  DeckOptions options;
  bool help = false;
  bool version = false;
};

// Throws DeckError naming the option and the value on a bad argument.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

std::string usageText();

// The whole command from its arguments (without the program name).
int runCommand(const std::vector<std::string>& arguments, std::ostream& output,
               std::ostream& error);

}  // namespace cokmap::deckmaker
