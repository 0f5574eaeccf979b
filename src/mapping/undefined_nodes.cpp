/*
 * Turns cells of nodes that lack samples of a variable into NaN and tells the kinds of empty cell
 * apart. The blanking sits between a reader and the next sink, counting nodes per variable as rows
 * pass; bands held whole are fed through that same sink and written back in place. The kind of an
 * empty cell is worked out later from the deck's masks, not from the values.
 */
#include "mapping/undefined_nodes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cokmap::mapping {

bool lacksVariable(uint8_t unsampledMask, int32_t variable) {
  // Bit K - 1 stands for variable K: mask 2 lacks variable 2 but not 1, and variable 0 is lacking
  // as soon as one bit is set.
  return variable == 0 ? unsampledMask != 0 : (unsampledMask & (1u << (variable - 1))) != 0;
}

bool lacksVariable(const DeckGrid& deck, int64_t node, int32_t variable) {
  return lacksVariable(deck.unsampledVariables(node), variable);
}

uint8_t nodeState(const DeckGrid& deck, int64_t node) {
  return nodeState(deck.estimated[static_cast<size_t>(node)], deck.unsampledVariables(node));
}

// State 5 is an estimated node with mask 2: variable 2 gives nodataUnsampled, variable 1
// nodataTooWide.
uint8_t nodataKindOf(uint8_t state, int32_t variable) {
  if ((state & 1u) == 0) return nodataSkipped;
  return lacksVariable(static_cast<uint8_t>(state >> 1), variable) ? nodataUnsampled
                                                                   : nodataTooWide;
}

uint8_t nodataKindOf(const DeckGrid& deck, int64_t node, int32_t variable) {
  return nodataKindOf(nodeState(deck, node), variable);
}

UnsampledBlanking::UnsampledBlanking(const DeckGrid& deck, size_t bandCount, BandRowSink& next)
    : deck_(deck),
      bandCount_(bandCount),
      next_(next),
      counts_(static_cast<size_t>(deck.variableCount), 0) {}

void UnsampledBlanking::takeRow(int32_t row, std::span<const float> values) {
  // Without masks there is nothing to blank, so the row goes on uncopied and the counts stay 0.
  if (deck_.unsampled.empty()) {
    next_.takeRow(row, values);
    return;
  }
  row_.assign(values.begin(), values.end());
  const auto columns = static_cast<size_t>(deck_.columnCount);
  // Rows count from 1 and nodes from 0: with 10 columns, row 3 starts at node 20.
  const int64_t first = int64_t{row - 1} * deck_.columnCount;
  for (size_t column = 0; column < columns; ++column) {
    const int64_t node = first + static_cast<int64_t>(column);
    if (deck_.unsampledVariables(node) == 0) continue;
    for (size_t band = 0; band < bandCount_; ++band) {
      // The total variance has variable 0, so one lacking variable blanks it, while the bands of
      // the sampled variables keep their values.
      if (lacksVariable(deck_, node, bandVariable(deck_.variableCount, bandCount_, band)))
        row_[band * columns + column] = std::numeric_limits<float>::quiet_NaN();
    }
    // Counted per node, outside the band loop, so a variable with both an estimate and a variance
    // band counts once.
    for (int32_t k = 1; k <= deck_.variableCount; ++k)
      counts_[static_cast<size_t>(k - 1)] += lacksVariable(deck_, node, k);
  }
  next_.takeRow(row, row_);
}

std::vector<int64_t> blankUnsampledNodes(const DeckGrid& deck, ResultBands& bands) {
  // The whole bands pass row by row through the same blanking.
  class Into : public BandRowSink {
   public:
    explicit Into(ResultBands& bands, size_t columns) : bands_(bands), columns_(columns) {}
    void takeRow(int32_t row, std::span<const float> values) override {
      for (size_t band = 0; band < bands_.values.size(); ++band)
        std::copy_n(values.begin() + static_cast<ptrdiff_t>(band * columns_), columns_,
                    bands_.values[band].begin() + static_cast<ptrdiff_t>((row - 1) * columns_));
    }

   private:
    ResultBands& bands_;
    size_t columns_;
  };
  const auto columns = static_cast<size_t>(deck.columnCount);
  Into into(bands, columns);
  UnsampledBlanking blanking(deck, bands.values.size(), into);
  // Each row is gathered here first, so writing it back never overlaps what is being read.
  std::vector<float> row(bands.values.size() * columns);
  for (int32_t r = 1; r <= deck.rowCount; ++r) {
    for (size_t band = 0; band < bands.values.size(); ++band)
      std::copy_n(bands.values[band].begin() + static_cast<ptrdiff_t>((r - 1) * columns), columns,
                  row.begin() + static_cast<ptrdiff_t>(band * columns));
    blanking.takeRow(r, row);
  }
  return blanking.counts();
}

std::vector<uint8_t> nodataKinds(const DeckGrid& deck, const ResultBands& bands, size_t band) {
  const int32_t variable = bandVariable(deck.variableCount, bands.values.size(), band);
  // Cells with a finite value also stay nodataSkipped, so a kind means something only where the
  // band has no value.
  std::vector<uint8_t> kinds(static_cast<size_t>(deck.nodeCount()), nodataSkipped);
  for (int64_t node = 0; node < deck.nodeCount(); ++node) {
    const auto cell = static_cast<size_t>(node);
    if (!std::isfinite(bands.values[band][cell])) kinds[cell] = nodataKindOf(deck, node, variable);
  }
  return kinds;
}

std::string unsampledClauses(const std::vector<int64_t>& counts,
                             const std::vector<std::string>& names, const std::string& lack) {
  std::string text;
  for (size_t k = 0; k < counts.size(); ++k) {
    if (counts[k] == 0) continue;
    if (!text.empty()) text += "; ";
    text += std::to_string(counts[k]) + (counts[k] == 1 ? " node" : " nodes") + " where variable " +
            std::to_string(k + 1) +
            (k < names.size() && !names[k].empty() ? " (" + names[k] + ")" : "") + " " + lack +
            " (nodata)";
  }
  return text;
}

}  // namespace cokmap::mapping
