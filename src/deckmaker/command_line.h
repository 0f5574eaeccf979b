#pragma once
// The command line of cokmap-deck: one parser from the argument list to
// the options, and the command in the companions' frame.

#include <ostream>
#include <span>
#include <string>

#include "deckmaker/deck_plan.h"

namespace cokmap::deckmaker {

// Throws companion::UsageError naming the option and the value on a bad
// argument.
DeckOptions parseDeck(std::span<const std::string> arguments);

std::string deckHelp();

// The whole command from its arguments (without the program name).
int deckMain(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

}  // namespace cokmap::deckmaker
