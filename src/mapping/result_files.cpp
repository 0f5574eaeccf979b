/*
 * Reads the results of a run back as bands of values on the deck's grid, from CONTOR.DAT and
 * VARI.DAT together or from a saved console report. The work is one forward pass: LineReader
 * supplies lines, the field parsers turn fixed columns into numbers, NodeSequence checks a
 * record's place against the deck, and RowAssembler passes finished grid rows to a BandRowSink in
 * order. The stream functions feed the caller's sink, while the read functions gather the rows in
 * WholeBands. Bad input throws InputError, and by then the sink may already hold the rows before
 * it, so a caller must discard them.
 */
#include "mapping/result_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <string_view>

namespace cokmap::mapping {
namespace {

namespace fs = std::filesystem;

// Marks a node without a value, whether the run skipped it or its field was asterisks. The bands
// don't tell the two apart; only the asteriskFields count does. A parsed number can't be NaN,
// because fixedFieldValue accepts digits alone.
constexpr float noValue = std::numeric_limits<float>::quiet_NaN();

std::string quote(std::string_view text) { return "'" + std::string(text) + "'"; }

// One line at a time from a file of any size. Lines end with LF; a CR
// before it is dropped, so a file whose line ends were converted still
// reads. The last line's `terminated` says whether its line end is there.
class LineReader {
 public:
  // Binary mode keeps the bytes as they are in the file, which take() needs: its counts are
  // compared with a text that includes the line ends.
  explicit LineReader(const fs::path& path) : path_(path), stream_(path, std::ios::binary) {
    if (!stream_)
      throw InputError("cannot open " + path.string() + ": no such file, or no permission");
  }

  // The line is a view into buffer_, valid only until the next call of next() or take(), since
  // fill() moves and resizes the buffer. "ab\ncd" gives "ab" with terminated true, then "cd" with
  // terminated false, then a false return. A file that ends in LF gives no empty line after it.
  bool next(std::string_view& line, bool& terminated) {
    while (true) {
      const size_t end = buffer_.find('\n', position_);
      if (end != std::string::npos) {
        line = std::string_view(buffer_).substr(position_, end - position_);
        position_ = end + 1;
        terminated = true;
        break;
      }
      // fill() has moved the unread tail to the start of the buffer, so the search begins again
      // from position_ 0. When nothing more comes, a tail that is left is the unterminated last
      // line.
      if (!fill()) {
        if (position_ >= buffer_.size()) return false;
        line = std::string_view(buffer_).substr(position_);
        position_ = buffer_.size();
        terminated = false;
        break;
      }
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    ++lineNumber_;
    return true;
  }

  // Bytes before the first line (read directly, for the report's
  // opening); the lines they end still count.
  std::string take(size_t count) {
    // May return fewer than count bytes, when the file ends first; the caller has to compare sizes
    // or contents.
    while (buffer_.size() - position_ < count && fill()) {
    }
    const size_t available = std::min(count, buffer_.size() - position_);
    std::string bytes = buffer_.substr(position_, available);
    position_ += available;
    lineNumber_ += std::count(bytes.begin(), bytes.end(), '\n');
    return bytes;
  }

  int64_t lineNumber() const { return lineNumber_; }
  // Names the line returned last, so a message about a line must be made before the next one is
  // read.
  std::string where() const { return path_.string() + ", line " + std::to_string(lineNumber_); }

 private:
  // Drops the bytes already consumed and appends up to one chunk, so memory stays near one chunk
  // plus the longest line. Returns false at the end of the file.
  bool fill() {
    buffer_.erase(0, position_);
    position_ = 0;
    const size_t old = buffer_.size();
    buffer_.resize(old + chunk);
    stream_.read(buffer_.data() + old, chunk);
    const auto got = static_cast<size_t>(stream_.gcount());
    buffer_.resize(old + got);
    // A short read at the end of the file sets only the eof and fail bits; bad() is left for a
    // real read error, which must not pass for the end of the results.
    if (stream_.bad()) throw InputError("cannot read " + path_.string());
    return got > 0;
  }

  static constexpr size_t chunk = size_t{1} << 20;
  fs::path path_;
  std::ifstream stream_;
  std::string buffer_;
  size_t position_ = 0;
  int64_t lineNumber_ = 0;
};

std::string_view trimmedLeft(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// An integer field as the program writes it: blanks, an optional minus
// sign, digits. A field of asterisks overflowed and names no node.
int32_t integerFieldValue(std::string_view field, const LineReader& reader, std::string_view what) {
  // from_chars skips no blanks, so they are removed first. It also stops at the first character
  // that isn't a digit, and the test of result.ptr then refuses a blank within or after the
  // number: "   12" gives 12, while "  1 2" is an error, as is a number beyond int32_t.
  const std::string_view text = trimmedLeft(field);
  int32_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    if (!text.empty() && text.find_first_not_of('*') == std::string_view::npos) {
      throw InputError(reader.where() + ": the " + std::string(what) + " overflowed its field (" +
                       quote(field) + "), so the record names no node");
    }
    throw InputError(reader.where() + ": " + quote(field) + " is not a " + std::string(what));
  }
  return value;
}

// A fixed-point field with 3 decimals: blanks, an optional minus sign, the
// integer digits (none for a magnitude below 1), the point and 3 digits; or
// asterisks, when the value did not fit.
struct FieldValue {
  float value;
  bool asterisks;
};

FieldValue fixedFieldValue(std::string_view field, const LineReader& reader,
                           std::string_view what) {
  const std::string_view text = trimmedLeft(field);
  // Asterisks count as an overflow only when they fill the whole field, so "  ********" is
  // refused. A blank field fails here because its trimmed size is 0, and then fails the shape test
  // too.
  if (text.size() == field.size() && text.find_first_not_of('*') == std::string_view::npos) {
    return {noValue, true};
  }
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  const size_t point = digits.find('.');
  // The npos test must come first, because npos + 4 would wrap round to 3. For "     -.250" the
  // digits are ".250", with the point at 0 and size 4, which is accepted; "1.25" has size 4 where
  // 5 is needed and is refused.
  const bool shaped = point != std::string_view::npos && digits.size() == point + 4 &&
                      std::all_of(digits.begin(), digits.end(),
                                  [](char c) { return c == '.' || (c >= '0' && c <= '9'); }) &&
                      digits.find('.', point + 1) == std::string_view::npos;
  float value = 0;
  if (shaped) {
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (result.ec == std::errc() && result.ptr == text.data() + text.size()) return {value, false};
  }
  throw InputError(reader.where() + ": " + quote(field) + " is not a printed " + std::string(what) +
                   " (digits with 3 decimals, or asterisks)");
}

std::string nodeName(int32_t row, int32_t column) {
  return "node (" + std::to_string(row) + ", " + std::to_string(column) + ")";
}

// Follows the records through the grid in visiting order and checks that
// exactly the nodes the deck estimates have one.
class NodeSequence {
 public:
  // Keeps a reference to the deck, which must outlive this object.
  explicit NodeSequence(const DeckGrid& deck) : deck_(deck) {}

  // Returns the node's index; throws for a node outside the grid, out of
  // order, skipped by the run, or after a node the run estimated but that
  // has no record.
  int64_t record(int32_t row, int32_t column, const LineReader& reader) {
    if (row < 1 || row > deck_.rowCount || column < 1 || column > deck_.columnCount) {
      throw InputError(reader.where() + ": " + nodeName(row, column) + " is outside the grid of " +
                       deck_.deckPath + " (" + std::to_string(deck_.rowCount) + " rows, " +
                       std::to_string(deck_.columnCount) +
                       " columns): the results are of another deck");
    }
    // Nodes are numbered from 0 along the rows, in 64 bits so that a large grid doesn't overflow.
    // With 4 columns, node (2, 3) is 1 * 4 + 2 = 6.
    const int64_t index = int64_t{row - 1} * deck_.columnCount + (column - 1);
    // Equality is included, so a second record for the same node is refused as well.
    if (index <= last_) {
      throw InputError(reader.where() + ": " + nodeName(row, column) +
                       " is out of visiting order (after " + previousName() +
                       "; rows run north to south, columns west to east)");
    }
    // Must run before last_ moves on, since it looks at the nodes strictly between last_ and
    // index: with last_ 6 and index 9, nodes 7 and 8. It only notes a gap, and finish() throws it.
    noteGap(index, [&reader] { return reader.where(); });
    if (!deck_.estimated[static_cast<size_t>(index)]) {
      throw InputError(
          reader.where() + ": a record for " + nodeName(row, column) + ", which " + deck_.deckPath +
          " skips (fewer than 3 data points within reach): the results are of another deck");
    }
    last_ = index;
    ++recorded_;
    return index;
  }

  // At the end of the records: no estimated node may remain. A gap found
  // earlier is reported only now, so that two records in the wrong order
  // are reported as such rather than as a missing node.
  void finish(const std::string& where) {
    noteGap(deck_.nodeCount(), [&where] { return where; });
    if (!firstGap_.empty()) throw InputError(firstGap_);
  }

  int64_t recorded() const { return recorded_; }

 private:
  // `where` makes the place's name only for a gap: a record is read far
  // more often than a message is made.
  template <typename Where>
  void noteGap(int64_t index, const Where& where) {
    // Only the first gap is kept. Once there is one, later records cost no further scan; until
    // then each node is looked at once at most over the whole run.
    if (!firstGap_.empty()) return;
    for (int64_t node = last_ + 1; node < index; ++node) {
      if (!deck_.estimated[static_cast<size_t>(node)]) continue;
      const auto row = static_cast<int32_t>(node / deck_.columnCount + 1);
      const auto column = static_cast<int32_t>(node % deck_.columnCount + 1);
      // Only finish() passes nodeCount() as the index, because record() has already refused nodes
      // outside the grid. That tells a run that ended early from a hole between two records.
      const bool atEnd = index == deck_.nodeCount();
      firstGap_ =
          where() + ": no record for " + nodeName(row, column) +
          (atEnd ? ", though " + deck_.deckPath +
                       " estimates it (the records end before it): the run did not finish, or "
                       "the results are of another deck"
                 : " before this one, though " + deck_.deckPath +
                       " estimates it: the results are of another deck, or the file was edited");
      return;
    }
  }

  // Called only when index <= last_, so last_ is no longer -1 and the division gives a real node.
  std::string previousName() const {
    return nodeName(static_cast<int32_t>(last_ / deck_.columnCount + 1),
                    static_cast<int32_t>(last_ % deck_.columnCount + 1));
  }

  const DeckGrid& deck_;
  int64_t last_ = -1;
  int64_t recorded_ = 0;
  std::string firstGap_;  // the first estimated node without a record, as a message
};

// Gathers the values of the grid row being read and hands each row to the
// sink once every record before the next row's is read.
class RowAssembler {
 public:
  // A grid without nodes (a count of zero or below) has no rows to hand
  // over: every record of it is outside the grid.
  RowAssembler(const DeckGrid& deck, size_t bandCount, BandRowSink& sink)
      : columns_(deck.nodeCount() > 0 ? static_cast<size_t>(deck.columnCount) : 0),
        rowCount_(deck.nodeCount() > 0 ? deck.rowCount : 0),
        values_(bandCount * columns_, noValue),
        sink_(sink) {}

  // Nodes must arrive in visiting order, since a row handed over can't be changed. A jump from row
  // 1 to row 3 hands over rows 1 and 2, the second all NaN. The division by columns_ relies on
  // NodeSequence::record having accepted the node, which rules out a grid without columns.
  void store(size_t band, int64_t node, FieldValue field) {
    const auto row = static_cast<int32_t>(node / static_cast<int64_t>(columns_) + 1);
    while (row_ < row) handOver();
    // The row buffer holds one band after another: with 4 columns, band 2 at column index 1 is
    // element 2 * 4 + 1 = 9.
    values_[band * columns_ + static_cast<size_t>(node % static_cast<int64_t>(columns_))] =
        field.value;
    // Counts fields, not nodes: a node with two overflowed values adds 2.
    if (field.asterisks) ++counts_.asteriskFields;
  }

  // After the last record: the rows after it have no values.
  ResultCounts finish(int64_t recordedNodes, int64_t nodeCount) {
    while (row_ <= rowCount_) handOver();
    counts_.recordedNodes = recordedNodes;
    // Call this after NodeSequence::finish has passed; the difference is then exactly the nodes
    // that the deck doesn't estimate.
    counts_.skippedNodes = nodeCount - recordedNodes;
    return counts_;
  }

 private:
  // The sink gets a view of values_, which is cleared as soon as takeRow returns, so it must copy
  // what it keeps. Without the clearing, a skipped node would show the value of the row to its
  // north.
  void handOver() {
    sink_.takeRow(row_, values_);
    std::fill(values_.begin(), values_.end(), noValue);
    ++row_;
  }

  // Must stay declared before values_, whose size is computed from it: members are initialised in
  // the order of their declaration.
  size_t columns_;
  int32_t rowCount_;
  int32_t row_ = 1;
  std::vector<float> values_;
  BandRowSink& sink_;
  ResultCounts counts_;
};

// The sink of readResultFiles and readConsoleReport: every row kept.
class WholeBands : public BandRowSink {
 public:
  // withVariances has to match the reader that fills this sink: 2 * nv + 1 bands for the result
  // files, nv + 1 for the report. With more bands here than in the row, takeRow would read past
  // the end of the row.
  WholeBands(const DeckGrid& deck, bool withVariances) : columns_(deck.columnCount) {
    bands_.descriptions = resultBandDescriptions(deck, withVariances);
    bands_.values.assign(bands_.descriptions.size(),
                         std::vector<float>(static_cast<size_t>(deck.nodeCount()), noValue));
  }
  void takeRow(int32_t row, std::span<const float> values) override {
    const auto columns = static_cast<size_t>(columns_);
    for (size_t band = 0; band < bands_.values.size(); ++band) {
      // Turns the row's layout into one array per band. With 4 columns, row 3 of band 1 goes from
      // elements 4 to 7 of the row to elements 8 to 11 of that band.
      std::copy_n(values.begin() + static_cast<ptrdiff_t>(band * columns), columns,
                  bands_.values[band].begin() +
                      static_cast<ptrdiff_t>(static_cast<size_t>(row - 1) * columns));
    }
  }
  // Moves the bands out, so it can be called only once, after the last row.
  ResultBands take(const ResultCounts& counts) {
    bands_.recordedNodes = counts.recordedNodes;
    bands_.skippedNodes = counts.skippedNodes;
    bands_.asteriskFields = counts.asteriskFields;
    return std::move(bands_);
  }

 private:
  int32_t columns_;
  ResultBands bands_;
};

// A record of the full length is refused too when its line end is missing, since the run may have
// stopped while writing.
void requireLineEnd(bool terminated, const LineReader& reader) {
  if (!terminated) {
    throw InputError(reader.where() +
                     ": the last record is cut short (no line end): the files of a "
                     "run that did not finish");
  }
}

std::string layoutMismatch(const LineReader& reader, size_t got, size_t expected, int32_t nv,
                           std::string_view fields) {
  return reader.where() + ": a record of " + std::to_string(got) + " characters, where a deck of " +
         std::to_string(nv) + " variable" + (nv == 1 ? "" : "s") + " gives " +
         std::to_string(expected) + " (" + std::string(fields) + ")";
}

// One VARI.DAT record: 9 blanks, " ROW = ", I5, " COL = ", I5,
// " VARIABLE = ", I5, 10 blanks, " VARIANCE = ", F10.3.
struct VarianceRecord {
  int32_t row, column, variable;
  FieldValue variance;
};

VarianceRecord varianceRecord(std::string_view line, const LineReader& reader) {
  constexpr size_t length = 82;
  const auto literal = [&](size_t at, std::string_view text) {
    return line.substr(at, text.size()) == text;
  };
  // The size is tested first, because substr throws std::out_of_range when it starts beyond the
  // end of a short line. The literals and the four fields together cover all 82 columns.
  if (line.size() != length || !literal(0, "         ") || !literal(9, " ROW = ") ||
      !literal(21, " COL = ") || !literal(33, " VARIABLE = ") || !literal(50, "          ") ||
      !literal(60, " VARIANCE = ")) {
    throw InputError(reader.where() +
                     ": not a variance record (\"ROW = ... COL = ... VARIABLE = ... "
                     "VARIANCE = ...\", 82 characters): " +
                     quote(line));
  }
  return {integerFieldValue(line.substr(16, 5), reader, "row number"),
          integerFieldValue(line.substr(28, 5), reader, "column number"),
          integerFieldValue(line.substr(45, 5), reader, "variable number"),
          fixedFieldValue(line.substr(72, 10), reader, "variance")};
}

// Reads the run's opening lines, after the file-name prompt if the deck
// was named at the prompt; throws InputError naming the first line that
// differs from what a run of the deck prints.
void skipReportHead(LineReader& reader, const DeckGrid& deck, const fs::path& path) {
  const std::string& head = deck.reportHead;
  // Compared byte for byte, with the CRs that next() would drop. On a match the reader stands just
  // after the head, ready for the first line of the results.
  std::string opening = reader.take(head.size());
  const std::string_view prompt = "File name missing or blank - please enter file name";
  if (opening != head && opening.starts_with(prompt)) {
    // The prompt and its answer push the head further down, so more bytes are read and the head is
    // looked for by its first 64 characters, then compared whole. It is found only if it starts
    // within the first 4096 bytes.
    const std::string more = reader.take(4096);
    const std::string joined = opening + more;
    const size_t at = joined.find(std::string_view(head).substr(0, 64));
    if (at != std::string::npos && joined.compare(at, head.size(), head) == 0) {
      opening = head;
      // The search has read beyond the head, and the reader can't go back. A new one takes exactly
      // the bytes up to the head's end, which also keeps line numbers counted from the top of the
      // file: a head of 1000 bytes at offset 120 means 1120 bytes.
      reader = LineReader(path);
      reader.take(at + head.size());
    }
  }
  if (opening != head) {
    // Name the first line that differs.
    size_t line = 1;
    size_t column = 0;
    // Leaves in column the offset at which the differing line starts, so that the message shows
    // that line from its beginning. If the report is shorter than the head, the loop ends with the
    // report.
    for (size_t at = 0; at < std::min(opening.size(), head.size()) && opening[at] == head[at];
         ++at) {
      if (head[at] == '\n') {
        ++line;
        column = at + 1;
      }
    }
    const auto lineAt = [column](const std::string& text) {
      const std::string rest = text.substr(std::min(column, text.size()));
      std::string shown = rest.substr(0, rest.find('\r'));
      shown.erase(std::remove_if(shown.begin(), shown.end(), [](char c) { return c < ' '; }),
                  shown.end());
      return shown;
    };
    throw InputError(path.string() + ", line " + std::to_string(line) + ": " +
                     quote(lineAt(opening)) + ", where a run of " + deck.deckPath + " prints " +
                     quote(lineAt(head)) +
                     ": not the console report of this deck (or not a report at all)");
  }
}

}  // namespace

void requireResultRecords(const std::string& deckPath, bool resultFiles) {
  if (!resultFiles) {
    throw InputError(
        deckPath +
        ": the result-file switch (third value of the first record) is "
        "not 1, so the run wrote no records to CONTOR.DAT or VARI.DAT; map the run's saved "
        "console report instead: --report FILE");
  }
}

// The order is a contract: the stream functions store their values by these positions, and
// bandVariable and bandFileStem decode them. With two variables named "CU" and "" the bands are
// "estimate CU", "estimate 2", the variances likewise, then "total variance".
std::vector<std::string> resultBandDescriptions(const DeckGrid& deck, bool withVariances) {
  std::vector<std::string> descriptions;
  const int32_t nv = deck.variableCount;
  const auto label = [&deck](int32_t k) {
    const bool named = static_cast<size_t>(k) <= deck.names.size() && !deck.names[k - 1].empty();
    return named ? deck.names[k - 1] : std::to_string(k);
  };
  for (int32_t k = 1; k <= nv; ++k) descriptions.push_back("estimate " + label(k));
  if (withVariances) {
    for (int32_t k = 1; k <= nv; ++k) descriptions.push_back("variance " + label(k));
  }
  descriptions.push_back("total variance");
  return descriptions;
}

// Returns the variable's number from 1, or 0 for the last band, the total variance. With nv 2 and
// 5 bands the results are 1, 2, 1, 2, 0; with 3 bands, 1, 2, 0. The early return also avoids a
// remainder by zero when nv is 0 and there is one band.
int32_t bandVariable(int32_t nv, size_t bandCount, size_t band) {
  if (band + 1 >= bandCount) return 0;
  return static_cast<int32_t>(band % static_cast<size_t>(nv)) + 1;
}

std::string bandFileStem(int32_t nv, size_t bandCount, size_t band) {
  const int32_t k = bandVariable(nv, bandCount, band);
  if (k == 0) return "total_variance";
  // Uses the number even when the variable has a name, so the stems stay distinct when two names
  // are equal. With nv 2 and 5 bands, band 3 is "variance_2".
  return (band < static_cast<size_t>(nv) ? "estimate_" : "variance_") + std::to_string(k);
}

// Reads the two files in step: each CONTOR.DAT record is followed by its nv records from VARI.DAT,
// so neither file is held in memory. With nv 2 the bands are estimates 0 and 1, variances 2 and 3,
// and total variance 4.
ResultCounts streamResultFiles(const DeckGrid& deck, const fs::path& contor, const fs::path& vari,
                               BandRowSink& sink) {
  requireResultRecords(deck.deckPath, deck.resultFiles);
  const int32_t nv = deck.variableCount;
  RowAssembler bands(deck, 2 * static_cast<size_t>(nv) + 1, sink);
  LineReader estimates(contor);
  LineReader variances(vari);
  NodeSequence sequence(deck);
  // Two integers of 5 columns, then nv estimates and the total variance of 10 each: 40 characters
  // for nv 2.
  const size_t length = 10 + 10 * static_cast<size_t>(nv + 1);
  std::string_view line;
  bool terminated = false;
  while (estimates.next(line, terminated)) {
    if (line.size() != length) {
      // A short line without its end is reported as an unfinished run; other wrong lengths point
      // to a deck with another number of variables.
      if (!terminated && line.size() < length) requireLineEnd(terminated, estimates);
      throw InputError(layoutMismatch(estimates, line.size(), length, nv,
                                      "ROW, COL, the estimates and the total variance"));
    }
    requireLineEnd(terminated, estimates);
    const int32_t row = integerFieldValue(line.substr(0, 5), estimates, "row number");
    const int32_t column = integerFieldValue(line.substr(5, 5), estimates, "column number");
    const int64_t node = sequence.record(row, column, estimates);
    for (int32_t k = 0; k <= nv; ++k) {
      const FieldValue field = fixedFieldValue(line.substr(10 + 10 * static_cast<size_t>(k), 10),
                                               estimates, k < nv ? "estimate" : "total variance");
      bands.store(k < nv ? static_cast<size_t>(k) : static_cast<size_t>(2 * nv), node, field);
    }
    // The node's NV variance records, in variable order.
    for (int32_t k = 1; k <= nv; ++k) {
      std::string_view varianceLine;
      bool varianceTerminated = false;
      if (!variances.next(varianceLine, varianceTerminated)) {
        throw InputError(
            vari.string() + " ends after line " + std::to_string(variances.lineNumber()) +
            ", before the variance of variable " + std::to_string(k) + " of " +
            nodeName(row, column) + " (" + estimates.where() + "): the files are not of one run");
      }
      if (!varianceTerminated) requireLineEnd(varianceTerminated, variances);
      const VarianceRecord record = varianceRecord(varianceLine, variances);
      // Row, column and variable are all compared, so a lost or repeated variance record is caught
      // at once instead of shifting the later values to other nodes.
      if (record.row != row || record.column != column || record.variable != k) {
        throw InputError(variances.where() + ": the variance of variable " +
                         std::to_string(record.variable) + " of " +
                         nodeName(record.row, record.column) + ", where the variance of variable " +
                         std::to_string(k) + " of " + nodeName(row, column) + " (" +
                         estimates.where() + ") belongs: the files are not of one run");
      }
      bands.store(static_cast<size_t>(nv + k - 1), node, record.variance);
    }
  }
  // Comes before bands.finish, so that missing records throw instead of being handed over as rows
  // of NaN.
  sequence.finish(contor.string());
  std::string_view extra;
  if (variances.next(extra, terminated)) {
    throw InputError(variances.where() + ": a variance record after the last node of " +
                     contor.string() + ": the files are not of one run");
  }
  return bands.finish(sequence.recorded(), deck.nodeCount());
}

ResultCounts streamConsoleReport(const DeckGrid& deck, const fs::path& path, BandRowSink& sink) {
  const int32_t nv = deck.variableCount;
  RowAssembler bands(deck, static_cast<size_t>(nv) + 1, sink);
  LineReader reader(path);
  skipReportHead(reader, deck, path);
  NodeSequence sequence(deck);
  // Two integers of 4 columns, then NORTH, WEST, nv estimates and the variance of 9 each: 53
  // characters for nv 2.
  const size_t length = 8 + 9 * static_cast<size_t>(nv + 3);
  const std::string_view stop = "Stop - Program terminated.";
  std::string_view line;
  bool terminated = false;
  bool first = true;
  bool stopped = false;
  while (reader.next(line, terminated)) {
    if (first) {  // the heading's last (empty) record
      first = false;
      if (!line.empty())
        throw InputError(reader.where() + ": " + quote(line) + " after the results heading");
      continue;
    }
    // Tested before the length, which the stop message would fail. What follows the message isn't
    // read.
    if (line == stop) {
      stopped = true;
      break;
    }
    if (line.size() != length) {
      if (!terminated) {
        throw InputError(reader.where() +
                         ": the last result row is cut short: the report of a run "
                         "that did not finish");
      }
      throw InputError(layoutMismatch(reader, line.size(), length, nv,
                                      "ROW, COL, NORTH, WEST, the estimates and the variance"));
    }
    const int32_t row = integerFieldValue(line.substr(0, 4), reader, "row number");
    const int32_t column = integerFieldValue(line.substr(4, 4), reader, "column number");
    const int64_t node = sequence.record(row, column, reader);
    // Coordinates are compared as printed text, so no tolerance is needed: the deck's values go
    // through the same 9-column format. The indices are in range because record() has accepted the
    // node.
    const std::string north = printedField(deck.north[static_cast<size_t>(row - 1)], 9);
    const std::string west = printedField(deck.west[static_cast<size_t>(column - 1)], 9);
    if (line.substr(8, 9) != north || line.substr(17, 9) != west) {
      throw InputError(reader.where() + ": " + nodeName(row, column) + " at NORTH " +
                       quote(trimmedLeft(line.substr(8, 9))) + ", WEST " +
                       quote(trimmedLeft(line.substr(17, 9))) + ", where " + deck.deckPath +
                       " puts it at " + quote(trimmedLeft(north)) + ", " +
                       quote(trimmedLeft(west)) + ": the report is of another deck");
    }
    for (int32_t k = 0; k <= nv; ++k) {
      const FieldValue field = fixedFieldValue(line.substr(26 + 9 * static_cast<size_t>(k), 9),
                                               reader, k < nv ? "estimate" : "variance");
      bands.store(static_cast<size_t>(k), node, field);
    }
  }
  // Tested before sequence.finish, so a report that breaks off is described as unfinished rather
  // than as lacking a node. It also catches a full-length last row without a line end, which the
  // loop accepts.
  if (!stopped) {
    throw InputError(path.string() + " ends after " + std::to_string(sequence.recorded()) +
                     " result rows without the stop message (\"" + std::string(stop) +
                     "\"): the report of a run that did not finish");
  }
  sequence.finish(path.string());
  return bands.finish(sequence.recorded(), deck.nodeCount());
}

ResultBands readResultFiles(const DeckGrid& deck, const fs::path& contor, const fs::path& vari) {
  WholeBands bands(deck, true);
  // The argument is evaluated before take() runs, so all rows are in place when the bands are
  // moved out.
  return bands.take(streamResultFiles(deck, contor, vari, bands));
}

ResultBands readConsoleReport(const DeckGrid& deck, const fs::path& path) {
  WholeBands bands(deck, false);
  return bands.take(streamConsoleReport(deck, path, bands));
}

}  // namespace cokmap::mapping
