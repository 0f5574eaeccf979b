/*
 * Compares the way a deck's values lie on its lines with the way its records should lie, and adds
 * a finding for each departure. checkDeckShape drives it: the byte-order mark and decimal-comma
 * checks come first because they work on the raw text and lines, even for a deck that could not be
 * read. If the reading failed, checkUnreadable then looks for one likely cause and the work ends
 * there. Otherwise the records are examined in deck order: those before the data, the data
 * records, then the lines after the terminator. The lines found to hold decimal commas are handed
 * to the data checks, so that such a line is not reported again for its value count.
 */
#include "check/deck_shape.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>

#include "input/input_deck.h"
#include "textio/number_text.h"

namespace cokmap::check {

using findings::Finding;
using findings::FindingCode;
using findings::Findings;
using findings::Severity;
namespace {

bool isBlankLine(const std::string& line) {
  // An empty line counts as blank, since all_of is true when there is nothing to test.
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// One letter is enough, so a number with an exponent such as 1E5 counts as lettered too. The cast
// is needed because isalpha is undefined for negative char values.
bool hasLetters(const std::string& word) {
  return std::any_of(word.begin(), word.end(),
                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
}

std::string quoted(const std::string& text) {
  // Text of up to 60 characters is shown whole; longer text is cut to 57 plus three dots, which
  // makes 60 again.
  std::string shown = text.size() > 60 ? text.substr(0, 57) + "..." : text;
  return "\"" + shown + "\"";
}

// What each kind of record is called and the values it holds, in the order
// of DeckRecord; data and terminator records hold one value per variable.
struct DeckRecordText {
  const char* name;
  const char* layout;  // null: a value per variable, then Y, then X
};
// The position in this table is the numeric value of DeckRecord, so a new or moved enumerator
// needs the same change here.
constexpr DeckRecordText recordKindTexts[] = {
    {"control", "4 integers: undersampled switch, variable count, result-file switch, ART switch"},
    {"grid", "rows, columns, max Y, max X, increment X, increment Y"},
    {"variogram", "K, MODEL, NUGGET, SILL, RANGE, ANGLE, RATIO, INFLUENCE"},
    {"pair", "I, J, MODEL, NUGGET, SILL, RANGE, ANGLE, RATIO, INFLUENCE"},
    {"data", nullptr},
    {"terminator", nullptr},
};

const DeckRecordText* recordKindText(DeckRecord kind) {
  // The cast to an unsigned type turns a negative value into a very large one, so the single
  // comparison covers both ends of the table.
  const auto index = static_cast<std::size_t>(kind);
  return index < std::size(recordKindTexts) ? &recordKindTexts[index] : nullptr;
}

// `nv` matters only for the records whose table entry has no fixed layout: 2 gives "2 values, then
// Y, then X". A kind outside the table gives an empty string.
std::string layoutOf(DeckRecord kind, int32_t nv) {
  const DeckRecordText* text = recordKindText(kind);
  if (text == nullptr) return {};
  if (text->layout != nullptr) return text->layout;
  return std::to_string(nv) + " value" + (nv == 1 ? "" : "s") + ", then Y, then X";
}

// A word that would read as a decimal number written with a comma.
bool decimalCommaWord(const std::string& word) {
  // Accepts an optional sign, at least one digit, one comma and at least one digit up to the end
  // of the word. For "21,32" the scan stops at the comma with i = 2, afterComma becomes 3, and i
  // ends at 5, the length. "21,", ",5" and "1,2,3" are refused.
  std::size_t i = 0;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
  const std::size_t digitsBefore = i;
  while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i;
  if (i == digitsBefore || i >= word.size() || word[i] != ',') return false;
  const std::size_t afterComma = ++i;
  while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i]))) ++i;
  return i > afterComma && i == word.size();
}

// Blanks and tabs only: a decimal comma stays inside its word.
std::vector<std::string> blankWords(const std::string& line) { return splitWords(line, " \t"); }

// The values a record that lies on line `l` alone leaves unread there; -1
// when no record lies on that line alone.
int32_t valuesLeftOn(const DeckLayout& layout, int32_t l) {
  for (const RecordMap& r : layout.records)
    if (r.firstLine() == l && r.lastLine == l) return r.unreadValues;
  // The caller compares the result with a count of at least 1, so -1 cannot match it, and neither
  // can a record that leaves nothing over.
  return -1;
}

// A line that writes a decimal comma: words like 21,32 between blanks, and
// either no decimal point on the line (the comma is its decimal mark) or a
// record of its own that, read with the commas as separators, has exactly
// one value to spare for each such word.
std::vector<int32_t> checkDecimalCommas(const DeckLayout& layout, int32_t lastLine,
                                        Findings& findings) {
  std::vector<int32_t> lines;
  std::string example;
  // Line numbers are 1-based and the vector is not, hence the l - 1. The second bound protects the
  // access should lastLine exceed the number of lines.
  for (int32_t l = 1; l <= lastLine && l <= static_cast<int32_t>(layout.lines.size()); ++l) {
    const std::vector<std::string> words = blankWords(layout.lines[l - 1]);
    // A line without blanks between its words, such as "21,32", may simply be a list separated by
    // commas, so it is left alone.
    if (words.size() < 2) continue;
    int32_t commas = 0;
    bool point = false;
    std::string first;
    for (const std::string& w : words) {
      if (w.find('.') != std::string::npos) point = true;
      if (decimalCommaWord(w)) {
        if (commas++ == 0) first = w;
      }
    }
    // With two variables a record takes four values. "1,5 2.5 10 20" is read as five, which leaves
    // one over for its one comma word, so the line is reported although it has a point. "1,5 2.5
    // 10" is read as exactly four and passes as a plain use of the comma.
    if (commas > 0 && (!point || valuesLeftOn(layout, l) == commas)) {
      if (lines.empty()) example = first;
      lines.push_back(l);
    }
  }
  if (lines.empty()) return lines;
  // The comma is certain to be found, because `example` passed decimalCommaWord.
  const std::string::size_type at = example.find(',');
  Finding& f = findings.add(
      "decimal-comma",
      "text that looks like a decimal comma: \"" + example + "\" is read as two values, " +
          example.substr(0, at) + " and " + example.substr(at + 1) + " (" +
          std::to_string(lines.size()) + " line" + (lines.size() == 1 ? "" : "s") +
          " like it, the first is line " + std::to_string(lines.front()) + ")",
      "a comma separates values: write decimals with a point (21.32)");
  f.line = lines.front();
  return lines;
}

// Whether the words of a line read like a record of `kind`: its count and
// its leading integers.
bool lineLooksLike(const std::vector<std::string>& words, DeckRecord kind, int32_t nv) {
  // convertIntegerText returns 0 for success. The bounds test comes first, so a short line gives
  // false and no access past its end.
  auto integerAt = [&](std::size_t i, int32_t& value) {
    return i < words.size() && convertIntegerText(words[i], value) == 0;
  };
  int32_t a = 0;
  int32_t b = 0;
  int32_t model = 0;
  // A pair names two different variables in increasing order. With nv = 2 only "1 2" can lead such
  // a line, and with nv = 1 nothing can.
  if (kind == DeckRecord::Pair)
    return std::ssize(words) >= recordValueCount(kind, nv) && integerAt(0, a) && integerAt(1, b) &&
           integerAt(2, model) && a >= 1 && a < b && b <= nv;
  // Only the variable number and the model are tested beyond the count, so a pair line can pass as
  // a variogram line too; reportSurplusRecord settles that.
  if (kind == DeckRecord::Variogram)
    return std::ssize(words) >= recordValueCount(kind, nv) && integerAt(0, a) &&
           integerAt(1, model) && a >= 1 && a <= nv;
  // The other kinds are not recognised by leading integers.
  return false;
}

std::vector<std::string> numberWords(const std::string& line) {
  std::vector<std::string> out;
  for (const std::string& w : wordsOf(line)) {
    // Stops at the first word that is not a number, so "12 7 note 5" gives 12 and 7, and a line
    // that starts with a word gives nothing.
    if (!looksLikeNumber(w)) break;
    out.push_back(w);
  }
  return out;
}

void checkUnreadable(const DeckLayout& layout, const std::string& text, Findings& findings) {
  const int32_t line = layout.stopLine;
  // A stop line outside the text, such as 0, gives an empty content instead of an access out of
  // range.
  const std::string content =
      line >= 1 && line <= static_cast<int32_t>(layout.lines.size()) ? layout.lines[line - 1] : "";
  const bool bom = text.rfind("\xEF\xBB\xBF", 0) == 0;
  if (line == 1 && bom) return;  // the byte-order mark is the cause
  std::vector<std::string> words = wordsOf(content);
  const auto lettered = std::count_if(words.begin(), words.end(), hasLetters);
  if (!words.empty() && lettered * 2 >= static_cast<long>(words.size()) &&
      (line == 1 || layout.stopKind == DeckRecord::Data ||
       layout.stopKind == DeckRecord::Control)) {
    Finding& f = findings.add(
        "header-line",
        "line " + std::to_string(line) + " looks like a header line: " + quoted(content) +
            " where the " + recordName(layout.stopKind) + " record (" +
            layoutOf(layout.stopKind, layout.variableCount) + ") was due",
        "a deck has no header lines: delete it, or write the words after the last value of a "
        "record, where they are skipped");
    f.line = line;
    return;
  }
  // The record that failed is numbered one above the records of its kind already in the layout.
  // The advice works out what the variable count demands: 3 variables need 3 variogram records and
  // 3 * 2 / 2 = 3 pair records.
  if (layout.stopKind == DeckRecord::Pair || layout.stopKind == DeckRecord::Variogram) {
    Finding& f = findings.add(
        "record-layout",
        "the reader stopped at line " + std::to_string(line) + " in " +
            recordName(layout.stopKind) + " record " +
            std::to_string(
                1 + std::count_if(layout.records.begin(), layout.records.end(),
                                  [&](const RecordMap& r) { return r.kind == layout.stopKind; })) +
            ", which takes " + layoutOf(layout.stopKind, layout.variableCount) + ": " +
            quoted(content),
        "a variable count of " + std::to_string(layout.variableCount) + " needs " +
            std::to_string(layout.variableCount) + " variogram record(s) and " +
            std::to_string(layout.variableCount * (layout.variableCount - 1) / 2) +
            " pair record(s): is one missing or one too many?");
    f.line = line;
    return;
  }
  // This depends on the wording of the reader's description: should "end of file" change there,
  // the finding would no longer appear. A stop for another reason adds nothing here.
  if (layout.stopReason.find("end of file") != std::string::npos) {
    findings.add("no-terminator", "the deck ends before its terminator record",
                 "close the data with a record of " + std::to_string(layout.variableCount) +
                     " value(s) and two zero coordinates");
  }
}

void checkByteOrderMark(const std::string& text, Findings& findings) {
  // rfind with position 0 tries only the start of the text, so each call is a prefix test that
  // does not scan the deck.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0 || text.rfind("\xFF\xFE", 0) == 0 ||
      text.rfind("\xFE\xFF", 0) == 0) {
    Finding& f = findings.add(
        "byte-order-mark",
        "the deck starts with a byte-order mark (an editor's marker of Unicode text), which "
        "the reader takes as part of the first value",
        "save the deck as plain ASCII text (\"UTF-8 without BOM\")");
    f.line = 1;
  }
}

// Records before the data: one line each, nothing number-like left over.
void checkRecordsBeforeData(const DeckLayout& layout, Findings& findings) {
  const int32_t nv = layout.variableCount;
  for (const RecordMap& r : layout.records) {
    // Records lie in the layout in the order they were read, so the first data or terminator
    // record ends the part of interest.
    if (r.kind == DeckRecord::Data || r.kind == DeckRecord::Terminator) break;
    // Variogram and pair records can occur several times, so only their names carry a number.
    const std::string name = std::string(recordName(r.kind)) + " record" +
                             (r.kind == DeckRecord::Variogram || r.kind == DeckRecord::Pair
                                  ? " " + std::to_string(r.ordinal)
                                  : "");
    // The values the record took from its last line and those skipped there add up to what the
    // line holds: a variogram record with all 8 values on one line and 1 left over is reported as
    // 9.
    if (r.unreadValues > 0) {
      // Before the data the values to spare shift nothing: only a warning.
      Finding& f = findings.add(
          Severity::Warning, "extra-values",
          "line " + std::to_string(r.lastLine) + " holds " +
              std::to_string(r.valuesOn(r.lastLine) + r.unreadValues) + " values where the " +
              name + " takes " + std::to_string(r.values.size()) + " (" + layoutOf(r.kind, nv) +
              "); the reader skips " + quoted(r.unread),
          "remove the extra values, or check that the variable count in the control record "
          "is the one meant");
      f.line = r.lastLine;
    }
    if (r.firstLine() != r.lastLine) {
      Finding& f = findings.add(
          "record-over-lines",
          "the " + name + " takes its values from lines " + std::to_string(r.firstLine()) + " to " +
              std::to_string(r.lastLine) + ": line " + std::to_string(r.firstLine()) +
              " holds only " + std::to_string(r.valuesOn(r.firstLine())) + " of its " +
              std::to_string(r.values.size()) + " values (" + layoutOf(r.kind, nv) + ")");
      f.line = r.firstLine();
    }
  }
}

// How many values a record takes from each of its lines.
std::vector<int32_t> signature(const RecordMap& r) {
  // Four values on one line give {4}; three on one line and the last on the next give {3, 1}.
  // Lines that supply nothing are left out, so a blank line inside a record does not make it look
  // different.
  std::vector<int32_t> counts;
  for (int32_t l = r.firstLine(); l <= r.lastLine; ++l)
    if (r.valuesOn(l) > 0) counts.push_back(r.valuesOn(l));
  return counts;
}

// The layout most data records share, taken as the intended one.
std::vector<int32_t> usualSignature(const std::vector<const RecordMap*>& data, int32_t nv) {
  std::map<std::vector<int32_t>, int32_t> signatures;
  for (const RecordMap* r : data) ++signatures[signature(*r)];
  // The starting value, a record whole on one line, is returned only when there are no data
  // records.
  std::vector<int32_t> usual{recordValueCount(DeckRecord::Data, nv)};
  int32_t best = 0;
  for (const auto& [sig, n] : signatures)
    if (n > best) best = n, usual = sig;
  return usual;
}

bool onLine(const std::vector<int32_t>& lines, int32_t line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The first data record, with values to spare, read like a pair or a
// variogram record: a record beyond those the variable count takes.
bool reportSurplusRecord(const DeckLayout& layout, const RecordMap& first, Findings& findings) {
  const int32_t nv = layout.variableCount;
  const std::vector<std::string> words = wordsOf(layout.lines[first.firstLine() - 1]);
  // Only data point 1 can be such a record, because the reader takes the lines that follow the
  // expected records as data from there on. It must also lie on one line, as only its first line
  // is examined.
  const bool shapedLikePair = first.ordinal == 1 && first.firstLine() == first.lastLine &&
                              lineLooksLike(words, DeckRecord::Pair, nv) && nv > 1;
  const bool shapedLikeVariogram = first.ordinal == 1 && first.firstLine() == first.lastLine &&
                                   lineLooksLike(words, DeckRecord::Variogram, nv);
  if (!shapedLikePair && !shapedLikeVariogram) return false;
  // Pair goes first because a pair line often fits a variogram as well: in "1 2 1 ..." the 2 can
  // be read as a model. The stricter shape therefore decides.
  const DeckRecord kind = shapedLikePair ? DeckRecord::Pair : DeckRecord::Variogram;
  const int32_t due = kind == DeckRecord::Pair ? nv * (nv - 1) / 2 : nv;
  Finding& f = findings.add(
      kind == DeckRecord::Pair ? FindingCode("pair-record-as-data")
                               : FindingCode("variogram-record-as-data"),
      "line " + std::to_string(first.firstLine()) + " looks like a " + recordName(kind) +
          " record (" + layoutOf(kind, nv) + ") but a variable count of " + std::to_string(nv) +
          " takes " + std::to_string(due) + " " + recordName(kind) + " record" +
          (due == 1 ? "" : "s") + ": it is read as data point 1",
      "delete the surplus record, or correct the variable count in the control record");
  f.line = first.firstLine();
  f.points = {1};
  // Tells checkExtraDataValues that the record is dealt with and must leave its list.
  return true;
}

// A first column counting 1, 2, 3 ... is a sample number.
bool sampleNumberColumn(const DeckLayout& layout, const std::vector<const RecordMap*>& data) {
  // Compares the first word of each record's first line with its position plus 1 and stops at the
  // first mismatch. An empty list would return true, so the caller asks only when there are at
  // least two data records.
  bool counting = true;
  for (std::size_t i = 0; i < data.size() && counting; ++i) {
    const std::vector<std::string> w = wordsOf(layout.lines[data[i]->firstLine() - 1]);
    int32_t number = 0;
    counting = !w.empty() && convertIntegerText(w[0], number) == 0 &&
               number == static_cast<int32_t>(i) + 1;
  }
  return counting;
}

// Extra values at the end of data lines. A record over several lines is
// reported with the odd records; a decimal comma has its own finding.
void checkExtraDataValues(const DeckLayout& layout, const std::vector<const RecordMap*>& data,
                          const std::vector<int32_t>& commaLines, Findings& findings) {
  const int32_t nv = layout.variableCount;
  std::vector<const RecordMap*> extra;
  for (const RecordMap* r : data)
    if (r->unreadValues > 0 && r->firstLine() == r->lastLine && !onLine(commaLines, r->lastLine))
      extra.push_back(r);
  // Erasing the reported record also makes the list shorter than `data`, so everyLine below is
  // false and the sample-number test is not made.
  if (!extra.empty() && reportSurplusRecord(layout, *extra.front(), findings))
    extra.erase(extra.begin());
  if (!extra.empty()) {
    const RecordMap& first = *extra.front();
    // A single data line that starts with 1 would pass as a counting column, so more than one is
    // required.
    const bool everyLine = extra.size() == data.size() && data.size() > 1;
    std::string message = std::to_string(extra.size()) + " data line" +
                          (extra.size() == 1 ? " holds" : "s hold") + " more values than the " +
                          std::to_string(recordValueCount(DeckRecord::Data, nv)) +
                          " a data record takes (" + layoutOf(DeckRecord::Data, nv) + "): line " +
                          std::to_string(first.lastLine) + " has " +
                          std::to_string(first.valuesOn(first.lastLine) + first.unreadValues) +
                          ", and the reader skips " + quoted(first.unread);
    std::optional<std::string> advice =
        "give each data record exactly its values; the coordinates are the "
        "last two, Y before X";
    FindingCode code = "extra-values";
    // With one variable, the line "1 0.5 10 20" is read as value 1, Y 0.5 and X 10, and the 20 is
    // skipped. The extra value at the end is then only a symptom, so the finding gets another code
    // and more text.
    if (everyLine && sampleNumberColumn(layout, data)) {
      code = "sample-number-column";
      message +=
          "; the first column counts 1, 2, 3 ...: a sample-number column, read as "
          "variable 1, shifts every value and the coordinates";
      advice.reset();  // the entry's
    }
    Finding& f = findings.add(code, message, advice);
    f.line = first.lastLine;
    for (const RecordMap* r : extra)
      if (f.points.size() < 20) f.points.push_back(r->ordinal);
  }
}

// Records that take their values from other lines than the usual layout.
void checkOddDataRecords(const DeckLayout& layout, const std::vector<const RecordMap*>& data,
                         const std::vector<int32_t>& commaLines, Findings& findings) {
  const int32_t nv = layout.variableCount;
  const std::vector<int32_t> usual = usualSignature(data, nv);
  // Records that take their values from other lines than the usual layout.
  std::vector<const RecordMap*> odd;
  // Measured against the usual layout and not against one line per record, so a deck that
  // regularly spreads its records over two lines gives no findings. Lines with decimal commas are
  // left out, since their commas already explain the odd count.
  for (const RecordMap* r : data)
    if (signature(*r) != usual && !onLine(commaLines, r->firstLine())) odd.push_back(r);
  for (const RecordMap* r : odd) {
    const int32_t first = r->firstLine();
    std::string message = "data point " + std::to_string(r->ordinal) + " takes its " +
                          std::to_string(recordValueCount(DeckRecord::Data, nv)) +
                          " values from lines " + std::to_string(first) + " to " +
                          std::to_string(r->lastLine) + ": line " + std::to_string(first) +
                          " holds " + std::to_string(r->valuesOn(first));
    // A record that borrowed its last value from the next line loses that line's remaining values:
    // with four values to a record, a line of three takes one from the next and the reader skips
    // what is left there.
    if (r->unreadValues > 0)
      message += ", and the rest of line " + std::to_string(r->lastLine) + ", " +
                 quoted(r->unread) + ", is skipped";
    Finding& f = findings.add("missing-values", message,
                              "a value is missing on line " + std::to_string(first) +
                                  ": every data line holds " + std::to_string(nv) +
                                  " value(s), then Y, then X");
    f.line = first;
    f.points = {r->ordinal};
    // The limit counts all findings gathered so far, not just those of this loop, and is tested
    // after adding, so at least one odd record is reported.
    if (findings.all().size() > 200) break;
  }
}

// Text after the terminator record is never read.
void checkAfterTerminator(const DeckLayout& layout, Findings& findings) {
  // Text after the terminator record is never read.
  const RecordMap* end = layout.terminator();
  int32_t after = 0;
  int32_t firstAfter = 0;
  for (std::size_t l = end->lastLine; l < layout.lines.size(); ++l) {
    // Closing notes in words are not counted; only lines that begin with a number look like data
    // left behind.
    if (isBlankLine(layout.lines[l]) || numberWords(layout.lines[l]).empty()) continue;
    if (after++ == 0) firstAfter = static_cast<int32_t>(l) + 1;
  }
  if (after > 0) {
    Finding& f = findings.add(
        "after-terminator",
        std::to_string(after) + " line" + (after == 1 ? "" : "s") +
            " with numbers after the terminator record (line " + std::to_string(end->firstLine()) +
            ", Y and X both zero) are never read",
        "a point at Y = 0 and X = 0 ends the data: if it is a real point, move it or shift the "
        "coordinates");
    f.line = firstAfter;
  }
}

}  // namespace

const char* recordName(DeckRecord kind) {
  const DeckRecordText* text = recordKindText(kind);
  // An unknown kind gives an empty string and not null, so callers can join the result to a
  // std::string directly.
  return text == nullptr ? "" : text->name;
}

void checkDeckShape(const DeckLayout& layout, const std::string& text, const InputDeck* deck,
                    Findings& findings) {
  checkByteOrderMark(text, findings);
  // In a complete deck the comma check ends with the terminator, since text after it is not read
  // as values. In an incomplete one all lines are searched, as a decimal comma may be why the
  // reading failed.
  const int32_t lastRead =
      layout.complete ? layout.records.back().lastLine : static_cast<int32_t>(layout.lines.size());
  const std::vector<int32_t> commaLines = checkDecimalCommas(layout, lastRead, findings);
  // The checks below need a full set of records and a terminator, so an unread or incomplete deck
  // goes no further than this.
  if (deck == nullptr || !layout.complete) {
    checkUnreadable(layout, text, findings);
    return;
  }
  checkRecordsBeforeData(layout, findings);
  // The pointers refer to elements of layout.records, which stays unchanged during the checks.
  std::vector<const RecordMap*> data;
  for (const RecordMap& r : layout.records)
    if (r.kind == DeckRecord::Data) data.push_back(&r);
  checkExtraDataValues(layout, data, commaLines, findings);
  checkOddDataRecords(layout, data, commaLines, findings);
  checkAfterTerminator(layout, findings);
}

}  // namespace cokmap::check
