#pragma once
// Where each record of a deck comes from in its text.
//
// The free format lets a record run over several lines and skips what
// remains on the line where it ends, so a value too many or too few on one
// line shifts every later value without an error. To tell the user which
// line is at fault, the deck's text is read by the program's own reader
// while an observer records where each record starts and ends and where
// each value came from: the layout follows the program's grammar because it
// is the program's reader that reads. For the companion commands; the
// program itself reads without an observer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/input_deck.h"

namespace cokmap {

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

// The layout of the deck whose text is `text`, read by the program's
// reader; `name` names it in the reader's descriptions.
DeckLayout mapDeck(const std::string& text, const std::string& name);

// The words of a line as any of `separators` separate them; wordsOf as
// blanks, tabs and commas do.
std::vector<std::string> splitWords(const std::string& line, std::string_view separators);
std::vector<std::string> wordsOf(const std::string& line);
// A word the reader would take as a number (a repeat count included).
bool looksLikeNumber(const std::string& word);

}  // namespace cokmap
