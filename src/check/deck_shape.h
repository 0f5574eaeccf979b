#pragma once
// Findings about the deck's shape, from the layout of its records
// (input/deck_layout.h): where a value too many or too few on a line has
// shifted what the program reads.

#include <cstdint>
#include <string>

#include "findings/findings.h"
#include "input/deck_layout.h"
#include "model/deck_tables.h"

namespace cokmap::check {

// Findings about the deck's shape: byte-order marks, header lines, decimal
// commas, lines that hold more or fewer values than their record takes,
// records spread over lines, lines after the terminator. `deck` is null
// when the program could not read the deck.
void checkDeckShape(const DeckLayout& layout, const std::string& text, const InputDeck* deck,
                    findings::Findings& findings);

const char* recordName(DeckRecord kind);

}  // namespace cokmap::check
