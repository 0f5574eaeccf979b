#pragma once
// One picture per band: the band in its colour ramp (viridis for
// estimates, magma for variances), nodata as stripes, the data points on
// top (a point without a value of the band's variable drawn as a ring),
// north up, coordinate ticks, a legend bar and a title naming the band and
// the deck.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

#include "companion/pending_outputs.h"
#include "draw/draw.h"
#include "mapping/deck_grid.h"
#include "mapping/result_files.h"

namespace cokmap::mapping {

// The map of band `band` of bands held whole (tests look at its pixels).
// `nodataKinds` (undefined_nodes.h) tells the kinds of nodata apart, each
// with its own legend entry; empty, every nodata cell is drawn as skipped.
draw::MapPicture bandMap(const DeckGrid& deck, const ResultBands& bands, size_t band,
                         std::span<const uint8_t> nodataKinds = {});

// What the pictures need of bands read a row at a time, kept as the rows
// pass: each band's range, the kinds of nodata it has, and the values of
// the cells its picture shows (draw::gridSampling) with the kinds of those
// without one, which are all drawGrid reads: at most a value per device
// pixel, whatever the grid's size. The pictures are those of the bands
// held whole.
//
// With `masked` (one entry per node, 1 for a node left out by
// --mask-distance, whose values come as NaN), the pictures show those nodes
// white with their own legend entry, "farther than D from data".
class PictureSamples : public BandRowSink {
 public:
  PictureSamples(const DeckGrid& deck, std::vector<std::string> descriptions,
                 const std::vector<uint8_t>* masked = nullptr, double maskDistance = 0);
  // The kinds of nodata from the deck's bits of the nodes (DeckGrid's
  // `estimated` and `unsampled`).
  void takeRow(int32_t row, std::span<const float> values) override;
  // The same with the row's node states (nodeState, undefined_nodes.h),
  // one per column, for a deck whose bits are not kept.
  void takeRow(int32_t row, std::span<const float> values, std::span<const uint8_t> states);

  size_t bandCount() const { return bands_.size(); }
  int32_t variableCount() const { return deck_.variableCount; }
  // The map of band `band`, once every row was taken.
  draw::MapPicture bandMap(size_t band) const;

 private:
  std::string maskedLabel() const;
  struct Band {
    std::string description;
    draw::GridSampling sampling;
    int32_t variable = 0;         // 0: the total variance
    std::vector<float> values;    // sampling.rows x sampling.columns
    std::vector<uint8_t> kinds;   // as values: the nodata kind of those without one
    std::vector<uint8_t> masked;  // as values, when a mask is given
    draw::ValueSpan span;
    std::array<bool, draw::nodataKindCount> nodataPresent{};
    size_t nextRow = 0;  // the place in sampling.rows of the next row kept
  };
  const DeckGrid& deck_;
  const std::vector<uint8_t>* masked_;
  double maskDistance_;
  std::vector<Band> bands_;
  std::vector<uint8_t> states_;  // the row's node states, from the deck's bits
};

// Draws every band to "<file stem>.png" (bandFileStem: estimate_1.png ...)
// in `directory`, under temporary names added to `outputs`.
void drawPictures(const PictureSamples& samples, const std::filesystem::path& directory,
                  companion::PendingOutputs& outputs);

}  // namespace cokmap::mapping
