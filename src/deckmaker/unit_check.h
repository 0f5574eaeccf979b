#pragma once
// Variables whose samples lie in boxes of very different sizes: stations in
// km and elevation cells in m in one file. The variograms of such a set say
// nothing (one variable's pairs all fall in the first bin, the other's
// beyond the cutoff), and every advice drawn from them leads astray.

#include <string>
#include <vector>

#include "deckmaker/samples.h"

namespace cokmap::deckmaker {

// The spread one variable's box may have against another's before the
// warning: a hundred times, as km against m (a thousand) is and one survey
// nested in another hardly is.
inline constexpr double unitSpreadFactor = 100;

// One warning for the variables of the smallest and the largest box (the
// longer side of the box of the samples holding each) when they differ by
// unitSpreadFactor or more; none otherwise.
std::vector<std::string> unitWarnings(const SampleTable& table);

}  // namespace cokmap::deckmaker
