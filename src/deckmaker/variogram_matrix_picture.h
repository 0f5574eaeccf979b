#pragma once
// The picture of the variograms as gstat's plot(variogram(g), g$model)
// lays them out: a square of panels, the direct variograms on the
// diagonal, the cross-variogram of variables i and j (experimental from the
// samples holding both, the fitted cross model: the coregionalization's, or
// derived from the pair sum's model) in row i, column j below it, the cells
// above the diagonal blank. With directions each panel holds one series of
// dots per direction and the model along that direction as a line of the
// same colour; the first panel's key names the directions in both
// conventions.

#include <string>

#include "deckmaker/deck_plan.h"
#include "draw/draw.h"

namespace cokmap::deckmaker {

draw::ChartPanels coregionalizationPanels(const DeckPlan& plan, std::string title,
                                          std::string subtitle);

// The panels drawn, and with two or more variables and directions the key
// of the directions in the blank top right cell (with one variable the
// first panel holds it).
draw::Picture drawCoregionalizationPicture(const DeckPlan& plan, const draw::ChartPanels& panels);

// The colour of direction `index` of `count`: distinct hues for up to
// eight, then steps along the viridis ramp.
draw::Rgb directionColour(std::size_t index, std::size_t count);

}  // namespace cokmap::deckmaker
