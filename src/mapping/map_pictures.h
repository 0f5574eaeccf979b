#pragma once
// One picture per band: the band in its colour ramp (viridis for
// estimates, magma for variances), nodata as stripes, the data points on
// top (a point without a value of the band's variable drawn as a ring),
// north up, coordinate ticks, a legend bar and a title naming the band and
// the deck.

#include <filesystem>

#include "companion/pending_outputs.h"
#include "draw/draw.h"
#include "mapping/deck_grid.h"
#include "mapping/result_files.h"

namespace cokmap::mapping {

// "estimate 1" -> "estimate_1": a band's description as a file name.
std::string fileStem(const std::string& description);

// The map of band `band` of bands held whole (tests look at its pixels).
draw::MapPicture bandMap(const DeckGrid& deck, const ResultBands& bands, size_t band);

// What the pictures need of bands read a row at a time, kept as the rows
// pass: each band's range, whether it has nodata, and the values of the
// cells its picture shows (draw::gridSampling), which are all drawGrid
// reads: at most a value per device pixel, whatever the grid's size. The
// pictures are those of the bands held whole.
class PictureSamples : public BandRowSink {
 public:
  PictureSamples(const DeckGrid& deck, std::vector<std::string> descriptions);
  void takeRow(int32_t row, std::span<const float> values) override;

  size_t bandCount() const { return bands_.size(); }
  // The map of band `band`, once every row was taken.
  draw::MapPicture bandMap(size_t band) const;

 private:
  struct Band {
    std::string description;
    draw::GridSampling sampling;
    std::vector<float> values;  // sampling.rows x sampling.columns
    draw::ValueSpan span;
    bool hasNodata = false;
    size_t nextRow = 0;  // the place in sampling.rows of the next row kept
  };
  const DeckGrid& deck_;
  std::vector<Band> bands_;
};

// Draws every band to "<description>.png" in `directory`, under temporary
// names added to `outputs`.
void drawPictures(const PictureSamples& samples, const std::filesystem::path& directory,
                  companion::PendingOutputs& outputs);

}  // namespace cokmap::mapping
