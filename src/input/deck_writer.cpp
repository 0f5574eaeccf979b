#include "input/deck_writer.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "input/variable_names.h"
#include "textio/number_text.h"

namespace cokmap {
namespace {

const std::string& entry(const std::vector<std::string>& texts, std::size_t index) {
  static const std::string none;
  return index < texts.size() ? texts[index] : none;
}

// What is said of a record, after the blanks that part it from the
// record's values; a line end in it would begin a record, so it is a blank.
std::string commentOf(const std::string& text) {
  if (text.empty()) return text;
  std::string comment = "   " + text;
  std::replace_if(
      comment.begin(), comment.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return comment;
}

// Variable k's comment: its name in the form the companions read it, then
// the caller's text. A name that would read back as another is left out.
std::string variableComment(int32_t k, const std::string& name, const std::string& text) {
  std::string named = "variable " + std::to_string(k) + ": " + name;
  if (!text.empty()) named += ", " + text;
  const bool readsBack = !name.empty() && name.find_first_of("\r\n") == std::string::npos &&
                         nameInComment(named, k) == name;
  return commentOf(readsBack ? named : text);
}

void writeVariogram(std::ostream& out, const VariogramParams& v) {
  out << v.model << ' ' << realText(v.nugget) << ' ' << realText(v.sill) << ' ' << realText(v.range)
      << ' ' << realText(v.angle) << ' ' << realText(v.ratio) << ' ' << realText(v.influence);
}

}  // namespace

std::string realText(float value) {
  char buffer[40];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  // The program's own conversion decides: a text it reads to another value
  // is replaced by nine significant digits, which read back to the same
  // float, or where the reader refuses them as beyond the largest one (a
  // value next to it), by more digits, up to the seventeen that give the
  // value itself as a double.
  const auto readsBack = [&] {
    float back = 0;
    return convertRealText(std::string_view(buffer, result.ptr), back) == 0 && back == value;
  };
  for (int precision = 8; precision <= 16 && !readsBack(); ++precision)
    result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific,
                           precision);
  return std::string(buffer, result.ptr);
}

std::string writeDeckText(const InputDeck& deck, const std::vector<std::string>& names,
                          const DeckComments& comments) {
  std::ostringstream out;
  const RunOptions& o = deck.options;
  out << o.undersampledSwitch << ' ' << o.variableCount << ' ' << o.resultFileSwitch << ' '
      << o.artSwitch << commentOf(comments.control) << '\n';
  const GridSpec& g = deck.grid;
  out << g.rowCount << ' ' << g.columnCount << ' ' << realText(g.maxY) << ' ' << realText(g.maxX)
      << ' ' << realText(g.incrementX) << ' ' << realText(g.incrementY) << commentOf(comments.grid)
      << '\n';
  const int32_t nv = deck.variableCount();
  for (int32_t k = 1; k <= nv; ++k) {
    out << k << ' ';
    writeVariogram(out, deck.variogram(k));
    out << variableComment(k, entry(names, k - 1), entry(comments.variograms, k - 1)) << '\n';
  }
  for (int32_t i = 1; i < nv; ++i)
    for (int32_t j = i + 1; j <= nv; ++j) {
      const int32_t slot = pairSlot(i, j, nv);
      out << i << ' ' << j << ' ';
      writeVariogram(out, deck.crossVariogram(slot));
      out << commentOf(entry(comments.pairs, slot - 1)) << '\n';
    }
  for (std::size_t p = 0; p < deck.points.size(); ++p) {
    const DataPoint& point = deck.points[p];
    for (int32_t k = 0; k < nv; ++k) out << realText(point.values[k]) << ' ';
    out << realText(point.y) << ' ' << realText(point.x) << commentOf(entry(comments.points, p))
        << '\n';
  }
  for (int32_t k = 0; k < nv; ++k) out << "0 ";
  out << "0 0" << commentOf(comments.terminator) << '\n';
  return out.str();
}

}  // namespace cokmap
