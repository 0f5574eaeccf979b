#include "mapping/map_pictures.h"

#include <algorithm>
#include <cmath>

#include "companion/number_format.h"
#include "mapping/undefined_nodes.h"

namespace cokmap::mapping {

std::string fileStem(const std::string& description) {
  std::string stem = description;
  std::replace(stem.begin(), stem.end(), ' ', '_');
  return stem;
}

namespace {

// The map of a band of `variable` (0: the total variance) without the
// band's values: the title, the grid's place, the ramp, the points and the
// labels of the kinds of nodata.
draw::MapPicture mapOutline(const DeckGrid& deck, const std::string& description,
                            int32_t variable) {
  draw::MapPicture map;
  map.title = description;
  const std::string deckName = std::filesystem::path(deck.deckPath).filename().string();
  map.subtitle = deckName + ": " + std::to_string(deck.rowCount) + " rows x " +
                 std::to_string(deck.columnCount) + " columns of " +
                 companion::formatReal(deck.incrementX, 7) + " x " +
                 companion::formatReal(deck.incrementY, 7);
  const double west = static_cast<double>(deck.west.front()) - deck.incrementX / 2;
  const double north = static_cast<double>(deck.north.front()) + deck.incrementY / 2;
  map.grid = draw::GridImage{deck.rowCount,
                             deck.columnCount,
                             {west, west + deck.columnCount * deck.incrementX,
                              north - deck.rowCount * deck.incrementY, north},
                             {}};
  map.ramp = description.starts_with("estimate") ? &draw::ColourRamp::viridis()
                                                 : &draw::ColourRamp::magma();
  map.legendLabel = description;
  map.nodataLabels[nodataSkipped] = "skipped by the run";
  map.nodataLabels[nodataUnsampled] =
      variable == 0 ? "a variable has no sample among the neighbours"
                    : "variable " + std::to_string(variable) + " has no sample among the neighbours";
  map.nodataLabels[nodataTooWide] = "too wide for the printed field";

  // Points with a value of the band's variable (the total: of every
  // variable), and the others.
  draw::PointSeries sampled{{}, draw::sampledPointStyle(*map.ramp), "data point"};
  draw::PointSeries unsampled{{},
                              draw::unsampledPointStyle(*map.ramp),
                              variable == 0 ? "point missing a variable"
                                            : "point without variable " + std::to_string(variable)};
  for (const MapPoint& point : deck.points) {
    bool has = true;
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
                 variableOfBand(bands.descriptions.size(), deck.variableCount, band));
  map.grid->values = bands.values[band];
  map.grid->nodataKinds = nodataKinds;
  map.range = draw::ValueRange::of(bands.values[band]);
  return map;
}

PictureSamples::PictureSamples(const DeckGrid& deck, std::vector<std::string> descriptions)
    : deck_(deck) {
  for (size_t index = 0; index < descriptions.size(); ++index) {
    std::string& description = descriptions[index];
    Band band;
    band.variable = variableOfBand(descriptions.size(), deck.variableCount, index);
    const draw::MapPicture outline = mapOutline(deck, description, band.variable);
    band.sampling = draw::gridSampling(draw::mapFrame(outline), *outline.grid);
    band.values.resize(band.sampling.rows.size() * band.sampling.columns.size());
    band.kinds.resize(band.values.size());
    band.description = std::move(description);
    bands_.push_back(std::move(band));
  }
}

void PictureSamples::takeRow(int32_t row, std::span<const float> values) {
  const auto columns = static_cast<size_t>(deck_.columnCount);
  for (size_t index = 0; index < bands_.size(); ++index) {
    Band& band = bands_[index];
    const std::span<const float> own = values.subspan(index * columns, columns);
    const int64_t first = int64_t{row - 1} * deck_.columnCount;
    for (size_t column = 0; column < columns; ++column) {
      band.span.add(own[column]);
      if (!std::isfinite(own[column]))
        band.nodataPresent[nodataKindOf(deck_, first + static_cast<int64_t>(column),
                                        band.variable)] = true;
    }
    const std::vector<int32_t>& rows = band.sampling.rows;
    if (band.nextRow == rows.size() || rows[band.nextRow] != row - 1) continue;
    const std::vector<int32_t>& kept = band.sampling.columns;
    const size_t at = band.nextRow * kept.size();
    for (size_t place = 0; place < kept.size(); ++place) {
      const auto column = static_cast<size_t>(kept[place]);
      band.values[at + place] = own[column];
      if (!std::isfinite(own[column]))
        band.kinds[at + place] =
            nodataKindOf(deck_, first + static_cast<int64_t>(column), band.variable);
    }
    ++band.nextRow;
  }
}

draw::MapPicture PictureSamples::bandMap(size_t index) const {
  const Band& band = bands_[index];
  draw::MapPicture map = mapOutline(deck_, band.description, band.variable);
  map.grid->values = band.values;
  map.grid->nodataKinds = band.kinds;
  map.grid->sampledRows = band.sampling.rows;
  map.grid->sampledColumns = band.sampling.columns;
  map.grid->nodataPresent = band.nodataPresent;
  map.range = band.span.range();
  return map;
}

void drawPictures(const PictureSamples& samples, const std::filesystem::path& directory,
                  companion::PendingOutputs& outputs) {
  for (size_t band = 0; band < samples.bandCount(); ++band) {
    const draw::MapPicture map = samples.bandMap(band);
    const draw::Picture picture = draw::drawMap(map);
    companion::AtomicOutputFile& file = outputs.add(directory / (fileStem(map.title) + ".png"));
    picture.writePng(file.stream());
  }
}

}  // namespace cokmap::mapping
