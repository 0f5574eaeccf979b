/*
 * Turns result bands into map pictures and writes them as PNG files. Both ways of getting a
 * picture start from one shared outline and then add values, nodata kinds and a value range: one
 * from bands held whole, the other from samples gathered while the rows pass. For the second way,
 * the constructor settles from the outline which cells to keep, takeRow must then receive the rows
 * in ascending order, and only after the last one are bandMap and drawPictures complete.
 */
#include "mapping/map_pictures.h"

#include <algorithm>
#include <cmath>

#include "companion/number_format.h"
#include "input/variable_names.h"
#include "mapping/undefined_nodes.h"

namespace cokmap::mapping {

namespace {

// The map of a band without the band's values: the title, the grid's
// place, the ramp, the points and the masked nodes' legend entry (it takes
// its room beside the map, so it is part of the picture's size).
draw::MapPicture mapOutline(const DeckGrid& deck, const std::string& description, int32_t variable,
                            const std::string& maskedLabel = {}) {
  draw::MapPicture map;
  map.title = description;
  map.maskedLabel = maskedLabel;
  const std::string deckName = std::filesystem::path(deck.deckPath).filename().string();
  map.subtitle = deckName + ": " + std::to_string(deck.rowCount) + " rows x " +
                 std::to_string(deck.columnCount) + " columns of " +
                 companion::formatReal(deck.incrementX, 7) + " x " +
                 companion::formatReal(deck.incrementY, 7);
  // west and north hold cell centres, so half an increment leads to the outer edge: a first centre
  // at 10 with an increment of 2 and 5 columns gives cells from 9 to 19.
  const double west = static_cast<double>(deck.west.front()) - deck.incrementX / 2;
  const double north = static_cast<double>(deck.north.front()) + deck.incrementY / 2;
  const draw::Extent cells{west, west + deck.columnCount * deck.incrementX,
                           north - deck.rowCount * deck.incrementY, north};
  // The values stay empty here, since the outline serves to measure the picture before there are
  // any; both bandMap functions fill them in.
  map.grid = draw::GridImage{deck.rowCount, deck.columnCount, cells, {}};
  // The map is the grid: a strip cut from a larger survey is drawn as a
  // strip, and the points beyond it are left out.
  map.extent = cells;
  // The ramp hangs on the text of the description: one that does not start with "estimate" is
  // coloured as a variance.
  map.ramp = description.starts_with("estimate") ? &draw::ColourRamp::viridis()
                                                 : &draw::ColourRamp::magma();
  map.legendLabel = description;
  map.nodataLabels[nodataSkipped] = "skipped by the run";
  map.nodataLabels[nodataUnsampled] =
      variable == 0 ? "a variable has no sample among the neighbours"
                    : variableLabel(deck.names, variable) + " has no sample among the neighbours";
  map.nodataLabels[nodataTooWide] = "too wide for the printed field";

  // Points with a value of the band's variable (the total: of every
  // variable), and the others.
  draw::PointSeries sampled{{}, draw::sampledPointStyle(*map.ramp), "data point"};
  draw::PointSeries unsampled{{},
                              draw::unsampledPointStyle(*map.ramp),
                              variable == 0
                                  ? "point missing a variable"
                                  : "point without " + variableLabel(deck.names, variable)};
  // The comparisons are strict, so a point exactly on the outer edge of the grid is still drawn.
  for (const MapPoint& point : deck.points) {
    if (point.x < cells.xMin || point.x > cells.xMax || point.y < cells.yMin ||
        point.y > cells.yMax)
      continue;
    bool has = true;
    // For the total variance one missing value is enough: with three variables, a point that has
    // the first and third but not the second goes to the unsampled series.
    if (variable == 0) {
      for (int32_t k = 1; k <= deck.variableCount; ++k) has = has && point.hasValue[k - 1];
    } else {
      has = point.hasValue[variable - 1];
    }
    (has ? sampled : unsampled).points.push_back({point.x, point.y});
  }
  if (!sampled.points.empty()) map.points.push_back(sampled);
  if (!unsampled.points.empty()) map.points.push_back(unsampled);
  return map;
}

}  // namespace

draw::MapPicture bandMap(const DeckGrid& deck, const ResultBands& bands, size_t band,
                         std::span<const uint8_t> nodataKinds) {
  draw::MapPicture map =
      mapOutline(deck, bands.descriptions[band],
                 bandVariable(deck.variableCount, bands.descriptions.size(), band));
  map.grid->values = bands.values[band];
  map.grid->nodataKinds = nodataKinds;
  map.range = draw::ValueRange::of(bands.values[band]);
  return map;
}

// The deck and the mask are kept by reference and pointer, so both must outlive this object.
PictureSamples::PictureSamples(const DeckGrid& deck, std::vector<std::string> descriptions,
                               const std::vector<uint8_t>* masked, double maskDistance)
    : deck_(deck), masked_(masked), maskDistance_(maskDistance) {
  for (size_t index = 0; index < descriptions.size(); ++index) {
    std::string& description = descriptions[index];
    Band band;
    band.variable = bandVariable(deck.variableCount, descriptions.size(), index);
    // The outline must be the one bandMap builds later, masked label included: the label changes
    // the picture's size, and with it the rows and columns worth keeping.
    const draw::MapPicture outline = mapOutline(deck, description, band.variable, maskedLabel());
    const draw::PictureSize size = draw::mapPictureSize(outline);
    band.sampling =
        draw::gridSampling(draw::mapFrame(outline), *outline.grid, size.width, size.height);
    band.values.resize(band.sampling.rows.size() * band.sampling.columns.size());
    band.kinds.resize(band.values.size());
    if (masked_ != nullptr) band.masked.resize(band.values.size());
    // Moved only now, because the outline above reads it; the vector keeps its size, which
    // bandVariable needs on each pass.
    band.description = std::move(description);
    bands_.push_back(std::move(band));
  }
}

void PictureSamples::takeRow(int32_t row, std::span<const float> values) {
  // Rows count from 1 and nodes from 0: with 100 columns, row 3 starts at node 200. The product is
  // taken in 64 bits so that a large grid does not overflow it.
  const int64_t first = int64_t{row - 1} * deck_.columnCount;
  states_.resize(static_cast<size_t>(deck_.columnCount));
  for (size_t column = 0; column < states_.size(); ++column)
    states_[column] = nodeState(deck_, first + static_cast<int64_t>(column));
  takeRow(row, values, states_);
}

// `values` holds the row once per band, one band after the other: with 100 columns, band index 2
// has entries 200 to 299.
void PictureSamples::takeRow(int32_t row, std::span<const float> values,
                             std::span<const uint8_t> states) {
  const auto columns = static_cast<size_t>(deck_.columnCount);
  for (size_t index = 0; index < bands_.size(); ++index) {
    Band& band = bands_[index];
    const std::span<const float> own = values.subspan(index * columns, columns);
    // The row's entries of the mask: a masked node's NaN is no nodata.
    const uint8_t* mask =
        masked_ != nullptr ? masked_->data() + static_cast<size_t>(row - 1) * columns : nullptr;
    // Every column of every row counts here, kept or not, so that the range and the nodata kinds
    // describe the whole band and not just its sampled cells.
    for (size_t column = 0; column < columns; ++column) {
      band.span.add(own[column]);
      if (!std::isfinite(own[column]) && (mask == nullptr || mask[column] == 0))
        band.nodataPresent[nodataKindOf(states[column], band.variable)] = true;
    }
    const std::vector<int32_t>& rows = band.sampling.rows;
    // The kept rows count from 0, so an entry of 4 waits for row 5. nextRow moves on only at a
    // match: if a kept row were passed over, no later row would be stored.
    if (band.nextRow == rows.size() || rows[band.nextRow] != row - 1) continue;
    const std::vector<int32_t>& kept = band.sampling.columns;
    // The samples lie row by row: with 300 kept columns, the third kept row starts at entry 600.
    const size_t start = band.nextRow * kept.size();
    for (size_t place = 0; place < kept.size(); ++place) {
      const auto column = static_cast<size_t>(kept[place]);
      band.values[start + place] = own[column];
      if (!std::isfinite(own[column]))
        band.kinds[start + place] = nodataKindOf(states[column], band.variable);
      if (mask != nullptr) band.masked[start + place] = mask[column];
    }
    ++band.nextRow;
  }
}

draw::MapPicture PictureSamples::bandMap(size_t index) const {
  const Band& band = bands_[index];
  draw::MapPicture map = mapOutline(deck_, band.description, band.variable, maskedLabel());
  map.grid->values = band.values;
  map.grid->nodataKinds = band.kinds;
  if (masked_ != nullptr) map.grid->masked = band.masked;
  // The grid keeps its full row and column counts, so these lists are what ties each sample to its
  // place in it.
  map.grid->sampledRows = band.sampling.rows;
  map.grid->sampledColumns = band.sampling.columns;
  map.grid->nodataPresent = band.nodataPresent;
  // Covers the rows taken so far, hence the need to wait for the last one.
  map.range = band.span.range();
  return map;
}

std::string PictureSamples::maskedLabel() const {
  if (masked_ == nullptr) return {};
  return "farther than " + companion::formatReal(maskDistance_, 6) + " from data";
}

// Pictures are made one at a time and added in band order. The stem is the one writeRaster uses
// when it writes one file per band, so a band's picture and raster then differ only in extension.
void drawPictures(const PictureSamples& samples, const std::filesystem::path& directory,
                  companion::PendingOutputs& outputs) {
  for (size_t band = 0; band < samples.bandCount(); ++band) {
    const draw::MapPicture map = samples.bandMap(band);
    const draw::Picture picture = draw::drawMap(map);
    companion::AtomicOutputFile& file = outputs.add(
        directory / (bandFileStem(samples.variableCount(), samples.bandCount(), band) + ".png"));
    picture.writePng(file.stream());
  }
}

}  // namespace cokmap::mapping
