#pragma once
// Advice that never leads in a circle: a cure the user asked for already
// (the --range-fit given, the --range held) is left out of what a warning
// or an error tells them to try.

#include <string>
#include <vector>

namespace cokmap::deckmaker {

struct Cure {
  std::string text;    // "--range-fit scaled", "another variable first"
  bool asked = false;  // the options ask for it already
};

// The cures not asked for, as "A, B or C"; empty when none is left.
std::string cureList(const std::vector<Cure>& cures);

}  // namespace cokmap::deckmaker
