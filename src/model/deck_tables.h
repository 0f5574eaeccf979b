#pragma once
// The tables of an input deck, as read: plain values, filled once by the
// deck reader (input/input_deck.h) and only read afterwards. Values that
// the run derives from them (angles in radians, the grid origin, the list
// of undersampled points) live apart, in model/derived_model.h, so that a
// table value always means what the deck says.

#include <array>
#include <cstdint>
#include <vector>

namespace cokmap {

inline constexpr int32_t maxVariables = 5;
inline constexpr int32_t maxPairs = 10;

// Switches are on only when exactly 1.
struct RunOptions {
  int32_t undersampledSwitch = 0;
  int32_t variableCount = 0;  // NV, 1 to 5
  int32_t resultFileSwitch = 0;
  int32_t artSwitch = 0;

  bool undersampled() const { return undersampledSwitch == 1; }
  bool resultFiles() const { return resultFileSwitch == 1; }
  bool solve() const { return artSwitch == 1; }
};

struct GridSpec {
  int32_t rowCount = 0;
  int32_t columnCount = 0;
  float maxY = 0;
  float maxX = 0;
  float incrementX = 0;
  float incrementY = 0;
};

// One variogram model; model/variogram_model.h says what each code means.
struct VariogramParams {
  float nugget = 0;
  float sill = 0;  // total sill, nugget included
  float range = 0;
  float angle = 0;  // degrees, as read and printed
  float ratio = 0;
  float influence = 0;
  int32_t model = 0;
};

struct DataPoint {
  float x = 0;
  float y = 0;
  std::array<float, maxVariables> values{};  // entries above NV stay zero
};

struct InputDeck {
  RunOptions options;
  GridSpec grid;
  std::array<VariogramParams, maxVariables> variograms{};  // entry K-1 for variable K
  int32_t pairCount = 0;
  std::array<VariogramParams, maxPairs> crossVariograms{};  // entry s-1 for pair slot s
  std::vector<DataPoint> points;                            // point P at index P-1

  int32_t variableCount() const { return options.variableCount; }
  int32_t pointCount() const { return static_cast<int32_t>(points.size()); }
  const VariogramParams& variogram(int32_t k) const { return variograms[k - 1]; }
  const VariogramParams& crossVariogram(int32_t slot) const { return crossVariograms[slot - 1]; }
  const DataPoint& point(int32_t p) const { return points[p - 1]; }
};

// The pair slot of variables i < j among nv: (1,2)=1, (1,3)=2, ..., (nv-1,nv).
constexpr int32_t pairSlot(int32_t i, int32_t j, int32_t nv) {
  return (i - 1) * nv - (i - 1) * i / 2 + (j - i);
}

}  // namespace cokmap
