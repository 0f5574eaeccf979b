#pragma once
// The residuals of each variable from the least-squares trend of its drift
// (variants/drift_spec.h), whose variograms a deck for universal co-kriging
// or external drift models: what gstat's variogram(z ~ x + y) or
// variogram(z ~ elev) computes, each variable's ordinary least squares over
// its own samples, then the experimental variograms of what it leaves.

#include <string>

#include "deckmaker/samples.h"
#include "variants/covariate_table.h"
#include "variants/drift_spec.h"

namespace cokmap::deckmaker {

// `table` with each variable that has drift terms replaced by its
// residuals from the least-squares fit of a constant and its terms (x the
// samples' X, y their Y, covariate c of spec.covariates() from
// covariates.values[c], one per sample); a variable without terms keeps its
// values as they are (the variograms take no mean off). A missing value
// stays missing. Throws DeckError naming the variable when its samples do
// not determine the trend: fewer samples than the trend has coefficients
// plus one, or terms that are constant or repeat one another over them.
SampleTable driftResiduals(const SampleTable& table, const variants::DriftSpec& spec,
                           const variants::CovariateTable& covariates);

}  // namespace cokmap::deckmaker
