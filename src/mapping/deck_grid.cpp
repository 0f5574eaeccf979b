/*
 * Turns an input deck into what a map needs: the derived model supplies the grid's geometry and a
 * neighbour search marks the nodes with enough points for an estimate. The geometry can be had
 * alone, without the search; the full load starts from it, adds names and points, and then walks
 * the rows. Workers collect one byte a node, later unpacked into the grid's bit vectors. Last, the
 * opening of the run's report is printed into memory and kept.
 */
#include "mapping/deck_grid.h"

#include <algorithm>
#include <vector>

#include "grid/neighbourhood.h"
#include "grid/target_walk.h"
#include "input/deck_file.h"
#include "input/variable_names.h"
#include "model/derived_model.h"
#include "report/run_report.h"
#include "textio/byte_stream.h"
#include "textio/channel.h"
#include "textio/fixed_field.h"

namespace cokmap::mapping {

GridExtent gridExtent(const InputDeck& deck, const DerivedModel& model) {
  const GridGeometry& geometry = model.grid();
  return GridExtent{geometry.rowCount,   geometry.columnCount, deck.variableCount(),
                    geometry.incrementX, geometry.incrementY,  deck.options.resultFiles()};
}

GridExtent readGridExtent(const std::string& deckPath) {
  const InputDeck deck = readDeckFile(deckPath);
  return gridExtent(deck, DerivedModel(deck));
}

// Point indices in `list` count from 1, and `points` must be in deck order, as mapPoints builds
// it. With three variables and no neighbour sampled for the second, the mask is binary 010; an
// empty list sets the bit of every variable.
uint8_t variablesWithoutSample(const NeighbourList& list, const std::vector<MapPoint>& points,
                               int32_t variableCount) {
  uint8_t mask = 0;
  for (int32_t k = 1; k <= variableCount; ++k) {
    bool sampled = false;
    for (int32_t n = 0; n < list.count && !sampled; ++n)
      sampled = points[static_cast<size_t>(list.pointIndex[n] - 1)].hasValue[k - 1];
    if (!sampled) mask = static_cast<uint8_t>(mask | (1u << (k - 1)));
  }
  return mask;
}

std::vector<MapPoint> mapPoints(const InputDeck& deck, const DerivedModel& model) {
  std::vector<MapPoint> points;
  for (int32_t p = 1; p <= deck.pointCount(); ++p) {
    const DataPoint& point = deck.point(p);
    MapPoint mapPoint{point.x, point.y, {}};
    for (int32_t k = 1; k <= deck.variableCount(); ++k) {
      // The model decides what is missing, so the map follows the run's own rule instead of
      // testing for zero here.
      mapPoint.hasValue[k - 1] = !model.isMissing(p, k);
    }
    points.push_back(mapPoint);
  }
  return points;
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
                      void* progressData, int32_t threads) {
  const InputDeck deck = readDeckFile(deckPath);
  // The deck is a named local, so it outlives the temporary model and the whole search.
  return loadDeckGrid(deck, DerivedModel(deck), deckPath, progress, progressData, threads);
}

DeckGrid loadDeckGrid(const InputDeck& deck, const DerivedModel& model, const std::string& deckPath,
                      void (*progress)(void*, int64_t, int64_t), void* progressData,
                      int32_t threads) {
  DeckGrid grid = deckGridGeometry(deck, model, deckPath);
  grid.names = readVariableNames(deckPath);
  grid.points = mapPoints(deck, model);

  // The run's own neighbour search decides which nodes it estimates. The
  // index is immutable, so the threads share it, each searching rows of
  // its own; the rows' marks are joined in order.
  const NeighbourIndex index(model);
  grid.estimated.assign(static_cast<size_t>(grid.nodeCount()), false);
  // Left empty for other decks, which unsampledVariables takes to mean that no variable lacks
  // samples.
  if (grid.undersampled)
    grid.unsampled.assign(static_cast<size_t>(grid.nodeCount() * grid.variableCount), false);
  struct SearchJob {
    const NeighbourIndex& index;
    DeckGrid& grid;

    struct Worker {
      Worker(const SearchJob&, int32_t) {}
      NeighbourList list;
      NeighbourScratch scratch;
    };
    // The marks of a run of rows from `firstRow`: 1 for an estimated node,
    // plus twice the mask of its unsampled variables.
    struct Output {
      // Set again by the first row after a clear; the rows that follow must be consecutive, since
      // only this one is kept to place them all.
      int32_t firstRow = 0;
      std::vector<uint8_t> found;
      void clear() { found.clear(); }
    };

    void visit(Worker& worker, int64_t t, Output& output) const {
      const auto row = static_cast<int32_t>(t + 1);
      if (output.found.empty()) output.firstRow = row;
      for (int32_t column = 1; column <= grid.columnCount; ++column) {
        selectNeighbours(index, grid.north[row - 1], grid.west[column - 1], worker.list,
                         worker.scratch);
        uint8_t mark = worker.list.count >= leastNeighbours;
        // A skipped node keeps mark 0, so its variable bits are never set. Five variables shifted
        // by one use bits 1 to 5 and fit the byte: an estimated node lacking only variable 2 gets
        // 1 + 2 * 2 = 5.
        if (mark != 0 && grid.undersampled)
          mark = static_cast<uint8_t>(
              mark | variablesWithoutSample(worker.list, grid.points, grid.variableCount) << 1);
        output.found.push_back(mark);
      }
    }
    // The bit vectors are written here and not in visit, because neighbouring entries of a
    // vector<bool> share storage and concurrent writes would race.
    void deliver(Output& output) {
      const auto columns = static_cast<size_t>(std::max(grid.columnCount, 0));
      // With 40 columns, a run of rows starting at row 17 begins at node 640.
      const size_t offset = static_cast<size_t>(output.firstRow - 1) * columns;
      const auto nv = static_cast<size_t>(grid.variableCount);
      for (size_t node = 0; node < output.found.size(); ++node) {
        const uint8_t mark = output.found[node];
        if (mark == 0) continue;
        grid.estimated[offset + node] = true;
        ++grid.estimatedCount;
        for (size_t k = 0; k < nv && grid.undersampled; ++k)
          grid.unsampled[(offset + node) * nv + k] = (mark >> (k + 1) & 1u) != 0;
      }
    }
  };
  SearchJob job{index, grid};
  TargetWalkSettings walk;
  walk.threads = threads;
  walk.chunkTargets = 16;
  walk.faultRule = false;
  if (progress != nullptr)
    walk.progress = [&](int64_t done, int64_t count) { progress(progressData, done, count); };
  // Without columns a visit would add no marks, so there is nothing to walk; the grid then keeps
  // its empty marks.
  if (grid.columnCount > 0) walkTargets(job, grid.rowCount, walk);

  MemorySink sink;
  ConsoleChannel console(sink);
  printReportHeader(console, deck);
  printResultsHeading(console);
  // Flushed before the bytes are taken, so that nothing the channel may still hold is left out.
  console.flush();
  grid.reportHead = sink.bytes();
  return grid;
}

std::string printedField(float value, int32_t width) { return fixedField(value, width, 3); }

}  // namespace cokmap::mapping
