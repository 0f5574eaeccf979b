#pragma once
// The analysis of the model of coregionalization (lmc/coregionalization.h)
// as findings, each tied to the line of the pair record it names: the
// check command reports them, and the deck maker prints them beside the
// deck it writes.

#include "findings/findings.h"
#include "input/deck_layout.h"
#include "lmc/coregionalization.h"
#include "model/deck_tables.h"

namespace cokmap::lmc {

void reportCoregionalization(const CoregionalizationAnalysis& analysis, const InputDeck& deck,
                             const DeckLayout& layout, findings::Findings& findings);

}  // namespace cokmap::lmc
