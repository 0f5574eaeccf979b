#pragma once
// Where each record of a deck comes from in its text.
//
// The free format lets a record run over several lines and skips what
// remains on the line where it ends, so a value too many or too few on one
// line shifts every later value without an error. To tell the user which
// line is at fault, the deck's text is read by the program's own reader
// while an observer records where each record starts and ends and where
// each value came from: the layout follows the program's grammar because it
// is the program's reader that reads.

#include <cstdint>
#include <string>
#include <vector>

#include "check/findings.h"
#include "input/input_deck.h"
#include "model/deck_tables.h"

namespace cokmap::check {

struct ValueSite {
  int32_t line = 0;   // 1-based deck line the value came from
  bool null = false;  // no value given: the target kept what it held
  double value = 0;   // the value the target holds after the read (a null: what it kept)
};

struct RecordMap {
  DeckRecord kind = DeckRecord::Control;
  int32_t ordinal = 0;  // 1-based among the records of its kind
  std::vector<ValueSite> values;
  int32_t lastLine = 0;      // the line where the record ended
  std::string unread;        // what the reader skipped of that line
  int32_t unreadValues = 0;  // leading number-like words of `unread`

  // The record's value number `index` (0-based) as the target holds it.
  double value(std::size_t index) const { return index < values.size() ? values[index].value : 0; }
  int32_t firstLine() const { return values.empty() ? lastLine : values.front().line; }
  // How many of the record's values came from `line`.
  int32_t valuesOn(int32_t line) const;
};

struct DeckLayout {
  std::vector<std::string> lines;  // the deck's lines, line ends removed
  std::vector<RecordMap> records;
  bool complete = false;                      // the terminator record was reached
  int32_t stopLine = 0;                       // when not complete: where the reader stopped
  DeckRecord stopKind = DeckRecord::Control;  // the record it was reading
  std::string stopReason;                     // the reader's description
  int32_t variableCount = 0;

  // The record of data point p (1-based), or null.
  const RecordMap* pointRecord(int32_t p) const;
  const RecordMap* terminator() const;
  // The line of the variogram record that filled variable k, of the pair
  // record that filled pair (i, j), or 0.
  int32_t variogramLine(int32_t k) const;
  int32_t pairLine(int32_t i, int32_t j) const;
  int32_t controlLine() const;
  int32_t gridLine() const;
};

DeckLayout mapDeck(const std::string& text, const std::string& name);

// The words of a line as blanks, tabs and commas separate them.
std::vector<std::string> wordsOf(const std::string& line);
bool looksLikeNumber(const std::string& word);

// Findings about the deck's shape: byte-order marks, header lines, decimal
// commas, lines that hold more or fewer values than their record takes,
// records spread over lines, lines after the terminator. `deck` is null
// when the program could not read the deck.
void checkDeckShape(const DeckLayout& layout, const std::string& text, const InputDeck* deck,
                    Findings& findings);

const char* recordName(DeckRecord kind);

}  // namespace cokmap::check
