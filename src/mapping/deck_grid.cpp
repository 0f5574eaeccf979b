#include "mapping/deck_grid.h"

#include "grid/neighbourhood.h"
#include "input/deck_file.h"
#include "model/derived_model.h"
#include "report/run_report.h"
#include "textio/byte_stream.h"
#include "textio/channel.h"
#include "textio/fixed_field.h"

namespace cokmap::mapping {

GridExtent readGridExtent(const std::string& deckPath) {
  const InputDeck deck = readDeckFile(deckPath);
  const DerivedModel model(deck);
  return GridExtent{model.grid().rowCount, model.grid().columnCount, deck.variableCount()};
}

DeckGrid deckGridGeometry(const InputDeck& deck, const DerivedModel& model,
                          const std::string& deckPath) {
  const GridGeometry& geometry = model.grid();
  DeckGrid grid;
  grid.deckPath = deckPath;
  grid.variableCount = deck.variableCount();
  grid.rowCount = geometry.rowCount;
  grid.columnCount = geometry.columnCount;
  grid.incrementX = geometry.incrementX;
  grid.incrementY = geometry.incrementY;
  grid.resultFiles = deck.options.resultFiles();
  grid.undersampled = deck.options.undersampled();
  for (int32_t row = 1; row <= grid.rowCount; ++row) grid.north.push_back(nodeNorth(geometry, row));
  for (int32_t column = 1; column <= grid.columnCount; ++column) {
    grid.west.push_back(nodeWest(geometry, column));
  }
  return grid;
}

DeckGrid loadDeckGrid(const std::string& deckPath, void (*progress)(void*, int64_t, int64_t),
                      void* progressData) {
  const InputDeck deck = readDeckFile(deckPath);
  const DerivedModel model(deck);
  DeckGrid grid = deckGridGeometry(deck, model, deckPath);
  for (int32_t p = 1; p <= deck.pointCount(); ++p) {
    const DataPoint& point = deck.point(p);
    MapPoint mapPoint{point.x, point.y, {}};
    for (int32_t k = 1; k <= grid.variableCount; ++k) {
      mapPoint.hasValue[k - 1] = !model.isMissing(p, k);
    }
    grid.points.push_back(mapPoint);
  }

  // The run's own neighbour search decides which nodes it estimates.
  const NeighbourIndex index(model);
  NeighbourList list;
  NeighbourScratch scratch;
  grid.estimated.assign(static_cast<size_t>(grid.nodeCount()), 0);
  for (int32_t row = 1; row <= grid.rowCount; ++row) {
    for (int32_t column = 1; column <= grid.columnCount; ++column) {
      selectNeighbours(index, grid.north[row - 1], grid.west[column - 1], list, scratch);
      if (list.count >= leastNeighbours) {
        grid.estimated[static_cast<size_t>(int64_t{row - 1} * grid.columnCount + column - 1)] = 1;
        ++grid.estimatedCount;
      }
    }
    if (progress != nullptr) progress(progressData, row, grid.rowCount);
  }

  MemorySink sink;
  ConsoleChannel console(sink);
  printReportHeader(console, deck);
  printResultsHeading(console);
  console.flush();
  grid.reportHead = sink.bytes();
  return grid;
}

std::string printedField(float value, int32_t width) { return fixedField(value, width, 3); }

}  // namespace cokmap::mapping
