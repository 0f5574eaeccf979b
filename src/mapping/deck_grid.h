#pragma once
// What a map needs of an input deck, read with the program's own reader and
// derived with the program's own arithmetic: the grid's node coordinates as
// the program computes and prints them, the data points, which nodes the
// run estimates (the others it skips), and the report the run prints before
// its first result row. This is the only part of the mapping command that
// knows the program's tables.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cokmap {
struct InputDeck;
class DerivedModel;
struct NeighbourList;
}  // namespace cokmap

namespace cokmap::mapping {

struct MapPoint {
  double x = 0;
  double y = 0;
  // Whether the point has a value of variable K (entry K - 1): in an
  // undersampled deck a value of exactly zero means not sampled.
  std::array<bool, 5> hasValue{};
};

struct DeckGrid {
  std::string deckPath;  // as named on the command line
  int32_t variableCount = 0;
  int32_t rowCount = 0;  // 0 or less: no nodes
  int32_t columnCount = 0;
  double incrementX = 0;
  double incrementY = 0;
  // NORTH of rows 1..rowCount and WEST of columns 1..columnCount (entry
  // index + 1), the single-precision values the program computes.
  std::vector<float> north;
  std::vector<float> west;
  bool resultFiles = false;  // the deck asks for CONTOR.DAT and VARI.DAT records
  bool undersampled = false;
  std::vector<MapPoint> points;
  // The variables' names (entry K - 1; empty where the deck names none):
  // input/variable_names.h.
  std::vector<std::string> names;
  // Node (row i, column j) at (i - 1) * columnCount + (j - 1): true if the
  // run estimates it (3 or more data points within reach), false if it
  // skips it. A bit a node: a 4000 x 4000 grid takes 2 MB.
  std::vector<bool> estimated;
  // In an undersampled deck, bit node * variableCount + (K - 1), nodes as in
  // `estimated`: whether none of the node's kept neighbours has a sample of
  // variable K (never for a skipped node). The run's system there has no
  // weight for K's unbiasedness condition, so what it prints for K is no
  // estimate. Empty for other decks.
  std::vector<bool> unsampled;
  int64_t estimatedCount = 0;
  // The console bytes of a run of this deck from its first byte to the end
  // of the results heading (the line end of the heading's last record is
  // still owed then).
  std::string reportHead;

  int64_t nodeCount() const {
    return rowCount > 0 && columnCount > 0 ? int64_t{rowCount} * columnCount : 0;
  }
  bool isEstimated(int32_t row, int32_t column) const {
    return estimated[static_cast<size_t>(int64_t{row - 1} * columnCount + (column - 1))];
  }
  // The mask of the variables without a sample among node `node`'s kept
  // neighbours (bit K - 1 for variable K); 0 for a skipped node.
  uint8_t unsampledVariables(int64_t node) const {
    if (unsampled.empty()) return 0;
    uint8_t mask = 0;
    const auto first = static_cast<size_t>(node) * static_cast<size_t>(variableCount);
    for (int32_t k = 0; k < variableCount; ++k)
      if (unsampled[first + static_cast<size_t>(k)]) mask = static_cast<uint8_t>(mask | 1u << k);
    return mask;
  }
};

// The grid's size, its increments, the number of variables and the
// result-file switch alone, read with the program's reader without the
// neighbour search, so that a job can be judged before any work is done.
struct GridExtent {
  int32_t rowCount = 0;
  int32_t columnCount = 0;
  int32_t variableCount = 0;
  double incrementX = 0;
  double incrementY = 0;
  bool resultFiles = false;
  int64_t nodeCount() const {
    return rowCount > 0 && columnCount > 0 ? int64_t{rowCount} * columnCount : 0;
  }
};
GridExtent readGridExtent(const std::string& deckPath);
// The same for `deck`, already read, whose derived model is `model`.
GridExtent gridExtent(const InputDeck& deck, const DerivedModel& model);

// The grid's part of the above (the path, the counts, the increments, the
// node coordinates and the switches) for `deck`, whose derived model is
// `model`: no points, no search, no report.
DeckGrid deckGridGeometry(const InputDeck& deck, const DerivedModel& model,
                          const std::string& deckPath);

// The data points of `deck` as a map sees them (which values each has).
std::vector<MapPoint> mapPoints(const InputDeck& deck, const DerivedModel& model);

// The mask of the variables (bit K - 1 for variable K) of which none of
// the kept neighbours `list` of points `points` has a sample: the bits of
// DeckGrid::unsampled of the node whose neighbours they are.
uint8_t variablesWithoutSample(const NeighbourList& list, const std::vector<MapPoint>& points,
                               int32_t variableCount);

// Reads and derives everything above. A deck the program could not read
// throws the program's own RunError (core/run_error.h). `progress`, when
// set, is told now and then how many rows of the grid have been searched
// (on the calling thread). The search runs on `threads` threads; the result is
// the same whatever their number.
DeckGrid loadDeckGrid(const std::string& deckPath,
                      void (*progress)(void*, int64_t, int64_t) = nullptr,
                      void* progressData = nullptr, int32_t threads = 1);
// The same for `deck`, already read from `deckPath`, whose derived model is
// `model`, so that a job that judged the deck first reads it once.
DeckGrid loadDeckGrid(const InputDeck& deck, const DerivedModel& model, const std::string& deckPath,
                      void (*progress)(void*, int64_t, int64_t) = nullptr,
                      void* progressData = nullptr, int32_t threads = 1);

// The text of a fixed-point field of width `width`, 3 decimals, exactly as
// the program prints `value`.
std::string printedField(float value, int32_t width);

}  // namespace cokmap::mapping
