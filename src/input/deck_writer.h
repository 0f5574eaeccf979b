#pragma once
// Writing an input deck: the reader's grammar (input/input_deck.h) the other
// way, every record on a line of its own, every real in a text the reader
// turns back into the same 32-bit value, each variable's name in the
// comment the companions read it from (input/variable_names.h), and after
// each record whatever the writer wants to say of it. The program skips the
// rest of the line where a record ends, so the comments never change a run.

#include <string>
#include <vector>

#include "model/deck_tables.h"

namespace cokmap {

// What a writer says of each record, after its values and three blanks,
// a line end in it written as a blank; an empty text (or a missing entry)
// says nothing.
struct DeckComments {
  std::string control;
  std::string grid;
  // Entry K - 1 for variable K, after its name: "variable K: NAME, TEXT".
  std::vector<std::string> variograms;
  std::vector<std::string> pairs;   // entry s - 1 for pair slot s
  std::vector<std::string> points;  // entry P - 1 for point P
  std::string terminator;
};

// The text of `deck`: its control, grid, variogram and pair records (in
// slot order), its points and the terminator, which the reader reads back
// to the same tables bit for bit. `names` (entry K - 1 for variable K)
// name the variables; an empty one, or one that would not read back as
// itself (a comma outside parentheses, unbalanced ones, a line end), is
// left out.
std::string writeDeckText(const InputDeck& deck, const std::vector<std::string>& names,
                          const DeckComments& comments = {});

// Text of a 32-bit real that the program's reader turns back into the same
// value: the shortest one, or nine significant digits where the reader's
// conversion would read the shortest to another value.
std::string realText(float value);

}  // namespace cokmap
