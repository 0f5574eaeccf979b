#pragma once
// Reading the input deck into its tables (model/deck_tables.h).
//
// A deck holds, in this order: a control record, a grid record, one
// variogram record per variable, one record per pair of variables (the
// variogram of their sum), and data records closed by a terminator record
// (both coordinates zero). Each record is one read request of the
// free-format reader.

#include <cstdint>
#include <functional>

#include "model/deck_tables.h"
#include "textio/free_format_reader.h"

namespace cokmap {

enum class DeckRecord { Control, Grid, Variogram, Pair, Data, Terminator };

// Told of each record as the reader reads it, and through ReadObserver of
// each of its values, for a tool that maps the deck's text (the check).
class DeckObserver : public ReadObserver {
 public:
  // `ordinal` counts the records of a kind from 1.
  virtual void recordStarted(DeckRecord kind, int32_t ordinal) = 0;
  // Once the record's request has ended, before its values are judged: a
  // data record whose coordinates are both zero ends as the terminator.
  // A record the reader failed within never ends.
  virtual void recordEnded(DeckRecord kind) = 0;
};

// How many values a record of `kind` takes in a deck of `nv` variables: 4
// for the control record, 6 for the grid, 8 for a variogram, 9 for a pair,
// NV + 2 for a data record or the terminator; from the tables the reader
// names the fields by.
int32_t recordValueCount(DeckRecord kind, int32_t nv);

// Reads the whole deck, applying the influence rule of Linear variables.
// Stops the run (RunError 6101) on a variable count outside 1 to 5, a
// variogram record whose K is outside 1 to 5, or a pair record that is not
// 1 <= I < J <= NV; the reader's own failures otherwise.
// `observer`, when not null, is told of every record and value.
InputDeck readInputDeck(FreeFormatReader& reader, DeckObserver* observer = nullptr);

// The first part of the same: the control, grid and variogram records into
// `deck`, with the same rules and failures. `afterVariogram(k)`, when set,
// is called once the variogram record of variable k has been read, while
// the reader's line number is that of the line after the record's last.
void readDeckHead(FreeFormatReader& reader, InputDeck& deck,
                  const std::function<void(int32_t)>& afterVariogram);

}  // namespace cokmap
