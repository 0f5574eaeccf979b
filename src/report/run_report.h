#pragma once
// The console report up to the results heading: the banner, the grid
// summary, the variable count, the variogram and cross-variogram tables and
// the echo of the data, with every value as read (angles in degrees, the
// influence rule applied).

#include "input/input_deck.h"
#include "textio/channel.h"

namespace cokmap {

// Printed after the deck is read, before the grid origin and the angles are
// derived.
void printReportHeader(Channel& console, const InputDeck& deck);

// Printed just before the grid is estimated.
void printResultsHeading(Channel& console);

}  // namespace cokmap
