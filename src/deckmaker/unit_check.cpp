/*
 * Grows one bounding box per variable from the samples holding it, then compares the longer sides
 * of the smallest and largest boxes and returns at most one warning.
 */
#include "deckmaker/unit_check.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "companion/number_format.h"

namespace cokmap::deckmaker {
namespace {

std::string number(double value) { return companion::formatReal(value, 6); }

struct Box {
  // Starts inverted, so the first sample sets all four bounds; a box that gets no sample keeps a
  // side of -infinity. The later initialisers read minX, so it must stay declared first.
  double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX, maxY = -minX;
  long count = 0;
  double side() const { return std::max(maxX - minX, maxY - minY); }
  std::string text() const {
    return "X " + number(minX) + " to " + number(maxX) + ", Y " + number(minY) + " to " +
           number(maxY);
  }
};

}  // namespace

std::vector<std::string> unitWarnings(const SampleTable& table) {
  const int nv = table.variableCount();
  if (nv < 2) return {};
  std::vector<Box> boxes(static_cast<std::size_t>(nv));
  for (const Sample& s : table.samples)
    for (int k = 0; k < nv; ++k) {
      if (SampleTable::missing(s.values[static_cast<std::size_t>(k)])) continue;
      Box& b = boxes[static_cast<std::size_t>(k)];
      b.minX = std::min(b.minX, s.x);
      b.maxX = std::max(b.maxX, s.x);
      b.minY = std::min(b.minY, s.y);
      b.maxY = std::max(b.maxY, s.y);
      ++b.count;
    }
  std::size_t small = 0, large = 0;
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    if (boxes[k].side() < boxes[small].side()) small = k;
    if (boxes[k].side() > boxes[large].side()) large = k;
  }
  const double ratio = boxes[large].side() / boxes[small].side();
  // A smallest side of 0 (a single point) or -infinity (no samples) gives no usable ratio and ends
  // here. Sides of 250 and 25000 give exactly 100, which does warn.
  if (!(boxes[small].side() > 0) || ratio < unitSpreadFactor) return {};
  return {"warning: " + table.source + ": the samples of " + table.names[large] + " span " +
          number(boxes[large].side()) + " (" + boxes[large].text() + "), about " +
          std::to_string(std::llround(ratio)) + " times the " + number(boxes[small].side()) +
          " of those of " + table.names[small] + " (" + boxes[small].text() +
          "): units differ? (km against m?) Give every variable's coordinates in one unit; "
          "until then the variograms, the fits and their advice mean nothing"};
}

}  // namespace cokmap::deckmaker
