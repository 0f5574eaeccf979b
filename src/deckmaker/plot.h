#pragma once
// The picture of the experimental variograms with their fitted models: one
// panel per variogram, the bins as dots whose area follows the pair count,
// the model as a line. Kept small until the shared drawing module serves it.

#include <string>
#include <vector>

#include "deckmaker/deck_maker.h"

namespace cokmap::deckmaker {

// Writes a PNG to `path`; throws DeckError when cairo cannot.
void drawVariogramPicture(const std::vector<VariogramReport>& reports, double cutoff,
                          const std::string& path);

}  // namespace cokmap::deckmaker
