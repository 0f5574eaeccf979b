#pragma once
// The picture of the experimental variograms with their fitted models, as
// charts for the shared drawing module: one panel per direct and pair-sum
// variogram, the bins as dots, the model as a line from just above zero
// lag (where the nugget's jump shows) to the cutoff.

#include <string>
#include <vector>

#include "deckmaker/deck_plan.h"
#include "draw/draw.h"

namespace cokmap::deckmaker {

// `title` and `subtitle` head the picture (the source, how the models were fitted).
draw::ChartPanels variogramPanels(const std::vector<VariogramReport>& reports, double cutoff,
                                  std::string title, std::string subtitle);

}  // namespace cokmap::deckmaker
