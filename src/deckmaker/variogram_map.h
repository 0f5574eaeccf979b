#pragma once
// The variogram map: the semivariance on a square grid of lag vectors, as
// gstat's variogram(..., map = TRUE, cutoff, width) computes it. The cells
// have the width as side, their centres at -cutoff, -cutoff + width, ... on
// both axes (as many as R's seq(-cutoff, cutoff, by = width) holds); every
// ordered pair of samples (both (i, j) and (j, i)) adds its squared
// difference to the cell its separation (x_i - x_j, y_i - y_j) falls in,
// a separation on a cell's lower or left edge going to that cell and one on
// the grid's top or right edge to the last; the semivariance is half the
// mean. Row 0 is the northern row, as in gstat's output.

#include <cstdint>
#include <string>
#include <vector>

#include "deckmaker/deck_plan.h"
#include "deckmaker/pair_sweep.h"
#include "draw/draw.h"

namespace cokmap::deckmaker {

struct VariogramMap {
  std::string name;
  int cells = 0;  // per side
  double cutoff = 0;
  double width = 0;
  std::vector<int64_t> pairCounts;  // row-major, row 0 north
  std::vector<double> gamma;        // NaN where a cell holds no pair
  double dx(int column) const { return -cutoff + column * width; }
  double dy(int row) const { return -cutoff + (cells - 1 - row) * width; }
};

// Cells per side: R's length(seq(-cutoff, cutoff, by = width)), the whole
// steps within with R's allowance of 1e-10 of a step.
int variogramMapCells(double cutoff, double width);

// The most cells per side a map is made with: each variable's map, its
// numbers and its picture grow with the square of the side, and a side of
// 501 already makes a quarter of a million cells (the default bins, 31).
inline constexpr int maxVariogramMapCells = 501;

VariogramMap variogramMap(std::span<const Location> locations, std::span<const double> values,
                          double cutoff, double width);

// One map per column of `table`, column k from the samples holding
// variable k, from one visit of the ordered pairs.
std::vector<VariogramMap> variogramMaps(const PairTable& table, double cutoff, double width);

// One map per variable of the plan, from the samples holding it, at the
// plan's cutoff and width.
std::vector<VariogramMap> variogramMaps(const DeckPlan& plan);

// variable,dx,dy,np,gamma: every cell (gamma empty where np is 0).
std::string variogramMapCsv(const std::vector<VariogramMap>& maps);

// The maps side by side, each with the range ellipse of its variable's
// fitted model (the range along the anisotropy's angle, range / ratio
// across) on top.
draw::Picture drawVariogramMaps(const DeckPlan& plan, const std::vector<VariogramMap>& maps);

}  // namespace cokmap::deckmaker
