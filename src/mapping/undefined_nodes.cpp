#include "mapping/undefined_nodes.h"

#include <cmath>
#include <limits>

namespace cokmap::mapping {

int32_t variableOfBand(const ResultBands& bands, int32_t variableCount, size_t band) {
  if (band + 1 >= bands.values.size()) return 0;
  return static_cast<int32_t>(band % static_cast<size_t>(variableCount)) + 1;
}

namespace {

bool lacks(uint8_t mask, int32_t variable) {
  return variable == 0 ? mask != 0 : (mask & (1u << (variable - 1))) != 0;
}

}  // namespace

std::vector<int64_t> blankUnsampledNodes(const DeckGrid& deck, ResultBands& bands) {
  const int32_t nv = deck.variableCount;
  std::vector<int64_t> counts(static_cast<size_t>(nv), 0);
  for (int64_t node = 0; node < deck.nodeCount(); ++node) {
    const uint8_t mask = deck.unsampledVariables(node);
    if (mask == 0) continue;
    for (size_t band = 0; band < bands.values.size(); ++band) {
      if (lacks(mask, variableOfBand(bands, nv, band)))
        bands.values[band][static_cast<size_t>(node)] = std::numeric_limits<float>::quiet_NaN();
    }
    for (int32_t k = 1; k <= nv; ++k) counts[static_cast<size_t>(k - 1)] += lacks(mask, k);
  }
  return counts;
}

std::vector<uint8_t> nodataKinds(const DeckGrid& deck, const ResultBands& bands, size_t band) {
  // The run writes a record for exactly the nodes it estimates, so an
  // estimated node without a value that is no unsampled one is a field of
  // asterisks.
  const int32_t variable = variableOfBand(bands, deck.variableCount, band);
  std::vector<uint8_t> kinds(static_cast<size_t>(deck.nodeCount()), nodataSkipped);
  for (int64_t node = 0; node < deck.nodeCount(); ++node) {
    const auto cell = static_cast<size_t>(node);
    if (deck.estimated[cell] == 0 || std::isfinite(bands.values[band][cell])) continue;
    kinds[cell] = lacks(deck.unsampledVariables(node), variable) ? nodataUnsampled : nodataTooWide;
  }
  return kinds;
}

std::string unsampledClauses(const std::vector<int64_t>& counts) {
  std::string text;
  for (size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] == 0) continue;
    if (!text.empty()) text += "; ";
    text += std::to_string(counts[k]) + (counts[k] == 1 ? " node" : " nodes") +
            " where variable " + std::to_string(k + 1) +
            " has no sample among the neighbours (nodata)";
  }
  return text;
}

}  // namespace cokmap::mapping
