/*
 * Maps a deck's text to its records, tying each value to its line, by letting the program's own
 * reader run with an observer attached. mapDeck splits the text into lines and starts the read;
 * LayoutRecorder collects one record at a time and appends it to the layout when it ends. A
 * RunError ends the read but not the mapping: the records completed so far stay, with the line and
 * reason of the stop. The lookups then search those records, and those that return a line give 0
 * when nothing matches.
 */
#include "input/deck_layout.h"

#include <algorithm>
#include <cctype>

#include "core/run_error.h"
#include "textio/byte_stream.h"
#include "textio/free_format_reader.h"
#include "textio/number_text.h"

namespace cokmap {
namespace {

// Records the layout while the program's own reader reads the deck: each
// value is tied to the line it came from, and the text each record leaves
// unread is kept.
class LayoutRecorder : public DeckObserver {
 public:
  LayoutRecorder(const std::string& text, DeckLayout& layout) : text_(text), layout_(layout) {}

  void recordStarted(DeckRecord kind, int32_t ordinal) override {
    current_ = RecordMap{};
    current_.kind = kind;
    current_.ordinal = ordinal;
    // Noted at the start, so that a failure within the record leaves its kind in the layout.
    layout_.stopKind = kind;
    ended_ = false;
  }

  void valueRead(const ReadTarget& target, bool given, int64_t line, uint64_t) override {
    ValueSite site;
    site.line = static_cast<int32_t>(line);
    // A value not given still gets a site, which keeps the positions used by value(0) and value(1)
    // in step with the reads.
    site.null = !given;
    site.value = target.kind() == ReadTarget::Kind::Integer ? double(target.integer())
                                                            : double(target.real());
    current_.values.push_back(site);
  }

  void requestEnded(int64_t line, uint64_t offset) override {
    const auto at = static_cast<std::size_t>(offset);
    current_.lastLine = static_cast<int32_t>(line);
    // Right after a line feed, or at either end of the text, the request left nothing unread on
    // its line.
    const bool endedByLine = at == 0 || at >= text_.size() || text_[at - 1] == '\n';
    if (endedByLine) return;
    std::size_t stop = at;
    while (stop < text_.size() && text_[stop] != '\n' && text_[stop] != '\r') ++stop;
    current_.unread = text_.substr(at, stop - at);
    // Counts only the leading numbers: an unread rest of "7 8 abc 9" gives 2, as the count stops
    // at abc.
    for (const std::string& word : wordsOf(current_.unread)) {
      if (!looksLikeNumber(word)) break;
      ++current_.unreadValues;
    }
  }

  void recordEnded(DeckRecord kind) override {
    // The kind reported at the end replaces the one given at the start.
    current_.kind = kind;
    ended_ = true;
    if (kind == DeckRecord::Control)
      layout_.variableCount = static_cast<int32_t>(current_.value(1));
    if (kind == DeckRecord::Terminator) layout_.complete = true;
    layout_.records.push_back(current_);
  }

  // A deck rejected for the values of a whole record stops at the value
  // it rejects (the variable count, or the pair's I); a failure within a
  // record stops where the reader stood.
  int32_t stopLine(const FreeFormatReader& reader) const {
    // Past this test records cannot be empty: ended_ becomes true only in recordEnded, which also
    // appends the record.
    if (!ended_) return static_cast<int32_t>(reader.takenLine());
    const RecordMap& record = layout_.records.back();
    return record.kind == DeckRecord::Control && record.values.size() > 1 ? record.values[1].line
                                                                          : record.firstLine();
  }

 private:
  const std::string& text_;
  DeckLayout& layout_;
  RecordMap current_;
  bool ended_ = false;
};

}  // namespace

int32_t RecordMap::valuesOn(int32_t line) const {
  return static_cast<int32_t>(std::count_if(values.begin(), values.end(),
                                            [line](const ValueSite& s) { return s.line == line; }));
}

// The pointer refers into records, so it holds only while that vector is left unchanged.
const RecordMap* DeckLayout::pointRecord(int32_t p) const {
  for (const RecordMap& r : records)
    if (r.kind == DeckRecord::Data && r.ordinal == p) return &r;
  return nullptr;
}

const RecordMap* DeckLayout::terminator() const {
  return !records.empty() && records.back().kind == DeckRecord::Terminator ? &records.back()
                                                                           : nullptr;
}

int32_t DeckLayout::variogramLine(int32_t k) const {
  int32_t line = 0;  // a later record for the same K replaces an earlier one
  for (const RecordMap& r : records)
    if (r.kind == DeckRecord::Variogram && static_cast<int32_t>(r.value(0)) == k)
      line = r.firstLine();
  return line;
}

// The indices must match in the order the deck gives them: a record for 2, 1 is not found as 1, 2.
// The last match wins.
int32_t DeckLayout::pairLine(int32_t i, int32_t j) const {
  int32_t line = 0;
  for (const RecordMap& r : records)
    if (r.kind == DeckRecord::Pair && static_cast<int32_t>(r.value(0)) == i &&
        static_cast<int32_t>(r.value(1)) == j)
      line = r.firstLine();
  return line;
}

// The control and grid records are found by position, first and second, not by kind.
int32_t DeckLayout::controlLine() const { return records.empty() ? 0 : records[0].firstLine(); }
int32_t DeckLayout::gridLine() const { return records.size() < 2 ? 0 : records[1].firstLine(); }

// The words of a line as any of `separators` separate them.
std::vector<std::string> splitWords(const std::string& line, std::string_view separators) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : line) {
    if (separators.find(c) != std::string_view::npos) {
      // Adjacent separators yield no empty word: "1,,2" gives just 1 and 2.
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::vector<std::string> wordsOf(const std::string& line) { return splitWords(line, " \t,"); }

bool looksLikeNumber(const std::string& word) {
  float value = 0;
  if (word.find('*') != std::string::npos) return true;  // a repeat count
  // A word without a digit, such as "-" or ".", is refused before any conversion is tried.
  return std::any_of(word.begin(), word.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }) &&
         convertRealText(word, value) == 0;
}

DeckLayout mapDeck(const std::string& text, const std::string& name) {
  DeckLayout layout;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      // Cuts at the first carriage return, so a line ended by CR LF is kept without either
      // character.
      const auto cr = line.find('\r');
      layout.lines.push_back(cr == std::string::npos ? line : line.substr(0, cr));
      line.clear();
    } else {
      line += c;
    }
  }
  // Text after the last line feed counts as a line: "a\nb" gives two lines, while "a\n" gives one.
  if (!line.empty()) {
    const auto cr = line.find('\r');
    layout.lines.push_back(cr == std::string::npos ? line : line.substr(0, cr));
  }
  MemorySource source(text);
  FreeFormatReader reader(source, name);
  LayoutRecorder recorder(text, layout);
  try {
    // The deck returned is dropped; what matters here is what the recorder noted on the way.
    readInputDeck(reader, &recorder);
  } catch (const RunError& error) {
    // Asks the reader where it stood, which is why reader and recorder are declared outside the
    // try block.
    layout.stopLine = recorder.stopLine(reader);
    layout.stopReason = error.description();
  }
  return layout;
}

}  // namespace cokmap
