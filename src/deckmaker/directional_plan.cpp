/*
 * Computes the variograms along each requested direction, settles the anisotropy the deck's models
 * carry, and turns both into warnings, notes and CSV rows. addDirectional comes first: it reads
 * the samples and bin settings already in the plan and fills in the directions, their matrices and
 * the anisotropy. The reporting functions then read the plan without changing it, so they also
 * need the fitted variables, the pair sums or coregionalization, and the reports to be in place.
 * Directions, matrices, variables and reports are matched by index throughout, and variable 1 of
 * the messages is index 0.
 */
#include "deckmaker/directional_plan.h"

#include <algorithm>
#include <cmath>

#include "companion/csv.h"
#include "companion/number_format.h"
#include "deckmaker/advice.h"
#include "deckmaker/deck_error.h"

namespace cokmap::deckmaker {

// Directions given by the options win. The default of four serves a held anisotropy as well as a
// fitted one, so the later code can count on a direction whenever an anisotropy is asked for. With
// neither, the list is empty and the directional loops do nothing.
std::vector<VariogramDirection> directionsOf(const DeckOptions& options) {
  const bool anisotropic = options.anisotropy.mode != AnisotropyRequest::Mode::None;
  if (options.directions.empty() && anisotropic) return evenDirections(4);
  return options.directions;
}

namespace {

// Angle between two axes in degrees, from 0 to 90. An axis has no sense, so angles 180 apart are
// the same: 170 and 10 differ by 160, which gives 180 - 160 = 20. The fmod also lets callers pass
// angles past 180, as axisFits does with its + 90.
double axisDistance(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 180.0);
  return std::min(d, 180.0 - d);
}

// Variable 1's own fits to the directional variograms nearest the major
// and the minor axis of `found`.
DeckPlan::AxisFits axisFits(const DeckPlan& plan, VariogramModel kind, const FitLimits& limits,
                            double linearRange, const Anisotropy& found) {
  // Ties keep the earlier direction. The list must not be empty; with a single direction, both
  // axes resolve to it.
  const auto nearest = [&](double angle) {
    std::size_t best = 0;
    for (std::size_t d = 1; d < plan.directions.size(); ++d)
      if (axisDistance(plan.directions[d].angle(), angle) <
          axisDistance(plan.directions[best].angle(), angle))
        best = d;
    return best;
  };
  const std::size_t major = nearest(found.angle), minor = nearest(found.angle + 90);
  // Entry (0, 0) is variable 1's direct variogram, fitted by itself in that one direction,
  // independently of the joint search that gave `found`.
  const auto rangeOf = [&](std::size_t d) {
    return fitVariogram(kind, plan.directional[d].at(0, 0), limits, linearRange).range;
  };
  // Positional, in the member order of AxisFits: both angles, then both ranges.
  return {plan.directions[major].angle(), plan.directions[minor].angle(), rangeOf(major),
          rangeOf(minor)};
}

}  // namespace

// Needs plan.samples (and plan.subset when thinned) and plan.bins set beforehand.
void addDirectional(DeckPlan& plan, const DeckOptions& options, VariogramModel kind,
                    const FitLimits& limits, double linearRange) {
  const bool anisotropic = options.anisotropy.mode != AnisotropyRequest::Mode::None;
  plan.directions = directionsOf(options);
  plan.directional = directionalVariograms(variographySamples(plan), plan.bins, plan.directions,
                                           options.stopRequest, options.progress);
  // An anisotropy needs bins in every direction for each variable's direct variogram. Without one
  // the directional variograms are merely reported, and an empty one is let through.
  for (std::size_t d = 0; d < plan.directions.size(); ++d) {
    const auto& matrix = plan.directional[d];
    for (int k = 0; k < matrix.count; ++k)
      if (anisotropic && matrix.at(k, k).empty())
        throw DeckError("variable " + plan.samples.names[k] + ": no pair of samples within " +
                        "the cutoff lies in the direction " + plan.directions[d].label() +
                        "; give a larger --cutoff or fewer --directions");
  }
  switch (options.anisotropy.mode) {
    case AnisotropyRequest::Mode::None: break;
    case AnisotropyRequest::Mode::Fixed: plan.anisotropy = options.anisotropy.fixed; break;
    case AnisotropyRequest::Mode::Auto: {
      // The search tries some 700 angles and ratios, each over some 460
      // ranges, and weighs every directional bin of the variables it judges
      // at each: past this many such bins it would take more than seconds.
      constexpr std::size_t maxFittedBins = 500;
      // Under RangeFit::First the search weighs variable 1 alone, otherwise every variable.
      // front() is valid here because Auto guarantees a direction. With 4 directions, 9 variables
      // and 15 bins each, the count is 540 and is refused, while under First it is 60 and passes.
      const int judged = options.rangeFit == RangeFit::First ? 1 : plan.directional.front().count;
      std::size_t fitted = 0;
      for (const auto& matrix : plan.directional)
        for (int k = 0; k < judged; ++k) fitted += matrix.at(k, k).size();
      if (fitted > maxFittedBins)
        throw DeckError("--anisotropy auto: the fit would weigh " + std::to_string(fitted) +
                        " directional bins (" + std::to_string(plan.directions.size()) +
                        (plan.directions.size() == 1 ? " direction" : " directions") +
                        (judged > 1 ? ", " + std::to_string(judged) + " variables" : "") +
                        "), more than the " + std::to_string(maxFittedBins) +
                        " it can search in its time; give a larger --width, fewer --directions" +
                        (judged > 1 ? " or --range-fit first" : "") +
                        ", or hold the anisotropy as --anisotropy ANGLE,RATIO");
      const Anisotropy found = fitAnisotropy(kind, plan.directions, plan.directional, limits,
                                             linearRange, options.rangeFit);
      plan.anisotropyFitted = true;
      plan.anisotropy = found;
      // A ratio of 1 has no major or minor axis to compare, so axisFits stays unset.
      // anisotropyFitted is already true, so the note still reports the fit.
      if (found.ratio == 1) break;
      plan.axisFits = axisFits(plan, kind, limits, linearRange, found);
      const double major = anisotropicRange(kind, plan.directions, plan.directional, limits,
                                            linearRange, options.rangeFit, found);
      // A range equal to the cutoff still counts as resolved. The rejected fit is kept for the
      // note while the plan falls back to no anisotropy; anisotropyFitted stays true and axisFits
      // stays filled, so readers must look at unresolvedAnisotropy first.
      if (kind != VariogramModel::Linear && major > limits.cutoff) {
        plan.unresolvedAnisotropy = DeckPlan::UnresolvedAnisotropy{found, major};
        plan.anisotropy = {};
      }
      break;
    }
  }
}

std::vector<std::string> fitWarnings(const DeckPlan& plan, const DeckOptions& options) {
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < plan.variables.size(); ++k) {
    // A zero partial sill makes the range meaningless, so such a variable is passed over. In a
    // coregionalization the shared range is then reported through the next variable that has a
    // sill.
    const FittedModel& m = plan.variables[k];
    // A range held by --range is not fitted, nor extrapolated.
    if (m.kind == VariogramModel::Linear || m.partialSill == 0 || !(m.range > plan.bins.cutoff) ||
        options.range)
      continue;
    const bool elongated = plan.anisotropy.ratio != 1;
    lines.push_back("warning: " + plan.samples.names[k] + "'s fitted range " +
                    companion::formatReal(m.range, 6) +
                    (elongated
                         ? " (along angle " + companion::formatReal(plan.anisotropy.angle, 6) + ")"
                         : std::string()) +
                    " lies beyond the cutoff " + companion::formatReal(plan.bins.cutoff, 6) +
                    ": its variogram does not level off within the bins, so the range and "
                    "sill are extrapolated (try a larger --cutoff, or hold --range)");
    if (plan.coregionalization) break;  // one range for all
  }
  const bool held = options.range.has_value();
  // A coregionalization gives every variable the shape of the common
  // structure; one whose own bins want another shape gets a model that lies
  // off them, and its kriging variances with it.
  for (std::size_t k = 0; k < plan.variables.size() && k < plan.reports.size(); ++k) {
    // Reports list the direct variograms first, in variable order, so k names the same variable in
    // both lists.
    const VariogramReport& report = plan.reports[k];
    if (!report.ownFit) continue;
    const VariogramReport::OwnFit& own = *report.ownFit;
    // Errors at rounding level (bins a model meets exactly) say nothing.
    if (!(report.error > misfitFactor * own.error && report.error > 1e-9 * own.binSquares))
      continue;
    // Compared at the shortest lag, where the difference weighs most on the kriging variance near
    // samples.
    const bool above = own.common > own.own;
    const auto n = [](double v) { return companion::formatReal(v, 4); };
    // With errors 1.2 and 0.5 the text says 2.4 times smaller; an own error of 0 says "far"
    // instead of dividing by it. The flag beside a cure marks it as already in force or of no use:
    // a held range rules out both --range-fit cures, and "another --range" makes sense only when
    // one is held.
    lines.push_back("warning: " + report.name + "'s own fit has a weighted error " +
                    (own.error > 0 ? companion::formatReal(report.error / own.error, 3) + " times"
                                   : std::string("far")) +
                    " smaller (" + n(own.error) + " against " + n(report.error) +
                    ") than its part of the coregionalization, which lies " +
                    (above ? "above" : "below") + " it at the shortest lag (" + n(own.common) +
                    " against " + n(own.own) + " at " + n(own.lag) + "): the common model " +
                    (above ? "overstates" : "understates") +
                    " the variance between near points, and the kriging variances with it (try " +
                    cureList({{"--range-fit scaled", held || options.rangeFit == RangeFit::Scaled},
                              {"--range-fit joint", held || options.rangeFit != RangeFit::Scaled},
                              {"another --range", !held},
                              {"another variable first"},
                              {"--independent", options.independent}}) +
                    ")");
  }
  return lines;
}

// The unresolved case is tested first, because there plan.anisotropy has been reset and would
// otherwise be described as the fitted one.
std::string anisotropyNote(const DeckPlan& plan, int k) {
  if (const auto& u = plan.unresolvedAnisotropy)
    return "; isotropic: the anisotropy fitted to " + std::to_string(plan.directions.size()) +
           " directional variograms (angle " + companion::formatReal(u->fitted.angle, 6) +
           " ratio " + companion::formatReal(u->fitted.ratio, 6) + ") is not resolved, its range " +
           companion::formatReal(u->majorRange, 6) + " lying beyond the cutoff " +
           companion::formatReal(plan.bins.cutoff, 6);
  // A fitted result is described even when it came out isotropic; a held angle 0 with ratio 1 says
  // nothing.
  if (plan.directions.empty() ||
      (!plan.anisotropyFitted && plan.anisotropy.ratio == 1 && plan.anisotropy.angle == 0))
    return "";
  const Anisotropy& a = plan.anisotropy;
  std::string note =
      "; angle " + companion::formatReal(a.angle, 6) + " ratio " +
      companion::formatReal(a.ratio, 6) +
      (plan.anisotropyFitted
           ? " fitted to " + std::to_string(plan.directions.size()) + " directional variograms"
           : std::string(" held by --anisotropy")) +
      " (gstat " + a.gstatText() + ")";
  if (k == 0) return note + "; only variable 1's angle and ratio shape the systems";
  return note + ", as variable 1 (only its angle and ratio take part)";
}

double modelAlong(const DeckPlan& plan, int i, int j, double angle, double lag) {
  // The lag is stretched for the direction first, so one model with a single range serves every
  // direction.
  const double h = lag * anisotropicStretch(plan.anisotropy, angle);
  // Entries are symmetric, and the slot formula below needs i < j.
  if (i > j) std::swap(i, j);
  if (plan.coregionalization) return plan.coregionalization->entry(i, j).gamma(h);
  if (i == j) return plan.variables[static_cast<std::size_t>(i)].gamma(h);
  // The pair slots run over i < j in order.
  const int nv = static_cast<int>(plan.variables.size());
  // For 3 variables, (0,1), (0,2) and (1,2) give slots 0, 1 and 2; the last is 1 * 3 - 1 + 0.
  const int slot = i * nv - i * (i + 1) / 2 + (j - i - 1);
  // The variogram of a sum is both directs plus twice the cross. A pair sum of 10 with directs 4
  // and 3 gives a cross of 1.5.
  return (plan.pairs[static_cast<std::size_t>(slot)].gamma(h) -
          plan.variables[static_cast<std::size_t>(i)].gamma(h) -
          plan.variables[static_cast<std::size_t>(j)].gamma(h)) /
         2;
}

// The lower index comes first whatever the argument order, so (0, 1) and (1, 0) share one name, as
// they share one model in modelAlong.
std::string entryName(const DeckPlan& plan, int i, int j) {
  const auto& names = plan.samples.names;
  if (i == j) return names[static_cast<std::size_t>(i)];
  return names[static_cast<std::size_t>(std::min(i, j))] + "." +
         names[static_cast<std::size_t>(std::max(i, j))];
}

std::string directionalCsvRows(const DeckPlan& plan) {
  std::string text;
  // The omnidirectional cross-variograms, with the cross model.
  const VariogramMatrix& omni = plan.experimental;
  // Starts at i + 1 because the omnidirectional directs have rows elsewhere. These bins have no
  // direction of their own, so the model is taken along the anisotropy's angle and the last two
  // fields stay empty.
  for (int i = 0; i < omni.count; ++i)
    for (int j = i + 1; j < omni.count; ++j)
      for (const auto& bin : omni.at(i, j))
        text += companion::csvRecord(std::vector<std::string>{
            entryName(plan, i, j), std::to_string(bin.pairCount),
            companion::formatRoundTrip(bin.distance), companion::formatRoundTrip(bin.gamma),
            companion::formatRoundTrip(modelAlong(plan, i, j, plan.anisotropy.angle, bin.distance)),
            "", ""});
  for (std::size_t d = 0; d < plan.directions.size(); ++d) {
    const VariogramDirection& direction = plan.directions[d];
    const VariogramMatrix& matrix = plan.directional[d];
    for (int i = 0; i < matrix.count; ++i) {
      // Here j starts at i, since the directional directs are written too.
      for (int j = i; j < matrix.count; ++j) {
        for (const auto& bin : matrix.at(i, j))
          text += companion::csvRecord(std::vector<std::string>{
              entryName(plan, i, j), std::to_string(bin.pairCount),
              companion::formatRoundTrip(bin.distance), companion::formatRoundTrip(bin.gamma),
              companion::formatRoundTrip(modelAlong(plan, i, j, direction.angle(), bin.distance)),
              companion::formatRoundTrip(direction.angle()),
              companion::formatRoundTrip(direction.alpha)});
      }
    }
  }
  return text;
}

}  // namespace cokmap::deckmaker
