#pragma once
// The deck builder's directional part: the directional variograms of the
// plan, the anisotropy its models are fitted with, and their rows of the
// variograms' CSV.

#include <string>
#include <vector>

#include "deckmaker/deck_plan.h"

namespace cokmap::deckmaker {

// The directions of the directional variograms: the options', or four when
// an anisotropy is asked for without them.
std::vector<VariogramDirection> directionsOf(const DeckOptions& options);

// Fills plan.directions and plan.directional (directionsOf the options) and plan.anisotropy (held,
// fitted, or none). Throws DeckError for a direction without a pair.
void addDirectional(DeckPlan& plan, const DeckOptions& options, VariogramModel kind,
                    const FitLimits& limits, double linearRange);

// The model of entry (i, j) at `lag` along the direction at the deck's
// angle `angle`: a direct variogram, or for i != j the cross-variogram
// (from the coregionalization, or half the pair sum's model less the two
// directs' when each was fitted on its own).
double modelAlong(const DeckPlan& plan, int i, int j, double angle, double lag);

// A coregionalization's part of a variable is "much worse" than the
// variable's own fit when its weighted error is this many times the own.
inline constexpr double misfitFactor = 2;

// The warnings on the fits: each fitted range beyond the cutoff (one for a
// coregionalization, whose range all share), and each variable whose part
// of the coregionalization fits its bins misfitFactor times worse than its
// own fit would, with the side the model errs on. Their advice names no
// cure the options ask for already.
std::vector<std::string> fitWarnings(const DeckPlan& plan, const DeckOptions& options);

// The deck's words on the anisotropy of variable `k`'s record (empty when
// there is none): where the angle and ratio come from, that only variable
// 1's shape the systems, gstat's anis.
std::string anisotropyNote(const DeckPlan& plan, int k);

// "zinc" or, for a cross-variogram, "zinc.copper" (gstat's name).
std::string entryName(const DeckPlan& plan, int i, int j);

// The CSV's rows after the directs and pair sums: the omnidirectional
// cross-variograms, then every direction's directs and crosses
// (variogram,np,dist,gamma,fitted,direction,alpha).
std::string directionalCsvRows(const DeckPlan& plan);

}  // namespace cokmap::deckmaker
