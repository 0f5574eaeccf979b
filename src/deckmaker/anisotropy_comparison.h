#pragma once
// Which is better for the data, the isotropic model or the anisotropic one?
// Both decks are cross-validated by leaving one sample out at a time, with
// the program's own estimation (cokmap-cv's), and their root mean squared
// errors set side by side in the summary.

#include <optional>
#include <string>
#include <vector>

#include "deckmaker/deck_maker.h"

namespace cokmap::deckmaker {

struct AnisotropyComparison {
  // Per variable; NaN where nothing was estimable.
  std::vector<double> isotropic;
  std::vector<double> anisotropic;
};

// For an anisotropy fitted or held whose ratio is not 1: the plan's deck
// against the same samples fitted with the other geometry (the isotropic
// fit, or the anisotropy found when it was not resolved). Nothing for an
// isotropic plan, or when an estimate faults.
std::optional<AnisotropyComparison> compareAnisotropy(const DeckOptions& options,
                                                      const DeckPlan& plan);

// "cross-validation RMSE, isotropic against anisotropic: zinc 0.41 against
// 0.39; ...: the anisotropic model is better for 1 of 1 variable(s)".
std::string comparisonLine(const AnisotropyComparison& comparison,
                           const std::vector<std::string>& names);

}  // namespace cokmap::deckmaker
