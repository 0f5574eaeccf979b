#pragma once
// From samples to an input deck: the job of cokmap-deck.

#include <iosfwd>
#include <string>

#include "deckmaker/deck_plan.h"

namespace cokmap::deckmaker {

// Reads, checks, fits and composes; throws DeckError on bad input.
DeckPlan planDeck(const DeckOptions& options);

// Writes the deck, the CSV and the picture (each only when asked for),
// each to a temporary name renamed into place, refusing existing files
// without `force`; throws DeckError on failure, leaving no partial file.
void writeOutputs(const DeckOptions& options, const DeckPlan& plan);

// The picture of the variograms and their models (--plot) as PNG bytes;
// throws std::runtime_error when cairo cannot draw it.
void writeVariogramPicture(const DeckOptions& options, const DeckPlan& plan, std::ostream& png);

// The job: plans, writes and reports on `output`; the check's errors on the
// deck as written and the values it foresees too wide for the printed
// fields go to `error`. Returns 0, or 1 when the deck is written but the
// analysis of independently fitted models has findings or the check finds
// errors in it; throws DeckError on bad input, having written nothing.
int runDeckMaker(const DeckOptions& options, std::ostream& output, std::ostream& error);

// The variograms' numbers: variogram,np,dist,gamma,fitted,direction,alpha;
// the direction (the deck's angle) and gstat's alpha empty when omnidirectional.
std::string variogramCsv(const DeckPlan& plan);

}  // namespace cokmap::deckmaker
