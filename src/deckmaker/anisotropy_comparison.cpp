/*
 * Cross-validates a plan's deck and a second deck planned with the other geometry, and words the
 * two sets of errors as one line. compareAnisotropy copies the options, changes only their
 * anisotropy and runs planDeck again; rootMeanSquaredErrors then takes each deck as read through
 * model, neighbour index and leave-one-out. Which deck counts as the isotropic one depends on
 * whether the plan resolved its anisotropy.
 */
#include "deckmaker/anisotropy_comparison.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "companion/number_format.h"
#include "crossval/leave_one_out.h"
#include "crossval/summary.h"
#include "grid/neighbourhood.h"
#include "model/derived_model.h"

namespace cokmap::deckmaker {
namespace {

std::vector<double> rootMeanSquaredErrors(const InputDeck& deck) {
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  crossval::LeaveOneOutSettings settings;
  // hardware_concurrency returns 0 when the count is unknown; the clamp turns that into one thread
  // and caps large machines at eight.
  settings.threads = static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  const auto values = crossval::leaveOneOut(index, settings);
  std::vector<double> errors;
  for (const auto& summary : crossval::summarize(values, model.variableCount()))
    errors.push_back(summary.rootMeanSquaredError);
  return errors;
}

}  // namespace

std::optional<AnisotropyComparison> compareAnisotropy(const DeckOptions& options,
                                                      const DeckPlan& plan) {
  if (options.anisotropy.mode == AnisotropyRequest::Mode::None) return std::nullopt;
  const bool resolved = !plan.unresolvedAnisotropy;
  if (resolved && plan.anisotropy.ratio == 1) return std::nullopt;
  DeckOptions other = options;
  if (resolved) {
    other.anisotropy = {};
  } else {
    other.anisotropy.mode = AnisotropyRequest::Mode::Fixed;
    other.anisotropy.fixed = plan.unresolvedAnisotropy->fitted;
  }
  try {
    const DeckPlan otherPlan = planDeck(other);
    AnisotropyComparison comparison;
    // With an unresolved anisotropy the plan's own deck is the isotropic side, so the two decks
    // swap roles.
    comparison.isotropic = rootMeanSquaredErrors(resolved ? otherPlan.asRead : plan.asRead);
    comparison.anisotropic = rootMeanSquaredErrors(resolved ? plan.asRead : otherPlan.asRead);
    return comparison;
  } catch (const std::exception&) {
    // A deck whose estimate faults, or that the other geometry cannot
    // fit: the check of the deck written reports what matters.
    return std::nullopt;
  }
}

std::string comparisonLine(const AnisotropyComparison& comparison,
                           const std::vector<std::string>& names) {
  std::string line = "cross-validation RMSE (leave one out), isotropic against anisotropic:";
  int better = 0, compared = 0;
  for (std::size_t k = 0; k < names.size() && k < comparison.isotropic.size(); ++k) {
    const double iso = comparison.isotropic[k], aniso = comparison.anisotropic[k];
    line += (k > 0 ? ";" : "") + std::string(" ") + names[k] + " " + companion::formatReal(iso, 4) +
            " against " + companion::formatReal(aniso, 4);
    // A variable with a NaN on either side is still printed but not counted, so three variables
    // can end in "better for 1 of 2".
    if (std::isfinite(iso) && std::isfinite(aniso)) {
      ++compared;
      // Strictly less: a tie adds 0 and so speaks for the isotropic model.
      better += aniso < iso;
    }
  }
  return line + ": the anisotropic model is better for " + std::to_string(better) + " of " +
         std::to_string(compared) + " variable(s)";
}

}  // namespace cokmap::deckmaker
