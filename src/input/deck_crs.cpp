#include "input/deck_crs.h"

#include <fstream>

namespace cokmap {
namespace {

// The control and grid records come first; a deck that spreads them over
// more lines than this names no CRS in the form cokmap-deck writes.
constexpr int headLines = 8;

std::string crsOnLine(std::string_view line) {
  const auto at = line.find(deckCrsMark);
  if (at == std::string_view::npos) return {};
  std::string_view crs = line.substr(at + deckCrsMark.size());
  while (!crs.empty() && (crs.back() == '\r' || crs.back() == ' ' || crs.back() == '\t'))
    crs.remove_suffix(1);
  return std::string(crs);
}

}  // namespace

std::string crsOfDeckText(std::string_view text) {
  for (int n = 0; n < headLines && !text.empty(); ++n) {
    const auto end = text.find('\n');
    const std::string crs = crsOnLine(text.substr(0, end));
    if (!crs.empty()) return crs;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

std::string readDeckCrs(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string head, line;
  for (int n = 0; n < headLines && std::getline(file, line); ++n) head += line + "\n";
  return crsOfDeckText(head);
}

}  // namespace cokmap
