#pragma once
// A geometric anisotropy fitted to directional variograms.
//
// In the deck's convention an ANGLE a (degrees counter-clockwise from east)
// and a RATIO r turn a separation into the lag sqrt(along^2 + (r across)^2),
// along and across measured on the axis at a: the range along a is RANGE,
// across it RANGE / r. A directional bin of mean distance h in the direction
// at angle t then lies at the lag h sqrt(cos^2(t - a) + r^2 sin^2(t - a)).
// gstat's equivalent is anis = c(90 - a, 1 / r).

#include <string>
#include <vector>

#include "deckmaker/directional_variograms.h"
#include "deckmaker/variography.h"

namespace cokmap::deckmaker {

struct Anisotropy {
  double angle = 0;  // the deck's ANGLE, degrees counter-clockwise from east
  double ratio = 1;  // the deck's RATIO: the range across is the range / ratio
  // gstat's anis = c(90 - angle, 1 / ratio), as text.
  std::string gstatText() const;
};

struct AnisotropyRequest {
  enum class Mode { None, Auto, Fixed };
  Mode mode = Mode::None;
  Anisotropy fixed;  // for Fixed
};

// "none", "auto" or "ANGLE,RATIO" (RATIO > 0); throws DeckError (usage).
AnisotropyRequest parseAnisotropy(const std::string& text);

// The lag of a unit separation in the direction at the deck's angle `angle`.
double anisotropicStretch(const Anisotropy& anisotropy, double angle);

// Every direction's bins in one matrix, each bin's distance replaced by its
// anisotropic lag and its weight kept at its own distance (gstat's N/h^2 of
// the directional bin): the bins a fit with this anisotropy minimises over.
VariogramMatrix anisotropicBins(const std::vector<VariogramDirection>& directions,
                                const std::vector<VariogramMatrix>& variograms,
                                const Anisotropy& anisotropy);

// The angle and ratio (ratio >= 1, so the angle is the major axis) of the
// one structure the coregionalization shares, by the criterion that chooses
// its range: variable 1's own weighted error for RangeFit::First (gstat's
// workflow, whose first fit decides the structure), the total of every
// variable's own error on its scale for Joint and Scaled. For each angle
// and ratio the range is the profile's best (Linear: `linearRange`); a dense
// scan of angles and ratios is refined around its best point.
// The range along the major axis the same criterion gives with
// `anisotropy` (Linear: `linearRange`): beyond the cutoff, the bins do not
// resolve the major axis, nor the ratio.
double anisotropicRange(VariogramModel kind, const std::vector<VariogramDirection>& directions,
                        const std::vector<VariogramMatrix>& variograms, const FitLimits& limits,
                        double linearRange, RangeFit choice, const Anisotropy& anisotropy);

Anisotropy fitAnisotropy(VariogramModel kind, const std::vector<VariogramDirection>& directions,
                         const std::vector<VariogramMatrix>& variograms, const FitLimits& limits,
                         double linearRange, RangeFit choice);

}  // namespace cokmap::deckmaker
