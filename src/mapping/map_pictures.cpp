#include "mapping/map_pictures.h"

#include <algorithm>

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

draw::MapPicture bandMap(const DeckGrid& deck, const ResultBands& bands, size_t band) {
  const std::string& description = bands.descriptions[band];
  const std::vector<float>& values = bands.values[band];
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
                             values};
  map.ramp = description.starts_with("estimate") ? &draw::ColourRamp::viridis()
                                                 : &draw::ColourRamp::magma();
  map.range = draw::ValueRange::of(values);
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

void drawPictures(const DeckGrid& deck, const ResultBands& bands,
                  const std::filesystem::path& directory, companion::PendingOutputs& outputs) {
  for (size_t band = 0; band < bands.values.size(); ++band) {
    const draw::Picture picture = draw::drawMap(bandMap(deck, bands, band));
    companion::AtomicOutputFile& file =
        outputs.add(directory / (fileStem(bands.descriptions[band]) + ".png"));
    picture.writePng(file.stream());
  }
}

}  // namespace cokmap::mapping
