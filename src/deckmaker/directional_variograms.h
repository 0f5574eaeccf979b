#pragma once
// Directional experimental variograms, binned as gstat's variogram() with
// `alpha` and `tol.hor` bins them: a pair (dx, dy) belongs to the direction
// when the cosine of its angle with the direction's axis, in either sense,
// is at least the cosine of the tolerance; pairs at one place belong to
// every direction; a tolerance of 90 degrees or more admits every pair.

#include <span>
#include <string>
#include <vector>

#include "deckmaker/pair_sweep.h"
#include "deckmaker/samples.h"
#include "deckmaker/variography.h"

namespace cokmap::deckmaker {

// The most directions a picture or a fit can tell apart.
inline constexpr int maxDirections = 36;

struct VariogramDirection {
  double alpha = 0;       // gstat's azimuth: degrees clockwise from north, in [0, 180)
  double tolerance = 90;  // half the window, degrees
  // The deck's angle: degrees counter-clockwise from east, in [0, 180).
  double angle() const;
  // "angle 45 (alpha 45)", for labels and messages.
  std::string label() const;
};

// `count` directions evenly spread, gstat's alpha = 0, 180/count, ...,
// each with gstat's default tolerance 90 / count.
std::vector<VariogramDirection> evenDirections(int count);

// Directions at the deck's angles (counter-clockwise from east), tolerance
// 90 / their number. Throws DeckError for two angles that name one axis.
std::vector<VariogramDirection> directionsAtAngles(const std::vector<double>& angles);

// The option's numbers (`text` as given): one whole number N
// (evenDirections), or two or more angles. Throws DeckError (usage) naming
// the text.
std::vector<VariogramDirection> directionsFrom(const std::vector<double>& values,
                                               const std::string& text);

// Whether the separation (dx, dy) lies in the direction's window, to the
// bit as gstat decides it.
bool inDirection(const VariogramDirection& direction, double dx, double dy);

// The direct and cross variograms of every variable and pair of `table`
// in one direction: each direct from the samples holding the variable, each
// cross from those holding both. `stop` as for experimentalVariogram.
VariogramMatrix directionalVariograms(const SampleTable& table, const BinSettings& bins,
                                      const VariogramDirection& direction,
                                      const StopRequest* stop = nullptr);

// The same in each of `directions`, from one visit of the pairs, counted
// in `progress` when given.
std::vector<VariogramMatrix> directionalVariograms(const SampleTable& table,
                                                   const BinSettings& bins,
                                                   std::span<const VariogramDirection> directions,
                                                   const StopRequest* stop = nullptr,
                                                   VariographyProgress* progress = nullptr);

// The window inDirection tests, for a sweep of the pairs.
DirectionWindow windowOf(const VariogramDirection& direction);

}  // namespace cokmap::deckmaker
