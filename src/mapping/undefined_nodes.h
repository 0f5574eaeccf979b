#pragma once
// Values a run prints that are not estimates, and why a band has no value.
//
// The program keeps the 10 nearest eligible points of a node whatever they
// hold. In an undersampled deck all of them can miss variable K: the
// system then has no weight for K's unbiasedness condition, it is singular,
// and the numbers printed for K (its estimate and variance, and so the
// total variance) are whatever the elimination left. Those cells are
// nodata, counted apart. Fields printed as asterisks are nodata too, for
// another reason: each kind is drawn with its own legend entry.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mapping/deck_grid.h"
#include "mapping/result_files.h"

namespace cokmap::mapping {

// Whether node `node` has no sample of `variable` among its neighbours
// (variable 0, the total variance: of any variable).
bool lacksVariable(const DeckGrid& deck, int64_t node, int32_t variable);
// The same of a node whose mask of such variables is `unsampledMask`
// (DeckGrid::unsampledVariables).
bool lacksVariable(uint8_t unsampledMask, int32_t variable);

// The kinds of nodata (draw::GridImage's nodataKinds), and the kind of the
// cell of node `node` in a band of `variable` that has no value: a node
// the run skipped, one without a sample of the band's variable among its
// neighbours, or a field of asterisks (the run writes a record for exactly
// the nodes it estimates, so an estimated node without a value that is no
// unsampled one is such a field).
inline constexpr uint8_t nodataSkipped = 0;
inline constexpr uint8_t nodataUnsampled = 1;
inline constexpr uint8_t nodataTooWide = 2;
uint8_t nodataKindOf(const DeckGrid& deck, int64_t node, int32_t variable);

// What a node's nodata kinds depend on, in one byte: 1 for a node the run
// estimates, plus twice the mask of the variables without a sample among
// its neighbours (DeckGrid::unsampledVariables). A job that estimates the
// nodes itself hands the states on row by row instead of keeping the
// grid's bits.
inline uint8_t nodeState(bool estimated, uint8_t unsampledMask) {
  return static_cast<uint8_t>((estimated ? 1u : 0u) | (estimated ? unsampledMask << 1 : 0u));
}
uint8_t nodeState(const DeckGrid& deck, int64_t node);
// The kind of nodata of a node of state `state` in a band of `variable`.
uint8_t nodataKindOf(uint8_t state, int32_t variable);

// Between the reader and `next`: makes the cells of nodes without a sample
// of a variable among their neighbours nodata in that variable's bands and
// in the total variance, and counts the nodes per variable.
class UnsampledBlanking : public BandRowSink {
 public:
  UnsampledBlanking(const DeckGrid& deck, size_t bandCount, BandRowSink& next);
  void takeRow(int32_t row, std::span<const float> values) override;
  // Per variable (entry K - 1): the nodes where K has no sample among the
  // neighbours, of the rows taken.
  const std::vector<int64_t>& counts() const { return counts_; }

 private:
  const DeckGrid& deck_;
  size_t bandCount_;
  BandRowSink& next_;
  std::vector<float> row_;
  std::vector<int64_t> counts_;
};

// The same on bands held whole; returns the counts.
std::vector<int64_t> blankUnsampledNodes(const DeckGrid& deck, ResultBands& bands);

// The nodata kind of each node of band `band` of bands held whole.
std::vector<uint8_t> nodataKinds(const DeckGrid& deck, const ResultBands& bands, size_t band);

// "12 nodes where variable 2 has no sample among the neighbours (nodata)",
// one clause per variable with such nodes, joined by "; "; empty for none.
// With `names`, a named variable's clause names it: "variable 2 (Co)".
// `lack` says what the variable lacks there ("has fewer than 3 samples
// among the neighbours" under a smallest count).
std::string unsampledClauses(const std::vector<int64_t>& counts,
                             const std::vector<std::string>& names = {},
                             const std::string& lack = "has no sample among the neighbours");

}  // namespace cokmap::mapping
