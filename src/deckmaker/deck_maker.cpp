#include "deckmaker/deck_maker.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>

#include "check/guard.h"
#include "companion/csv.h"
#include "companion/exit_codes.h"
#include "companion/number_format.h"
#include "companion/output_file.h"
#include "companion/pending_outputs.h"
#include "core/run_error.h"
#include "deckmaker/anisotropy_comparison.h"
#include "deckmaker/deck_error.h"
#include "deckmaker/directional_plan.h"
#include "deckmaker/drift_residuals.h"
#include "deckmaker/grid_choice.h"
#include "deckmaker/pair_sweep.h"
#include "deckmaker/rounded_model.h"
#include "deckmaker/sample_selection.h"
#include "deckmaker/sparse_variables.h"
#include "deckmaker/variogram_map.h"
#include "deckmaker/variogram_matrix_picture.h"
#include "deckmaker/variogram_picture.h"
#include "findings/findings.h"
#include "input/deck_crs.h"
#include "input/deck_file.h"
#include "input/deck_layout.h"
#include "input/deck_writer.h"
#include "lmc/coregionalization_report.h"
#include "textio/number_text.h"
#include "variants/covariate_raster.h"
#include "variants/deck_drift.h"

namespace cokmap::deckmaker {
namespace {

std::string number(double value, int significant = 6) {
  return companion::formatReal(value, significant);
}

std::vector<Location> locationsOf(const SampleTable& table) {
  std::vector<Location> locations;
  for (const auto& s : table.samples) locations.push_back({s.x, s.y});
  return locations;
}

// The analysis of the model of coregionalization the check command makes, on the
// deck as the program reads it: errors are findings (the set is no legal
// model), warnings and notes are printed beside them. Each line is the one
// the check command prints for the deck.
void analyseModels(DeckPlan& plan, const std::string& deckName) {
  const DeckLayout layout = mapDeck(plan.deckText, deckName);
  const lmc::CoregionalizationAnalysis analysis = lmc::analyseCoregionalization(plan.asRead);
  findings::Findings findings;
  lmc::reportCoregionalization(analysis, plan.asRead, layout, findings);
  for (const findings::Finding& f : findings.all())
    (f.severity == findings::Severity::Error ? plan.findings : plan.analysisNotes)
        .push_back(findings::formatLine(f, deckName));
}

// Values the run would print as asterisks, foreseen from the fitted sills
// and the data, with the power of ten to divide a variable by.
void foreseeFieldWidths(DeckPlan& plan, const std::string& deckName) {
  findings::Findings findings;
  check::checkFieldWidths(plan.asRead, findings, plan.samples.names);
  for (findings::Finding f : findings.all()) {
    // The division as a --vars expression of this command.
    const auto k = static_cast<size_t>(f.variable);
    if (k >= 1 && k <= plan.samples.names.size() && !f.values.empty()) {
      const std::string& name = plan.samples.names[k - 1];
      const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
      });
      f.advice += ": --vars " + (plain ? name : "(" + name + ")") + "/1e" +
                  std::to_string(static_cast<int>(f.values.front().second));
    }
    plan.fieldWidthWarnings.push_back(findings::formatLine(f, deckName));
  }
}

// The check's error-level findings on the deck that was written, in the
// check's own form after one line that says the deck is kept; empty when
// there is none.
std::string deckCheckErrors(const std::string& deckText, const std::string& deckPath) {
  // The models were fitted legal, and what the check guards here is their
  // single-precision form in the deck. The data covariance is judged on at
  // most 1000 values instead of the check's 2500: its eigenvalues cost the
  // cube of the values (0.4 s against 4 to 6 s), and cokmap-map and
  // cokmap-cv judge the deck again with the check's own settings before
  // anything is mapped.
  check::CheckSettings settings;
  settings.exactLimit = 1000;
  const check::CheckResult result = check::checkDeckText(deckText, deckPath, settings);
  const std::string lines = check::errorLines(result, deckPath);
  if (lines.empty()) return {};
  return "cokmap-deck: " + deckPath + " is written, but the check (cokmap-check) finds " +
         std::to_string(result.findings.count(findings::Severity::Error)) +
         " error(s) in it: mend the samples or the options before mapping it\n" + lines;
}

VariogramParams variogramRecord(const FittedModel& m, float influence,
                                const Anisotropy& anisotropy) {
  VariogramParams v;
  v.model = static_cast<int32_t>(m.kind);
  v.nugget = static_cast<float>(m.nugget);
  v.sill = static_cast<float>(m.sill());
  v.range = static_cast<float>(m.range);
  v.angle = static_cast<float>(anisotropy.angle);
  v.ratio = static_cast<float>(anisotropy.ratio);
  v.influence = influence;
  return v;
}

// Where the coregionalization's one range came from, for the deck's comments
// and the summary.
std::string rangeOrigin(const DeckOptions& options, const Coregionalization& lmc,
                        const std::vector<std::string>& names) {
  if (lmc.kind == VariogramModel::Linear) return "Linear: range from the influence";
  if (options.range) return "range held by --range";
  switch (lmc.rangeFit) {
    case RangeFit::Joint: return "range of the least total weighted error";
    case RangeFit::Scaled:
      return std::string(
                 "range of the least total error on the variables divided by their "
                 "scales") +
             (options.rangeFit == RangeFit::First ? ", as " + names.front() + " has no structure"
                                                  : "");
    case RangeFit::First: break;
  }
  return "range of " + names.front() + "'s own fit";
}

std::string describeFit(const FittedModel& m, double error, std::size_t bins) {
  return std::string(modelName(m.kind)) + " nugget " + number(m.nugget) + " sill " +
         number(m.sill()) + " range " + number(m.range) + ", weighted error " + number(error, 4) +
         " over " + std::to_string(bins) + " bins";
}

std::string describeFit(const VariogramReport& report) {
  return describeFit(report.model, report.error,
                     report.fittedBinCount > 0 ? report.fittedBinCount : report.bins.size());
}

// The model of variable k (0-based): Spherical unless --model names one,
// for all variables or for each.
VariogramModel modelOfVariable(const DeckOptions& options, int k) {
  if (options.models.empty()) return VariogramModel::Spherical;
  return options.models.size() == 1 ? options.models.front() : options.models[k];
}

// The variables and models asked for, before any sample is read.
void checkVariableOptions(const DeckOptions& options) {
  const auto& requests = options.source.variables;
  if (requests.empty()) throw DeckError("--vars: name the variables (up to five fields)");
  if (requests.size() > static_cast<std::size_t>(maxDeckVariables))
    throw DeckError("--vars: " + std::to_string(requests.size()) +
                    " variables named; the program estimates at most five jointly");
  const int nv = static_cast<int>(requests.size());
  for (int i = 0; i < nv; ++i)
    for (int j = i + 1; j < nv; ++j)
      if (requests[i].name() == requests[j].name())
        throw DeckError("--vars: " + requests[i].name() +
                        " is named twice; two equal variables "
                        "make every co-kriging system singular");
  checkNodataCount(options.nodata, nv);
  if (options.models.size() > 1 && options.models.size() != requests.size())
    throw DeckError("--model: give one model for all variables or one per variable (" +
                    std::to_string(nv) + ")");
  if (nv > 1 && !options.independent)
    for (int k = 1; k < nv; ++k)
      if (modelOfVariable(options, k) != modelOfVariable(options, 0))
        throw DeckError(
            "--model: a linear model of coregionalization has one model for every "
            "variable; give one model, or fit each variogram on its own with "
            "--independent");
}

// gstat's bins unless --cutoff or --width say otherwise; --range checked
// beside them.
BinSettings binsFor(const DeckOptions& options, std::span<const Location> locations) {
  BinSettings bins = defaultBins(locations);
  if (options.cutoff) {
    if (!(*options.cutoff > 0)) throw DeckError("--cutoff: must be positive");
    bins.cutoff = *options.cutoff;
    bins.width = bins.cutoff / 15;
  }
  if (options.width) {
    if (!(*options.width > 0)) throw DeckError("--width: must be positive");
    bins.width = *options.width;
  }
  if (options.range && !(*options.range > 0 && std::isfinite(*options.range)))
    throw DeckError("--range: must be positive");
  // Every fit weighs every bin at each range it tries, some 460 of them:
  // past this many bins the fits alone would take more than seconds.
  constexpr double maxBins = 10000;
  if (bins.cutoff / bins.width > maxBins)
    throw DeckError("--width " + number(bins.width) + ": the cutoff " + number(bins.cutoff) +
                    " holds " + number(std::ceil(bins.cutoff / bins.width)) +
                    " bins of that width, more than the " + number(maxBins) +
                    " the fits can weigh; give a width of at least " +
                    number(bins.cutoff / maxBins));
  if (options.variogramMaps() && variogramMapCells(bins.cutoff, bins.width) > maxVariogramMapCells)
    throw DeckError("--width " + number(bins.width) + ": the variogram maps would have " +
                    std::to_string(variogramMapCells(bins.cutoff, bins.width)) +
                    " cells a side (2 cutoff / width + 1), more than the " +
                    std::to_string(maxVariogramMapCells) + " they are made with; give a width of " +
                    "at least " + number(2 * bins.cutoff / (maxVariogramMapCells - 1)) +
                    " or leave out --variogram-map and --variogram-map-csv");
  return bins;
}

// The experimental variograms: each variable's own, and for each pair (in
// slot order) the variogram of the sum, which the pair record is fitted
// to, and the cross-variogram, which the coregionalization is fitted to.
struct ExperimentalVariograms {
  std::vector<std::vector<VariogramBin>> direct;
  std::vector<std::vector<VariogramBin>> sums;
  std::vector<std::pair<int, int>> pairs;
  VariogramMatrix matrix;
};

ExperimentalVariograms experimentalVariograms(const SampleTable& table, int nv,
                                              const BinSettings& bins, const StopRequest* stop,
                                              VariographyProgress* progress) {
  // Every variogram from one visit of the pairs: each variable's own over
  // the samples holding it, then for each pair of variables the variogram
  // of their sum and their cross-variogram over the samples holding both.
  PairTable pairs = pairTableOf(table);
  std::vector<PairVariogram> wanted;
  for (int k = 0; k < nv; ++k) wanted.push_back({k, k, 1u << k});
  for (int i = 0; i < nv; ++i) {
    for (int j = i + 1; j < nv; ++j) {
      const auto& a = pairs.columns[static_cast<std::size_t>(i)];
      const auto& b = pairs.columns[static_cast<std::size_t>(j)];
      std::vector<double> sum(a.size());
      for (std::size_t p = 0; p < sum.size(); ++p) sum[p] = a[p] + b[p];
      pairs.columns.push_back(std::move(sum));
      const int s = static_cast<int>(pairs.columns.size()) - 1;
      const uint32_t both = (1u << i) | (1u << j);
      wanted.push_back({s, s, both});
      wanted.push_back({i, j, both});
    }
  }
  std::vector<std::vector<VariogramBin>> made =
      pairVariograms(pairs, wanted, {}, bins, stop, progress);

  ExperimentalVariograms v;
  v.direct.resize(nv);
  for (int k = 0; k < nv; ++k) {
    v.direct[k] = std::move(made[static_cast<std::size_t>(k)]);
    if (v.direct[k].empty())
      throw DeckError("variable " + table.names[k] +
                      ": no pair of samples lies within the "
                      "cutoff " +
                      number(bins.cutoff) + "; give a larger --cutoff");
    bool constant = std::all_of(v.direct[k].begin(), v.direct[k].end(),
                                [](const VariogramBin& b) { return b.gamma == 0; });
    if (constant)
      throw DeckError("variable " + table.names[k] + " is constant: nothing to estimate");
  }
  v.matrix.count = nv;
  for (int k = 0; k < nv; ++k) v.matrix.at(k, k) = v.direct[k];
  auto next = made.begin() + nv;
  for (int i = 0; i < nv; ++i) {
    for (int j = i + 1; j < nv; ++j) {
      v.sums.push_back(std::move(*next++));
      if (v.sums.back().empty())
        throw DeckError("variables " + table.names[i] + " and " + table.names[j] +
                        ": no pair of samples with both lies within the cutoff, so their "
                        "joint variogram cannot be fitted");
      v.matrix.at(i, j) = std::move(*next++);
      v.pairs.emplace_back(i, j);
    }
  }
  return v;
}

// The directional variograms and the anisotropy; returns the directs and
// crosses the models are fitted to: the omnidirectional ones, or with an
// anisotropy every direction's bins at their anisotropic lags.
VariogramMatrix directionalStep(const DeckOptions& options, const ExperimentalVariograms& v,
                                double linearRange, DeckPlan& plan) {
  const bool anisotropic = options.anisotropy.mode != AnisotropyRequest::Mode::None;
  if (anisotropic && options.independent && v.direct.size() > 1)
    throw DeckError(
        "--anisotropy: the anisotropy is that of a linear model of coregionalization; "
        "leave out --independent");
  plan.experimental = v.matrix;
  addDirectional(plan, options, modelOfVariable(options, 0), FitLimits{plan.bins.cutoff},
                 linearRange);
  if (!anisotropic || plan.unresolvedAnisotropy) return v.matrix;
  return anisotropicBins(plan.directions, plan.directional, plan.anisotropy);
}

// The models of the variables and of the pair records: one linear model of
// coregionalization, or each variogram on its own; then each fit's report.
// `fitted` holds the directs and crosses the models are fitted to.
void fitModels(const DeckOptions& options, const ExperimentalVariograms& v,
               const VariogramMatrix& fitted, bool coregionalization, double linearRange,
               DeckPlan& plan) {
  const int nv = static_cast<int>(v.direct.size());
  const FitLimits limits{plan.bins.cutoff};
  const bool anisotropic = options.anisotropy.mode != AnisotropyRequest::Mode::None;
  // One variogram's own fit: the sills at a range held by --range, else
  // range and sills together.
  auto fit = [&](VariogramModel kind, std::span<const VariogramBin> bins) {
    if (options.range && kind != VariogramModel::Linear)
      return fitSills(kind, *options.range, bins);
    return fitVariogram(kind, bins, limits, linearRange);
  };
  if (coregionalization) {
    const VariogramModel model = modelOfVariable(options, 0);
    plan.coregionalization =
        options.range && model != VariogramModel::Linear
            ? fitCoregionalizationAtRange(model, *options.range, fitted)
            : fitCoregionalization(model, fitted, limits, linearRange, options.rangeFit);
    const auto& lmc = *plan.coregionalization;
    for (int k = 0; k < nv; ++k) plan.variables.push_back(lmc.entry(k, k));
    plan.pairs = pairSumModels(lmc, v.pairs);
  } else {
    for (int k = 0; k < nv; ++k)
      plan.variables.push_back(fit(modelOfVariable(options, k), fitted.at(k, k)));
    for (std::size_t s = 0; s < v.pairs.size(); ++s)
      plan.pairs.push_back(fit(modelOfVariable(options, v.pairs[s].first), v.sums[s]));
  }
  const auto& names = plan.samples.names;
  for (int k = 0; k < nv; ++k) {
    const auto bins = fitted.at(k, k);
    VariogramReport report{names[k], v.direct[k], plan.variables[k],
                           weightedError(plan.variables[k], bins), anisotropic ? bins.size() : 0};
    if (coregionalization) {
      // What the variable's bins would take on their own, by the same fit.
      const FittedModel own = fit(modelOfVariable(options, k), bins);
      VariogramReport::OwnFit o;
      o.error = weightedError(own, bins);
      o.lag = std::numeric_limits<double>::infinity();
      for (const VariogramBin& bin : bins) {
        o.binSquares += binWeight(bin) * bin.gamma * bin.gamma;
        if (bin.distance > 0) o.lag = std::min(o.lag, bin.distance);
      }
      o.own = own.gamma(o.lag);
      o.common = plan.variables[k].gamma(o.lag);
      report.ownFit = o;
    }
    plan.reports.push_back(std::move(report));
  }
  for (std::size_t s = 0; s < v.pairs.size(); ++s)
    plan.reports.push_back({names[v.pairs[s].first] + "+" + names[v.pairs[s].second], v.sums[s],
                            plan.pairs[s], weightedError(plan.pairs[s], v.sums[s])});
}

// Each variable's search distance: --influence, else its range (the cutoff
// for a model without structure); a Linear one's as the program derives it.
std::vector<double> influencesOf(const DeckOptions& options, const DeckPlan& plan) {
  std::vector<double> influences;
  for (const FittedModel& m : plan.variables) {
    double influence = options.influence ? *options.influence : m.range;
    if (!options.influence && (m.kind == VariogramModel::Linear || m.partialSill == 0))
      influence = plan.bins.cutoff;
    if (m.kind == VariogramModel::Linear)
      influence = influenceFromRange(static_cast<float>(m.range));
    if (!(influence > 0)) throw DeckError("--influence: must be positive");
    influences.push_back(influence);
  }
  return influences;
}

// The deck's tables, and what each record was fitted by in its comments.
std::string deckText(const DeckOptions& options, const DeckPlan& plan,
                     std::span<const std::pair<int, int>> pairs, bool coregionalization) {
  const SampleTable& table = plan.samples;
  const int nv = static_cast<int>(plan.variables.size());
  InputDeck deck;
  DeckComments comments;
  deck.options = {plan.undersampled ? 1 : 0, nv, 1, 1};
  comments.control =
      std::string("control: ") +
      (plan.undersampled ? "undersampled (missing values written as 0)" : "all values present") +
      ", " + std::to_string(nv) + " variable(s), result files on, solver on; cokmap-deck from " +
      table.source;
  const GridRecord& g = plan.grid;
  deck.grid = {g.rowCount,
               g.columnCount,
               deckReal(g.maxY, "the grid's max Y"),
               deckReal(g.maxX, "the grid's max X"),
               deckReal(g.incrementX, "--cell"),
               deckReal(g.incrementY, "--cell")};
  comments.grid =
      "grid: rows, columns, max Y, max X, increment X, increment Y; cells cover " + gridCover(g);
  if (!table.crs.empty()) comments.grid += "; " + std::string(deckCrsMark) + table.crs;
  if (!options.drift.empty())
    comments.control += "; " + variants::driftComment(options.drift, options.deckPath);
  const std::string fitKind =
      coregionalization ? "linear model of coregionalization (Goulard-Voltz, weights N/h^2; " +
                              rangeOrigin(options, *plan.coregionalization, table.names) + ")"
                        : std::string("weighted least squares (weights N/h^2)");
  for (int k = 0; k < nv; ++k) {
    deck.variograms[k] =
        variogramRecord(plan.variables[k], static_cast<float>(plan.influences[k]), plan.anisotropy);
    comments.variograms.push_back(fitKind + ": " + describeFit(plan.reports[k]) +
                                  anisotropyNote(plan, k));
  }
  deck.pairCount = static_cast<int32_t>(pairs.size());
  for (std::size_t s = 0; s < pairs.size(); ++s) {
    const auto& report = plan.reports[nv + s];
    const auto [i, j] = pairs[s];
    const float influence = static_cast<float>(std::max(plan.influences[i], plan.influences[j]));
    deck.crossVariograms[pairSlot(i + 1, j + 1, nv) - 1] =
        variogramRecord(plan.pairs[s], influence, plan.anisotropy);
    comments.pairs.push_back(
        "pair " + std::to_string(i + 1) + ' ' + std::to_string(j + 1) + ": variogram of the sum " +
        report.name +
        (coregionalization ? " = g_I + g_J + 2 g_IJ of the coregionalization: " : ": ") +
        describeFit(report));
  }
  for (const auto& s : table.samples) {
    // A missing value is written as 0, which an undersampled deck reads as
    // missing.
    DataPoint point{static_cast<float>(s.x), static_cast<float>(s.y), {}};
    for (int k = 0; k < nv; ++k)
      if (!SampleTable::missing(s.values[k])) point.values[k] = static_cast<float>(s.values[k]);
    deck.points.push_back(point);
    comments.points.push_back(s.label);
  }
  // The covariates the samples gave, on their records; those of a raster
  // are sampled from it again by whoever reads the deck.
  const std::vector<variants::DriftTerm> covariates = options.drift.covariates();
  std::vector<std::string> fieldNames;
  std::vector<std::size_t> fieldColumns;
  for (std::size_t c = 0; c < covariates.size(); ++c)
    if (std::find(table.covariateFields.begin(), table.covariateFields.end(), covariates[c].name) !=
        table.covariateFields.end()) {
      fieldNames.push_back(covariates[c].name);
      fieldColumns.push_back(c);
    }
  if (!fieldNames.empty()) {
    std::vector<double> values(fieldNames.size());
    for (std::size_t p = 0; p < comments.points.size(); ++p) {
      for (std::size_t f = 0; f < fieldColumns.size(); ++f)
        values[f] = plan.covariates.values[fieldColumns[f]][p];
      comments.points[p] += "; " + variants::covariateComment(fieldNames, values);
    }
  }
  comments.terminator = "terminator: both coordinates zero";
  return writeDeckText(deck, table.names, comments);
}

// The program's own reader has the last word on what the deck says: the
// tables it fills are what the summary reports (a Linear variable's
// influence is the one it derives), and a deck it would read otherwise
// than meant is a fault here, not a surprise in the run.
void readBack(const DeckOptions& options, DeckPlan& plan) {
  try {
    plan.asRead = readDeckText(plan.deckText, options.deckPath);
  } catch (const RunError& e) {
    throw DeckError("internal error: the composed deck does not read back (" +
                    std::string(e.what()) + ")");
  }
  const int nv = static_cast<int>(plan.variables.size());
  if (plan.asRead.pointCount() != static_cast<int32_t>(plan.samples.samples.size()) ||
      plan.asRead.variableCount() != nv)
    throw DeckError("internal error: the composed deck reads back with other tables");
  for (int k = 0; k < nv; ++k) plan.influences[k] = plan.asRead.variograms[k].influence;
}

// A fitted model of coregionalization is positive semi-definite; one on
// its edge may cross it in the deck's 32-bit reals. The least shrink of
// its cross parts that keeps the rounded model inside is written instead.
void keepInsideWhenRounded(const DeckOptions& options, const ExperimentalVariograms& v,
                           DeckPlan& plan) {
  const auto inside = [&] {
    const lmc::CoregionalizationAnalysis a = lmc::analyseCoregionalization(plan.asRead);
    return !a.analysed || (a.nuggetSmallest >= 0 && a.structuredSmallest >= 0);
  };
  if (inside()) return;
  const DeckPlan fitted = plan;
  const int nv = static_cast<int>(plan.variables.size());
  for (double shrink : roundingShrinks()) {
    plan.pairs = pairSumModels(*plan.coregionalization, v.pairs, shrink);
    for (std::size_t s = 0; s < v.pairs.size(); ++s) {
      VariogramReport& report = plan.reports[static_cast<std::size_t>(nv) + s];
      report.model = plan.pairs[s];
      report.error = weightedError(plan.pairs[s], v.sums[s]);
    }
    plan.deckText = deckText(options, plan, v.pairs, true);
    readBack(options, plan);
    if (inside()) {
      plan.crossShrink = shrink;
      return;
    }
  }
  // Not a matter of rounding: the check of the deck reports it.
  plan = fitted;
}

// With a drift: the covariates at the samples, from their fields or the
// rasters, and the residuals the variograms are made of.
void removeDrift(const DeckOptions& options, DeckPlan& plan) {
  if (options.drift.empty()) return;
  const SampleTable& table = plan.samples;
  try {
    variants::driftComment(options.drift, options.deckPath);  // what the deck records reads back
  } catch (const std::invalid_argument& e) {
    throw DeckError(e.what());
  }
  std::vector<variants::CovariatePoint> points;
  // Where the deck puts them, as the commands that estimate take them.
  for (const Sample& s : table.samples)
    points.push_back({static_cast<float>(s.x), static_cast<float>(s.y)});
  std::vector<variants::CovariateField> fields;
  for (std::size_t c = 0; c < table.covariateFields.size(); ++c) {
    variants::CovariateField& field = fields.emplace_back();
    field.name = table.covariateFields[c];
    for (const Sample& s : table.samples) field.values.push_back(s.covariates[c]);
  }
  std::vector<std::string> warnings;
  try {
    plan.covariates = variants::dataCovariates(options.drift, points, fields, table.crs, &warnings);
  } catch (const std::runtime_error& e) {
    throw DeckError("--drift: " + table.source + ": " + e.what());
  }
  for (const std::string& warning : warnings)
    plan.sampleWarnings.push_back("warning: --drift: " + warning);
  plan.detrended = driftResiduals(table, options.drift, plan.covariates);
}

// The summary's line on the drift, each variable's trend in gstat's formula:
// "drift: variograms of the residuals of the least-squares trends
// log(zinc) ~ dist, ...".
std::string driftSummary(const variants::DriftSpec& drift, const std::vector<std::string>& names) {
  std::string text = "drift: variograms of the residuals of the least-squares trends";
  for (std::size_t k = 0; k < drift.terms.size() && k < names.size(); ++k) {
    std::string trend;
    for (const variants::DriftTerm& term : drift.terms[k])
      trend += (trend.empty() ? "" : " + ") +
               (term.kind == variants::DriftKind::Covariate ? term.name : variants::termText(term));
    text += (k > 0 ? ", " : " ") + names[k] + " ~ " + (trend.empty() ? "1" : trend);
  }
  return text + " (recorded in the deck)";
}

// Everything after the samples: bins, grid, variograms, fits, the deck.
void planFromSamples(const DeckOptions& options, DeckPlan& plan) {
  const int nv = static_cast<int>(options.source.variables.size());
  const bool coregionalization = nv > 1 && !options.independent;
  const std::vector<Location> locations = locationsOf(plan.samples);
  plan.bins = binsFor(options, locations);
  const double square = options.cell ? 0 : defaultCellSize(locations);
  const std::array<double, 2> cell = options.cell ? *options.cell : std::array{square, square};
  plan.grid = gridFor(cell, options.extent, locations);

  // A Linear model's range only scales its slope; it is chosen so that the
  // influence the program derives from it (0.45 range) is the one wanted.
  const double linearInfluence = options.influence ? *options.influence : plan.bins.cutoff;
  const double linearRange = linearInfluence / static_cast<double>(linearInfluenceFactor);

  removeDrift(options, plan);
  if (options.subsample && *options.subsample < static_cast<int64_t>(plan.samples.samples.size()))
    plan.subset = subsampleOf(plan.detrended ? *plan.detrended : plan.samples, *options.subsample,
                              options.seed);
  const SampleTable& used = variographySamples(plan);
  // What the sweeps will cost, refused before the first pair beyond the budget.
  VariographyRequest request;
  request.samples = static_cast<int64_t>(used.samples.size());
  request.variables = nv;
  request.directions = static_cast<int>(directionsOf(options).size());
  request.variogramMaps = options.variogramMaps();
  checkVariographyBudget(plan.samples.source, request.samples, variographyWork(request),
                         options.pairBudget);
  if (options.progress != nullptr) {
    const int64_t n = request.samples;
    const int64_t sweeps = request.directions > 0 ? 2 : 1;
    options.progress->total = sweeps * (n * (n - 1) / 2);
  }

  const ExperimentalVariograms variograms =
      experimentalVariograms(used, nv, plan.bins, options.stopRequest, options.progress);
  const VariogramMatrix fitted = directionalStep(options, variograms, linearRange, plan);
  fitModels(options, variograms, fitted, coregionalization, linearRange, plan);
  plan.influences = influencesOf(options, plan);
  plan.deckText = deckText(options, plan, variograms.pairs, coregionalization);
  readBack(options, plan);
  if (coregionalization) keepInsideWhenRounded(options, variograms, plan);
  if (options.independent && nv > 1) analyseModels(plan, options.deckPath);
  foreseeFieldWidths(plan, options.deckPath);
}

}  // namespace

DeckPlan planDeck(const DeckOptions& options) {
  checkVariableOptions(options);
  DeckPlan plan;
  selectSamples(options, static_cast<int>(options.source.variables.size()), plan);
  try {
    planFromSamples(options, plan);
  } catch (const DeckError& e) {
    // What is wrong with the samples (coordinates in two units, a code
    // taken as data) is most often why the variograms or the fits fail.
    std::string message = e.what();
    for (const std::string& line : plan.sampleWarnings) message += "\n" + line;
    throw DeckError(message);
  }
  return plan;
}

std::string variogramCsv(const DeckPlan& plan) {
  // Omnidirectional rows leave the direction empty.
  std::string text = "variogram,np,dist,gamma,fitted,direction,alpha\n";
  for (const auto& report : plan.reports)
    for (const auto& bin : report.bins)
      text += companion::csvRecord(std::vector<std::string>{
          report.name, std::to_string(bin.pairCount), companion::formatRoundTrip(bin.distance),
          companion::formatRoundTrip(bin.gamma),
          companion::formatRoundTrip(report.model.gamma(bin.distance)), "", ""});
  return text + directionalCsvRows(plan);
}

void writeVariogramPicture(const DeckOptions& options, const DeckPlan& plan, std::ostream& png) {
  const std::string how = plan.coregionalization
                              ? std::string("linear model of coregionalization, range ") +
                                    number(plan.coregionalization->range, 4)
                              : std::string("each variogram's own fit");
  const std::string title =
      (options.drift.empty() ? "Variograms of " : "Variograms of the residuals from the drift, ") +
      plan.samples.source;
  const std::string subtitle = "dots: experimental, bins of " + number(plan.bins.width, 4) +
                               " to " + number(plan.bins.cutoff, 4) + "; lines: " + how;
  if (options.pairSumPanels) {
    const draw::ChartPanels panels =
        variogramPanels(plan.reports, plan.bins.cutoff, title, subtitle);
    const draw::PictureSize size = draw::panelPictureSize(panels);
    draw::drawChartPanels(panels, size.width, size.height).writePng(png);
  } else {
    drawCoregionalizationPicture(plan, coregionalizationPanels(plan, title, subtitle))
        .writePng(png);
  }
}

void writeOutputs(const DeckOptions& options, const DeckPlan& plan) {
  try {
    // Every target is claimed before anything is written, so a refused one
    // leaves the others unwritten too.
    companion::PendingOutputs files(options.force);
    companion::AtomicOutputFile& deck = files.add(options.deckPath);
    companion::AtomicOutputFile* variograms =
        options.variogramsPath.empty() ? nullptr : &files.add(options.variogramsPath);
    companion::AtomicOutputFile* plot =
        options.plotPath.empty() ? nullptr : &files.add(options.plotPath);
    companion::AtomicOutputFile* map =
        options.variogramMapPath.empty() ? nullptr : &files.add(options.variogramMapPath);
    companion::AtomicOutputFile* mapCsv =
        options.variogramMapCsvPath.empty() ? nullptr : &files.add(options.variogramMapCsvPath);
    deck.stream() << plan.deckText;
    if (variograms) variograms->stream() << variogramCsv(plan);
    if (plot) writeVariogramPicture(options, plan, plot->stream());
    if (map || mapCsv) {
      const std::vector<VariogramMap> maps = variogramMaps(plan);
      if (map) drawVariogramMaps(plan, maps).writePng(map->stream());
      if (mapCsv) mapCsv->stream() << variogramMapCsv(maps);
    }
    files.commitAll();
  } catch (const companion::OutputFileError& e) {
    throw DeckError(e.what());
  } catch (const std::runtime_error& e) {
    // The drawing module's failures (cairo's).
    throw DeckError(options.plotPath + ": the picture cannot be drawn (" + e.what() + ")");
  }
}

int runDeckMaker(const DeckOptions& options, std::ostream& output, std::ostream& error) {
  const DeckPlan plan = planDeck(options);
  writeOutputs(options, plan);
  // Findings of the model analysis, and the check's errors on the deck as
  // written, ask the user to look again: the deck is kept, the status says so.
  const std::string checkErrors = deckCheckErrors(plan.deckText, options.deckPath);
  if (!checkErrors.empty()) error << checkErrors;
  for (const auto& line : plan.sampleWarnings) error << line << "\n";
  for (const auto& line : plan.fieldWidthWarnings) error << line << "\n";
  const int status = plan.findings.empty() && checkErrors.empty() ? companion::exitSuccess
                                                                  : companion::exitFindings;
  if (options.quiet) return status;
  const auto& t = plan.samples;
  output << t.source << ": " << t.samples.size() << " samples, " << t.variableCount()
         << " variable(s):";
  for (const auto& name : t.names) output << ' ' << name;
  output << "\n";
  if (!t.crs.empty())
    output << "coordinate reference system: " << t.crs
           << (options.crs.empty() ? " (the samples')" : " (--crs)")
           << ", recorded in the deck for cokmap-map\n";
  if (!plan.crsNote.empty()) output << plan.crsNote << "\n";
  for (const auto& line : plan.duplicateReport) output << line << "\n";
  if (!plan.duplicateReport.empty())
    output << "duplicates merged by "
           << (options.duplicates == DuplicateRule::Mean    ? "their mean"
               : options.duplicates == DuplicateRule::First ? "the first sample"
                                                            : "the last sample")
           << "\n";
  int64_t taken = 0;
  for (std::size_t k = 0; k < plan.nodataCounts.size(); ++k) {
    taken += plan.nodataCounts[k];
    if (plan.nodataCounts[k] > 0)
      output << t.names[k] << ": " << plan.nodataCounts[k] << " value(s) "
             << number(*nodataOf(options.nodata, static_cast<int>(k)), 10)
             << " taken as missing (--nodata)\n";
  }
  if (!options.nodata.empty() && taken == 0)
    output << "--nodata: no value equals its variable's code\n";
  if (plan.undersampled) output << "some values are missing: the deck is undersampled\n";
  for (const auto& line : crowdedOutNotes(t)) output << line << "\n";
  const auto& g = plan.grid;
  output << "grid: " << g.rowCount << " rows x " << g.columnCount << " columns of "
         << number(g.incrementX) << " x " << number(g.incrementY) << ", " << gridCover(g) << "\n";
  output << "variograms: cutoff " << number(plan.bins.cutoff) << ", width "
         << number(plan.bins.width) << "\n";
  if (!options.drift.empty()) output << driftSummary(options.drift, t.names) << "\n";
  if (plan.subset)
    output << "variograms from " << plan.subset->samples.size() << " of the " << t.samples.size()
           << " samples, drawn at random (--seed " << options.seed
           << "); the deck holds all of them\n";
  if (plan.coregionalization)
    output << "linear model of coregionalization: " << modelName(plan.coregionalization->kind)
           << ", range " << number(plan.coregionalization->range) << " ("
           << rangeOrigin(options, *plan.coregionalization, t.names) << "), total weighted error "
           << number(plan.coregionalization->error, 4) << ", standardized "
           << number(plan.coregionalization->scaledError, 4) << " ("
           << plan.coregionalization->iterations << " iterations)\n";
  if (plan.crossShrink > 0)
    output << "the pair records' cross parts shrunk by a fraction " << number(plan.crossShrink, 2)
           << ", so that the model in the deck's 32-bit reals stays positive semi-definite (the "
              "fit lies on its edge)\n";
  for (const auto& line : fitWarnings(plan, options)) output << line << "\n";
  if (!plan.directions.empty())
    output << "directional variograms: " << plan.directions.size() << " direction(s), tolerance "
           << number(plan.directions.front().tolerance) << " degrees\n";
  if (const auto& u = plan.unresolvedAnisotropy) {
    output << "anisotropy: not resolved, the deck is isotropic: the fit gives angle "
           << number(u->fitted.angle) << ", ratio " << number(u->fitted.ratio)
           << ", but its range along the major axis, " << number(u->majorRange)
           << ", lies beyond the cutoff " << number(plan.bins.cutoff)
           << ", so the bins do not resolve the ratio (try a larger --cutoff, or hold it with "
              "--anisotropy "
           << number(u->fitted.angle, 4) << "," << number(u->fitted.ratio, 4) << ")\n";
  } else if (options.anisotropy.mode != AnisotropyRequest::Mode::None) {
    output << "anisotropy: angle " << number(plan.anisotropy.angle) << ", ratio "
           << number(plan.anisotropy.ratio) << " (" << (plan.anisotropyFitted ? "fitted" : "held")
           << "; gstat " << plan.anisotropy.gstatText() << ")\n";
  }
  if (const auto& a = plan.axisFits) {
    const auto rangeText = [&](double range) {
      return number(range, 4) + (range > plan.bins.cutoff ? " (beyond the cutoff)" : "");
    };
    output << "  how far the data bear it out: " << t.names.front()
           << "'s own fits to the directions nearest the axes, " << number(a->majorAngle) << " and "
           << number(a->minorAngle) << ", give ranges " << rangeText(a->majorRange) << " and "
           << rangeText(a->minorRange) << ", a ratio of "
           << number(a->majorRange / a->minorRange, 3) << "\n";
  }
  if (const auto comparison = compareAnisotropy(options, plan))
    output << comparisonLine(*comparison, t.names) << "\n";
  for (std::size_t r = 0; r < plan.reports.size(); ++r) {
    const auto& report = plan.reports[r];
    output << "  " << report.name << ": " << describeFit(report);
    if (r < plan.influences.size()) output << ", influence " << number(plan.influences[r]);
    output << "\n";
  }
  if (options.independent && plan.variables.size() > 1) {
    output << "model analysis (cokmap-check): "
           << (plan.findings.empty() ? std::string("the set is a legal model")
                                     : std::to_string(plan.findings.size()) + " error(s)")
           << "\n";
    for (const auto& line : plan.findings) output << "  " << line << "\n";
    for (const auto& line : plan.analysisNotes) output << "  " << line << "\n";
  }
  output << "wrote " << options.deckPath;
  if (!options.variogramsPath.empty()) output << ", " << options.variogramsPath;
  if (!options.plotPath.empty()) output << ", " << options.plotPath;
  for (const std::string* path : {&options.variogramMapPath, &options.variogramMapCsvPath})
    if (!path->empty()) output << ", " << *path;
  output << "\n";
  return status;
}

}  // namespace cokmap::deckmaker
