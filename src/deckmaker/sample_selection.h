#pragma once
// The samples a deck holds: read from the source, those without any value
// left out, duplicate locations refused or merged, and every number checked
// against what the deck and the program can hold.

#include "deckmaker/deck_plan.h"

namespace cokmap::deckmaker {

// Fills plan.samples, plan.duplicateReport, plan.undersampled, the
// --nodata counts and the warnings on the samples from options.source for
// `nv` variables: the values of options.nodata missing, the samples with
// at least one value, their duplicates resolved by options.duplicates,
// each variable with 3 values or more, every number a 32-bit real, and no
// value an undersampled deck would read as missing (missing_codes.h).
// Throws DeckError naming the file, the sample and the variable otherwise.
void selectSamples(const DeckOptions& options, int nv, DeckPlan& plan);

}  // namespace cokmap::deckmaker
