#include "mapping/map_pictures.h"

#include <algorithm>
#include <cmath>

#include "companion/number_format.h"

namespace cokmap::mapping {

std::string fileStem(const std::string& description) {
  std::string stem = description;
  std::replace(stem.begin(), stem.end(), ' ', '_');
  return stem;
}

namespace {

// The variable (1..NV) a band's description names, or 0 for the total.
int32_t bandVariable(const std::string& description) {
  const size_t space = description.rfind(' ');
  if (description.starts_with("total")) return 0;
  return static_cast<int32_t>(std::stoi(description.substr(space + 1)));
}

}  // namespace

namespace {

// The map of a band without the band's values: the title, the grid's
// place, the ramp and the points.
draw::MapPicture mapOutline(const DeckGrid& deck, const std::string& description) {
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

  // Points with a value of the band's variable (the total: of every
  // variable), and the others.
  const int32_t variable = bandVariable(description);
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

draw::MapPicture bandMap(const DeckGrid& deck, const ResultBands& bands, size_t band) {
  draw::MapPicture map = mapOutline(deck, bands.descriptions[band]);
  map.grid->values = bands.values[band];
  map.range = draw::ValueRange::of(bands.values[band]);
  return map;
}

PictureSamples::PictureSamples(const DeckGrid& deck, std::vector<std::string> descriptions)
    : deck_(deck) {
  for (std::string& description : descriptions) {
    Band band;
    const draw::MapPicture outline = mapOutline(deck, description);
    band.sampling = draw::gridSampling(draw::mapFrame(outline), *outline.grid);
    band.values.resize(band.sampling.rows.size() * band.sampling.columns.size());
    band.description = std::move(description);
    bands_.push_back(std::move(band));
  }
}

void PictureSamples::takeRow(int32_t row, std::span<const float> values) {
  const auto columns = static_cast<size_t>(deck_.columnCount);
  for (size_t index = 0; index < bands_.size(); ++index) {
    Band& band = bands_[index];
    const std::span<const float> own = values.subspan(index * columns, columns);
    for (const float value : own) {
      band.span.add(value);
      band.hasNodata = band.hasNodata || !std::isfinite(value);
    }
    const std::vector<int32_t>& rows = band.sampling.rows;
    if (band.nextRow == rows.size() || rows[band.nextRow] != row - 1) continue;
    const std::vector<int32_t>& kept = band.sampling.columns;
    float* out = band.values.data() + band.nextRow * kept.size();
    for (const int32_t column : kept) *out++ = own[static_cast<size_t>(column)];
    ++band.nextRow;
  }
}

draw::MapPicture PictureSamples::bandMap(size_t index) const {
  const Band& band = bands_[index];
  draw::MapPicture map = mapOutline(deck_, band.description);
  map.grid->values = band.values;
  map.grid->sampledRows = band.sampling.rows;
  map.grid->sampledColumns = band.sampling.columns;
  map.grid->hasNodata = band.hasNodata;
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
