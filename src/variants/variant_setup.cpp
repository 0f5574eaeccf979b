/*
 * Combines a VariantRequest with a deck into the VariantSetup that estimation starts from.
 * setUpVariant chooses the drift, takes over means and block, and returns nothing when none of the
 * three is set. Only then does it load covariates through takeCovariates, which needs the chosen
 * drift and the deck's CRS, and it ends with variantProblem, which needs those covariates.
 * variantSummaryClause puts a finished setup into words.
 */
#include "variants/variant_setup.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "companion/number_format.h"
#include "input/deck_crs.h"
#include "variants/covariate_raster.h"
#include "variants/deck_drift.h"

namespace cokmap::variants {

namespace {

// The separator goes in once the text is non-empty, so a single part comes back unchanged and no
// parts give an empty text.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

// The covariates at the deck's data points: the values its records carry,
// else their rasters there; with `rastersAtTargets`, every raster opened.
void takeCovariates(VariantSetup& setup, const DeckDrift& recorded, const InputDeck& deck,
                    bool rastersAtTargets) {
  std::vector<CovariatePoint> points;
  points.reserve(deck.points.size());
  for (const DataPoint& point : deck.points) points.push_back({point.x, point.y});
  // The values the deck's records carry, by the covariate's name.
  std::vector<CovariateField> fields;
  const std::vector<DriftTerm> carried = recorded.spec.covariates();
  // Names and values are matched by position, carried[c] with values[c], and the loop stops at the
  // shorter list.
  for (size_t c = 0; c < carried.size() && c < recorded.covariates.values.size(); ++c) {
    const std::vector<double>& values = recorded.covariates.values[c];
    // A covariate whose recorded values are all NaN counts as not carried; one real value is
    // enough to pass the whole column on, NaNs included.
    if (std::any_of(values.begin(), values.end(), [](double v) { return !std::isnan(v); }))
      fields.push_back({carried[c].name, values});
  }
  // The fields come from the recorded drift even when --drift replaced it. The two may then list
  // different covariates, which is why a field travels with its name.
  setup.dataCovariates =
      dataCovariates(setup.variant.drift, points, fields, setup.deckCrs, &setup.warnings);
  // Every raster the targets read opens now, before any output is
  // claimed, rather than on the walk's threads.
  if (rastersAtTargets) {
    // The object lives only to the end of this block. Its warnings are kept, except those the data
    // points have already raised.
    const CovariateRows rows(setup.variant.drift, setup.deckCrs);
    for (const std::string& warning : rows.warnings())
      if (std::find(setup.warnings.begin(), setup.warnings.end(), warning) == setup.warnings.end())
        setup.warnings.push_back(warning);
  }
}

}  // namespace

std::optional<VariantSetup> setUpVariant(const VariantRequest& request, const std::string& deckPath,
                                         const InputDeck& deck, bool rastersAtTargets) {
  const int32_t nv = deck.variableCount();
  VariantSetup setup;
  setup.outsideAsNodata = request.outsideAsNodata;
  setup.deckCrs = readDeckCrs(deckPath);
  const DeckDrift recorded = readDeckDrift(deckPath);
  if (!request.drift.empty()) {
    setup.variant.drift = parseDrift(request.drift, nv);
  } else if (!request.noDrift && request.means.empty() && !recorded.spec.empty()) {
    // With --mean the recorded drift is set aside, not combined with the means, in line with the
    // parser refusing --mean together with --drift.
    setup.variant.drift = recorded.spec;
    setup.driftFromDeck = true;
  }
  if (!request.means.empty()) {
    // For a deck of two variables, --mean 5.2 stops here with "--mean gives 1 mean, but ... has 2
    // variables".
    if (static_cast<int32_t>(request.means.size()) != nv)
      throw std::invalid_argument("--mean gives " + std::to_string(request.means.size()) +
                                  (request.means.size() == 1 ? " mean" : " means") + ", but " +
                                  deckPath + " has " + std::to_string(nv) +
                                  (nv == 1 ? " variable" : " variables") +
                                  ": simple co-kriging needs one known mean per variable");
    setup.variant.means = request.means;
  }
  // BlockSupport is filled by position, so these values must follow the order of its fields.
  if (request.block)
    setup.variant.block = BlockSupport{
        request.block->width, request.block->height, request.block->across, request.block->down,
        request.block->regular ? BlockQuadrature::Regular : BlockQuadrature::GaussLegendre};
  // Leaves before a covariate is read or variantProblem runs. outsideAsNodata alone does not make
  // a variant.
  if (setup.variant.drift.empty() && setup.variant.means.empty() && !setup.variant.block)
    return std::nullopt;

  if (!setup.variant.drift.covariates().empty()) {
    // Only std::runtime_error is caught: a std::invalid_argument derives from std::logic_error and
    // passes through unchanged.
    try {
      takeCovariates(setup, recorded, deck, rastersAtTargets);
    } catch (const std::runtime_error& e) {
      // The rasters of the deck's drift are found from the deck's
      // directory: say which deck sent the reader there.
      if (!setup.driftFromDeck) throw;
      throw std::runtime_error(deckPath +
                               ": the drift its comments record (raster paths from the deck's "
                               "directory): " +
                               e.what());
    }
  }
  // Runs on the completed variant; dataCovariates is still default-constructed here when the drift
  // has no covariates.
  if (const auto problem =
          variantProblem(setup.variant, nv, deck.pointCount(), setup.dataCovariates))
    throw std::invalid_argument(*problem);
  return setup;
}

// A clause starts with its own "; ", so the result can be appended to a sentence and is empty when
// there is nothing to say.
std::string variantSummaryClause(const VariantSetup& setup) {
  const Variant& v = setup.variant;
  std::string clause;
  if (!v.drift.empty())
    clause += "; drift " + joined(driftOptions(v.drift), " ") +
              (setup.driftFromDeck ? " (the deck's)" : "");
  if (!v.means.empty()) {
    std::vector<std::string> means;
    for (const double mean : v.means) means.push_back(companion::formatRoundTrip(mean));
    clause += "; simple co-kriging, means " + joined(means, ",");
  }
  // The discretisation is written here even at its default, unlike in variantClause.
  if (v.block)
    clause += "; blocks " + companion::formatRoundTrip(v.block->width) + " x " +
              companion::formatRoundTrip(v.block->height) + ", " + std::to_string(v.block->across) +
              " x " + std::to_string(v.block->down) +
              (v.block->quadrature == BlockQuadrature::Regular ? " regular points"
                                                               : " Gauss-Legendre points");
  return clause;
}

}  // namespace cokmap::variants
