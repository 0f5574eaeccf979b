/*
 * Finds the names of a deck's variables in the text after its variogram records, and handles name
 * lists given as options. A deck is gone through twice: the deck reader first notes the line where
 * each record ends, then the raw lines are walked again to that point and the name is cut from
 * each noted line. File and in-memory decks differ only in how they supply lines. Name comments
 * and option lists share one splitter, so commas inside parentheses behave alike in both.
 */
#include "input/variable_names.h"

#include <fstream>
#include <map>

#include "input/input_deck.h"
#include "textio/byte_stream.h"
#include "textio/file_layer.h"
#include "textio/free_format_reader.h"

namespace cokmap {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The line where each named variable's record ends (variable k -> line).
std::map<int32_t, int64_t> variogramLines(ByteSource& source, const std::string& name) {
  FreeFormatReader reader(source, name);
  InputDeck deck;
  std::map<int32_t, int64_t> lines;
  // The reader already stands on the line after the record, hence the minus one. A K given twice
  // keeps its later line.
  readDeckHead(reader, deck, [&](int32_t k) { lines[k] = reader.lineNumber() - 1; });
  return lines;
}

// The variables' names from the lines of the deck, which `nextLine` gives
// one by one from line 1 (false at the end).
template <typename NextLine>
std::vector<std::string> namesOnLines(const std::map<int32_t, int64_t>& lines,
                                      NextLine&& nextLine) {
  // The largest K read, which sizes the result; a K without a record below it stays an empty name.
  int32_t nv = 0;
  std::map<int64_t, std::vector<int32_t>> byLine;
  for (const auto& [k, line] : lines) {
    nv = std::max(nv, k);
    byLine[line].push_back(k);
  }
  std::vector<std::string> names(static_cast<std::size_t>(nv));
  std::string text;
  // Found lines are erased, so the walk stops at the last noted line and leaves the data records
  // unread.
  for (int64_t number = 1; !byLine.empty() && nextLine(text); ++number) {
    const auto found = byLine.find(number);
    if (found == byLine.end()) continue;
    for (int32_t k : found->second) names[static_cast<std::size_t>(k - 1)] = nameInComment(text, k);
    byLine.erase(found);
  }
  return names;
}

}  // namespace

std::vector<std::string> readVariableNames(const std::string& path) {
  std::map<int32_t, int64_t> lines;
  {
    const auto source = openDeck(path);
    lines = variogramLines(*source, path);
  }
  std::ifstream file(path, std::ios::binary);
  return namesOnLines(
      lines, [&file](std::string& line) { return static_cast<bool>(std::getline(file, line)); });
}

std::vector<std::string> variableNamesOfText(std::string_view text, const std::string& name) {
  MemorySource source(text);
  const auto lines = variogramLines(source, name);
  std::size_t at = 0;
  return namesOnLines(lines, [&](std::string& line) {
    // After a last line without a newline, `at` is one past the size, so this test must come
    // before the search.
    if (at >= text.size()) return false;
    const std::size_t end = std::min(text.find('\n', at), text.size());
    line.assign(text.substr(at, end - at));
    at = end + 1;
    return true;
  });
}

std::string nameInComment(std::string_view line, int32_t k) {
  // The reader takes a carriage return as the end of its line.
  line = line.substr(0, line.find('\r'));
  // The colon keeps variable 1 from matching "variable 12:".
  const std::string marker = "variable " + std::to_string(k) + ":";
  const auto at = line.find(marker);
  if (at == std::string_view::npos) return {};
  const std::vector<std::string> items = splitNameList(line.substr(at + marker.size()));
  return items.empty() ? std::string() : items.front();
}

std::string variableLabel(const std::vector<std::string>& names, int32_t k) {
  if (k >= 1 && static_cast<std::size_t>(k) <= names.size() && !names[k - 1].empty())
    return names[k - 1];
  return "variable " + std::to_string(k);
}

std::vector<std::string> splitNameList(std::string_view text) {
  std::vector<std::string> items;
  int depth = 0;
  std::size_t start = 0;
  // One step past the end acts as a closing comma, which ends the last item even inside an
  // unclosed parenthesis. In "A,pow(C, 2)" the comma at 1 cuts, the one at 7 has depth 1 and
  // stays, and the end at 11 closes "pow(C, 2)". Empty text yields one empty item.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    if (c == ',' && (depth == 0 || i == text.size())) {
      items.emplace_back(trimmed(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return items;
}

std::vector<std::string> parseNamesOption(std::string_view text) {
  std::vector<std::string> names = splitNameList(text);
  for (const std::string& name : names)
    if (name.empty())
      throw std::invalid_argument("--names: an empty name in '" + std::string(text) + "'");
  return names;
}

std::string namesCountProblem(const std::vector<std::string>& names, int32_t nv) {
  if (names.size() == static_cast<std::size_t>(nv)) return {};
  return "--names gives " + std::to_string(names.size()) + " name" +
         (names.size() == 1 ? "" : "s") + " for a deck of " + std::to_string(nv) + " variable" +
         (nv == 1 ? "" : "s");
}

}  // namespace cokmap
