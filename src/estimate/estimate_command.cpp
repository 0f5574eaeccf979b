/*
 * Turns a deck into estimates, either on its own grid as a raster with optional PNG pictures, or
 * at the points of a table. parseEstimate turns the arguments into EstimateOptions, runEstimate
 * picks the job by whether a points table was named, and estimateMain runs both inside the
 * companions' command frame. Both jobs take the same path: check the deck, prepare deck, model and
 * neighbour index, settle the variant, walk the targets, then write through PendingOutputs and
 * commit. What can be refused early is tested before the walk, which is the long step. Errors
 * travel as exceptions whose text ends up as the command's message, and the summary line is built
 * last from the counts of the walk.
 */
#include "estimate/estimate_command.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "check/guard.h"
#include "check/policy_options.h"
#include "companion/cli.h"
#include "companion/exit_codes.h"
#include "companion/number_format.h"
#include "companion/output_file.h"
#include "companion/pending_outputs.h"
#include "companion/progress.h"
#include "companion/rounded_variance.h"
#include "core/fault_trap.h"
#include "core/run_error.h"
#include "estimate/node_bands.h"
#include "estimate/point_table.h"
#include "estimate/target_estimates.h"
#include "estimate/variant_targets.h"
#include "grid/neighbourhood_policy.h"
#include "input/deck_file.h"
#include "input/variable_names.h"
#include "mapping/band_store.h"
#include "mapping/crs_checks.h"
#include "mapping/deck_grid.h"
#include "mapping/map_pictures.h"
#include "mapping/result_files.h"
#include "mapping/rounded_variances.h"
#include "mapping/undefined_nodes.h"
#include "model/derived_model.h"
#include "variants/variant_setup.h"

namespace cokmap::estimate {
namespace {

namespace fs = std::filesystem;
using companion::CommandError;
using companion::OptionDefinition;
using companion::UsageError;

// Prefixes the notes and warnings written here, and is also the name handed to the command frame
// and the mapping helpers.
constexpr std::string_view command = "cokmap-estimate";

// Both the parser and the help text read this table, so an entry added here is accepted and listed
// at once, but has no effect until parseEstimate reads it. '\0' stands for no short letter.
const OptionDefinition optionDefinitions[] = {
    {"output", 'o', true, "FILE",
     "the raster (default cokmap.tif); with --at the table (.csv, .gpkg)"},
    {"format", 'f', true, "NAME", "GDAL raster driver of the raster (default: GTiff)"},
    {"crs", '\0', true, "TEXT", "CRS of the coordinates: EPSG:28992, WKT or PROJ string"},
    {"co", '\0', true, "NAME=VALUE", "creation option for the driver (repeatable)"},
    check::perVariableOption,
    check::maxDistanceOption,
    check::minPointsOption,
    variants::driftOption,
    variants::noDriftOption,
    variants::meanOption,
    variants::blockOption,
    variants::blockPointsOption,
    variants::blockQuadratureOption,
    variants::outsideCovariateOption,
    {"at", '\0', true, "POINTS", "estimate at the points of POINTS (any OGR source), not the grid"},
    {"x", '\0', true, "FIELD", "with --at: the field of the points' X"},
    {"y", '\0', true, "FIELD", "with --at: the field of the points' Y"},
    {"no-pictures", '\0', false, {}, "write no PNG map pictures"},
    {"no-check",
     '\0',
     false,
     {},
     "estimate without running the check's analysis of the deck first"},
    {"force", '\0', false, {}, "overwrite existing output files"},
    {"quiet", 'q', false, {}, "no progress line"},
    {"help", 'h', false, {}, "show this help and exit"},
    {"version", 'V', false, {}, "show the version and exit"},
};

// Drops each carriage return and keeps the line feeds, so "a\r\nb" becomes "a\nb" inside an error
// message.
std::string plainLines(std::string report) {
  std::erase(report, '\r');
  return report;
}

// The deck, its model and its search, made as the program makes them,
// traps on: a value beyond the single-precision range stops the read with
// the program's report, and so does a fault while the model is derived.
struct PreparedDeck {
  // The members stand in the order they are built: the model from the deck, the index from the
  // model. Destruction runs in reverse, so the index goes before the model it was built on. The
  // unique_ptrs keep the addresses of model and index unchanged if the struct is moved.
  InputDeck deck;
  std::unique_ptr<DerivedModel> model;
  std::unique_ptr<NeighbourIndex> index;
};

// Returns a complete set or throws CommandError. The handler is installed before the trap scope
// opens, and the scope ends with the try block, so later work in the jobs does not run under these
// traps.
PreparedDeck prepareDeck(const std::string& path) {
  installFaultHandler();
  PreparedDeck prepared;
  try {
    FaultTrapScope traps;
    prepared.deck = readDeckFile(path);
    // Looks for a fault from the read before the model is derived, so that the model is not built
    // on values that already faulted.
    throwIfFaulted();
    prepared.model = std::make_unique<DerivedModel>(prepared.deck);
    prepared.index = std::make_unique<NeighbourIndex>(*prepared.model);
    // The same test again for the model and the index, which are built after the first one.
    throwIfFaulted();
  } catch (const RunError& error) {
    // A fault before the error is what stopped the read.
    const std::optional<FaultKind> fault = takeFault();
    throw CommandError(
        "cannot read the deck:" +
        plainLines(fault ? faultReport(FloatingPointFault(*fault)) : runErrorReport(error)));
  } catch (const FloatingPointFault& fault) {
    throw CommandError("cannot read the deck:" + plainLines(faultReport(fault)));
  }
  return prepared;
}

// Reads the deck file a second time, for the names alone. Both jobs call it after prepareDeck, so
// an unreadable deck is normally reported there first.
std::vector<std::string> deckNames(const std::string& path) {
  try {
    return readVariableNames(path);
  } catch (const RunError& error) {
    throw CommandError("cannot read the deck:" + plainLines(runErrorReport(error)));
  }
}

// Just a count of 1 takes the singular, so zero reads "0 points".
std::string plural(int64_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The rows to the raster's blocks and to the pictures, a variance below
// zero only by rounding written as 0 there, as the map writes it.
class RowsOut : public GridRowSink, private mapping::BandRowSink {
 public:
  // rounded_ is given this very object as its sink and hands the rows back to it, so a RowsOut
  // must stay where it was built. A null samples means that no pictures are wanted.
  RowsOut(const InputDeck& deck, int32_t columns, bool variableBands, mapping::BandSpill& blocks,
          mapping::PictureSamples* samples)
      : rounded_(deck, columns, variableBands, *this), blocks_(blocks), samples_(samples) {}
  void takeRow(int32_t row, std::span<const float> values,
               std::span<const uint8_t> states) override {
    // The rounding step passes on values but no states, so the states are set aside first for the
    // private takeRow to pick up. Storing them after the call would pair a row's values with the
    // states of the row before.
    states_ = states;
    rounded_.takeRow(row, values);
  }

 private:
  // Receives the row back from rounded_, so the raster and the pictures get the same corrected
  // values.
  void takeRow(int32_t row, std::span<const float> values) override {
    blocks_.takeRow(row, values);
    if (samples_ != nullptr) samples_->takeRow(row, values, states_);
  }

  mapping::RoundedVariances rounded_;
  mapping::BandSpill& blocks_;
  mapping::PictureSamples* samples_;
  std::span<const uint8_t> states_;
};

// The callback holds a reference to the progress line, so the line must outlive the walk; both
// jobs keep it as a local declared before the walk starts. With progress disabled the callback
// stays unset.
WalkSettings walkSettings(const EstimateOptions& options, companion::ProgressLine& progress) {
  WalkSettings walk;
  walk.policy = options.policy;
  walk.threads = options.threads;
  if (progress.enabled())
    walk.progress = [&progress](int64_t done, int64_t count) { progress.update(done, count); };
  return walk;
}

// The check's analysis of the deck before any work, unless --no-check.
void checkFirst(const EstimateOptions& options, std::ostream& notes) {
  // Both jobs call this before prepareDeck, so a deck the check refuses never reaches the model.
  if (options.check) {
    check::requireSoundDeck(options.deck, "nothing written (--no-check estimates it anyway)");
  } else {
    notes << command << ": --no-check: " << options.deck
          << " is estimated without the check's analysis\n";
  }
}

// "12 nodes where variable 2 (Co) has fewer than 3 samples among the
// neighbours (nodata)"; the map's clauses without a smallest count.
std::string notEstimableClauses(const std::vector<int64_t>& counts,
                                const std::vector<std::string>& names,
                                const EstimateOptions& options) {
  // With a smallest count of 1 or less, a variable fails just by having no sample, which the
  // default wording covers. A smallest count of 3 needs the longer wording "has fewer than 3
  // samples among the neighbours".
  if (options.policy.minPoints <= 1) return mapping::unsampledClauses(counts, names);
  return mapping::unsampledClauses(counts, names,
                                   "has fewer than " + std::to_string(options.policy.minPoints) +
                                       " samples among the neighbours");
}

// "; neighbourhood --per-variable 10" when it is not the deck's rule.
std::string neighbourhoodClause(const EstimateOptions& options) {
  // An empty spelling means that the policy is the deck's own rule, and the summary then says
  // nothing about it.
  const std::string spelled = policyOptions(options.policy);
  return spelled.empty() ? std::string() : "; neighbourhood " + spelled;
}

// The variant the options and the deck ask for; nothing for the program's
// ordinary co-kriging.
std::optional<variants::VariantSetup> variantOf(const EstimateOptions& options,
                                                const InputDeck& deck, std::ostream& notes) {
  // Whatever fails in here, the invalid_argument thrown below included, leaves as one InputError
  // ending in "; nothing written". That claim holds because both jobs call this before they create
  // any output.
  try {
    std::optional<variants::VariantSetup> setup =
        variants::setUpVariant(options.variant, options.deck, deck);
    if (setup)
      if (const auto problem = variants::neighbourhoodProblem(setup->variant, options.policy))
        throw std::invalid_argument(*problem);
    // Warnings come after the neighbourhood test, so a refused variant prints its error without
    // warnings about a run that will not happen.
    if (setup)
      for (const std::string& warning : setup->warnings)
        notes << command << ": warning: " << warning << "\n";
    return setup;
  } catch (const std::exception& error) {
    throw mapping::InputError(std::string(error.what()) + "; nothing written");
  }
}

estimate::VariantWalk variantWalk(const variants::VariantSetup& setup) {
  return {setup.variant, setup.dataCovariates, setup.deckCrs, setup.outsideAsNodata};
}

[[noreturn]] void throwMissingCovariate(const MissingTargetCovariate& missing) {
  throw mapping::InputError(std::string(missing.what()) +
                            "; nothing written (--outside-covariate nodata makes such targets "
                            "nodata)");
}

// The caller describes the target in its own terms, a grid node or a table point. The exit status
// is passed explicitly because a fault counts as a finding about the deck, unlike the read errors
// above, which keep CommandError's default.
[[noreturn]] void throwFault(const TargetFault& fault, const std::string& where) {
  throw CommandError(where +
                         ": its estimate raises a floating-point fault, as the program stops "
                         "there; nothing written" +
                         plainLines(faultReport(fault.fault())),
                     companion::exitFindings);
}

// The order matters: target format, directory, deck, grid and existing files are all examined
// before the walk, and the outputs are committed after the last of them has been written.
EstimateSummary estimateGrid(const EstimateOptions& options, std::ostream& notes) {
  // --crs, else the one the deck records.
  const std::optional<std::string> crs =
      mapping::crsToWrite(options.crs, options.deck, notes, command);
  const mapping::RasterTarget target =
      mapping::resolveRasterTarget(options.format, crs, options.creationOptions);
  // Without -o the name follows the driver: extension "tif" gives cokmap.tif, and a driver without
  // an extension gives plain "cokmap".
  const fs::path raster =
      options.output.value_or(target.extension.empty() ? "cokmap" : "cokmap." + target.extension);
  // A bare file name has an empty parent path, so it is replaced by "."; "out/a.tif" gives "out".
  // The pictures and the spilled blocks use this directory too.
  const fs::path directory = raster.has_parent_path() ? raster.parent_path() : fs::path(".");
  std::error_code error;
  // The error_code overload does not throw: a path that cannot be examined yields false and ends
  // in the same message as a missing directory.
  if (!fs::is_directory(directory, error))
    throw mapping::InputError("-o " + raster.string() + ": no such directory " +
                              directory.string());
  checkFirst(options, notes);
  const PreparedDeck prepared = prepareDeck(options.deck);
  const std::optional<variants::VariantSetup> variant = variantOf(options, prepared.deck, notes);
  mapping::DeckGrid grid = mapping::deckGridGeometry(prepared.deck, *prepared.model, options.deck);
  // A variant gives every variable's variance, whatever the deck writes.
  if (variant) grid.resultFiles = true;
  // Past this point there is at least one column, which the division by columnCount in the fault
  // handler below relies on.
  if (grid.nodeCount() == 0) {
    throw mapping::InputError(
        options.deck + ": the grid has no nodes (" + std::to_string(grid.rowCount) + " rows, " +
        std::to_string(grid.columnCount) + " columns): there is nothing to estimate");
  }
  // Written as a negated "greater than" so that a NaN increment is refused along with zero and
  // negative ones.
  if (!(grid.incrementX > 0) || !(grid.incrementY > 0)) {
    throw mapping::InputError(options.deck +
                              ": the increments on X and Y must be positive to make a raster");
  }
  // Names and points are filled in before the descriptions, the spill and the picture samples are
  // made from the grid.
  grid.names = deckNames(options.deck);
  grid.points = mapping::mapPoints(prepared.deck, *prepared.model);
  if (crs)
    for (const std::string& warning : mapping::crsWarnings(*crs, mapping::dataExtent(grid)))
      notes << command << ": warning: " << warning << "\n";

  // The size of this list is the band count used from here on, for the file names, the room
  // needed, the spill and the summary. It depends on resultFiles, so a variant must have set that
  // flag already.
  const std::vector<std::string> descriptions =
      mapping::resultBandDescriptions(grid, grid.resultFiles);
  // Existing files are looked for now, so that a missing --force is reported before the estimation
  // rather than after it.
  companion::requireNewOutput(raster, options.force);
  if (options.pictures)
    for (size_t band = 0; band < descriptions.size(); ++band)
      companion::requireNewOutput(
          directory /
              (mapping::bandFileStem(grid.variableCount, descriptions.size(), band) + ".png"),
          options.force);

  // Room is asked for in the same directory and for the same number of bands as the spill made
  // next.
  mapping::requireBandRoom(grid.rowCount, grid.columnCount, descriptions.size(), directory);
  mapping::BandSpill blocks(directory, grid, descriptions.size(),
                            mapping::rowsInBudget(options.blockBudget, descriptions.size(),
                                                  grid.columnCount, grid.rowCount));
  // Stays empty without pictures, and RowsOut then gets a null pointer and skips the sampling.
  std::optional<mapping::PictureSamples> samples;
  if (options.pictures) samples.emplace(grid, descriptions);
  // Refers to blocks and samples, so it is declared after them and destroyed before them.
  RowsOut rows(prepared.deck, grid.columnCount, grid.resultFiles, blocks,
               samples ? &*samples : nullptr);
  companion::ProgressLine progress = companion::ProgressLine::forStandardError(options.quiet);
  GridCounts counts;
  VariantCounts variantCounts;
  try {
    if (variant) {
      variantCounts = estimateVariantGridRows(*prepared.index, grid, rows, variantWalk(*variant),
                                              walkSettings(options, progress));
      // The variant walk has its own counts. The two that the shared summary code reads are copied
      // over; the rest reach the summary through variantCountClauses.
      counts.estimatedNodes = variantCounts.estimatedNodes;
      counts.unsampledNodes = variantCounts.unsampledNodes;
    } else {
      counts = estimateGridRows(*prepared.index, grid, rows, walkSettings(options, progress));
    }
  } catch (const MissingTargetCovariate& missing) {
    throwMissingCovariate(missing);
  } catch (const TargetFault& fault) {
    // The target is a zero-based index running along the rows, and the message counts from 1. With
    // 10 columns, target 23 is row 23 / 10 + 1 = 3, column 23 % 10 + 1 = 4.
    const int32_t row = static_cast<int32_t>(fault.target() / grid.columnCount) + 1;
    const int32_t column = static_cast<int32_t>(fault.target() % grid.columnCount) + 1;
    throwFault(fault,
               "node (row " + std::to_string(row) + ", column " + std::to_string(column) + ")");
  }
  progress.finish();
  // Closes the row side of the spill before writeRaster reads the blocks back.
  blocks.finish();

  // Files are gathered here and take their place at commitAll, so an exception before that call
  // leaves the run uncommitted.
  companion::PendingOutputs outputs(options.force);
  if (samples) mapping::drawPictures(*samples, directory, outputs);
  // The pictures are drawn first, so targets below this index are pictures and those from it on
  // come from writeRaster. Swapping the two steps would break the file names in the summary.
  // Without pictures it is 0.
  const size_t pictureCount = outputs.targets().size();
  mapping::writeRaster(grid, blocks, descriptions, options.blockBudget, target, directory, outputs,
                       notes, !options.quiet, raster.filename(), command);
  outputs.commitAll();

  EstimateSummary summary;
  summary.files = outputs.targets();
  summary.targets = grid.nodeCount();
  summary.estimated = counts.estimatedNodes;
  std::vector<fs::path> rasters;
  // Starting past the pictures matters when the raster itself is a PNG, since the extension alone
  // could not tell them apart. The extension test leaves out files of another kind written with
  // the raster.
  for (size_t index = pictureCount; index < summary.files.size(); ++index) {
    const fs::path& file = summary.files[index];
    if (file.extension() == raster.extension()) rasters.push_back(file);
  }
  std::string names;
  if (rasters.size() == 1) {
    names = rasters.front().filename().string();
  } else if (!rasters.empty()) {
    // Several rasters are shortened to the first and last name and the count, as in "a.tif ...
    // c.tif (3 files)".
    names = rasters.front().filename().string() + " ... " + rasters.back().filename().string() +
            " (" + std::to_string(rasters.size()) + " files)";
  }
  const std::string unsampled = notEstimableClauses(counts.unsampledNodes, grid.names, options);
  const std::string head = names + ": " + target.driverName + ", " +
                           plural(static_cast<int64_t>(descriptions.size()), "band", "bands") +
                           " of " + std::to_string(grid.rowCount) + " x " +
                           std::to_string(grid.columnCount) + " nodes; " +
                           std::to_string(counts.estimatedNodes) + " estimated";
  const std::string tail = (unsampled.empty() ? std::string() : "; " + unsampled) +
                           neighbourhoodClause(options) +
                           (variant ? variants::variantSummaryClause(*variant) : std::string());
  // Skipped nodes and values too wide for the printed field are counted by the ordinary walk
  // alone, so a variant puts its own clauses in their place.
  summary.line = variant
                     ? head + variantCountClauses(variantCounts, "node", "nodes") + tail
                     : head + ", " + std::to_string(counts.skippedNodes) + " skipped (nodata), " +
                           plural(counts.tooWideFields, "value", "values") +
                           " too wide for the printed field (nodata)" + tail;
  return summary;
}

// Follows the grid job without a spill: the results of all points are held in memory, rearranged
// and written in one go.
EstimateSummary estimateAtPoints(const EstimateOptions& options, std::ostream& notes) {
  const fs::path output = options.output.value_or("estimates.csv");
  companion::requireNewOutput(output, options.force);
  std::optional<std::string> crsWkt;
  // The raster resolver is used just to turn the CRS text into WKT. The driver name passed has no
  // bearing on the table's format.
  if (const auto crs = mapping::crsToWrite(options.crs, options.deck, notes, command))
    crsWkt = mapping::resolveRasterTarget("GTiff", crs, {}).crsWkt;
  checkFirst(options, notes);
  const PreparedDeck prepared = prepareDeck(options.deck);
  const std::vector<std::string> names = deckNames(options.deck);
  const std::optional<variants::VariantSetup> variant = variantOf(options, prepared.deck, notes);
  // Read after the deck is prepared and the variant settled, so a problem with either of those is
  // reported before one with the table.
  const PointTable table = readPointTable(*options.at, options.xField, options.yField);

  std::vector<float> bands;
  VariantCounts variantCounts;
  companion::ProgressLine progress = companion::ProgressLine::forStandardError(options.quiet);
  try {
    bands =
        variant
            ? estimateVariantPoints(*prepared.index, table.x, table.y, variantWalk(*variant),
                                    walkSettings(options, progress), variantCounts)
            : estimatePoints(*prepared.index, table.x, table.y, walkSettings(options, progress));
  } catch (const MissingTargetCovariate& missing) {
    throwMissingCovariate(missing);
  } catch (const TargetFault& fault) {
    // Here the target is the point's position in the table, so it indexes x and y directly. The
    // coordinates are printed in round-trip form so that the point can be found again exactly.
    const auto point = static_cast<size_t>(fault.target());
    throwFault(fault, table.placeOf(point) + " (X " + companion::formatRoundTrip(table.x[point]) +
                          ", Y " + companion::formatRoundTrip(table.y[point]) + ")");
  }
  // Bands by point (estimates, variances, total) to the table's columns
  // (each variable's estimate and variance, then the total).
  const int32_t nv = prepared.deck.variableCount();
  const std::vector<std::string> columns = estimateColumns(names, nv);
  // Two strides are in play: width steps through the walk's results, columns.size() through the
  // table's values. Both layouts hold 2 * nv + 1 numbers a point.
  const size_t width = bandCountOf(nv, true);
  std::vector<float> values(table.x.size() * columns.size());
  int64_t estimated = 0;
  // A variance below zero only by rounding is written as 0.
  double totalSill = 0;
  // The total variance has no variogram of its own, so the sum of the variables' sills serves as
  // the sill for its rounding test. Variograms are numbered from 1.
  for (int32_t k = 1; k <= nv; ++k) totalSill += prepared.deck.variogram(k).sill;
  for (size_t point = 0; point < table.x.size(); ++point) {
    const float* own = bands.data() + point * width;
    float* out = values.data() + point * columns.size();
    // With two variables, a point's results e1 e2 v1 v2 t become e1 v1 e2 v2 t: estimate k moves
    // to 2k and its variance from nv + k to 2k + 1.
    for (int32_t k = 0; k < nv; ++k) {
      out[2 * k] = own[k];
      out[2 * k + 1] =
          companion::clampRoundedVariance(own[nv + k], prepared.deck.variogram(k + 1).sill);
    }
    out[2 * nv] = companion::clampRoundedVariance(own[2 * nv], totalSill);
    // A point counts as estimated when at least one of its bands is finite, so a point where one
    // variable of several failed still counts. The bool adds 0 or 1.
    estimated += std::any_of(own, own + width, [](float v) { return std::isfinite(v); });
  }
  progress.finish();
  companion::PendingOutputs outputs(options.force);
  writePointTable(table, columns, values, output, crsWkt, outputs);
  outputs.commitAll();

  EstimateSummary summary;
  summary.files = outputs.targets();
  summary.targets = static_cast<int64_t>(table.x.size());
  summary.estimated = estimated;
  // The points not estimated are the difference of the two counts, so the two figures add up to
  // the number of points.
  summary.line = output.filename().string() + ": " + plural(summary.targets, "point", "points") +
                 " of " + table.sourceName + ", " + std::to_string(estimated) + " estimated, " +
                 std::to_string(summary.targets - estimated) + " not estimable (empty)" +
                 (variant ? variantCountClauses(variantCounts, "point", "points") : std::string()) +
                 neighbourhoodClause(options) +
                 (variant ? variants::variantSummaryClause(*variant) : std::string());
  return summary;
}

}  // namespace

// Values are copied first and the rules between options tested after that, so the order of the
// options on the command line does not matter to those rules.
EstimateOptions parseEstimate(std::span<const std::string> arguments) {
  const companion::ParsedArguments parsed = companion::parseArguments(optionDefinitions, arguments);
  EstimateOptions options;
  options.request = companion::requestOf(parsed);
  // Help and version leave before the operands are checked, so they work without a DECK.
  if (options.request != companion::CommandRequest::Run) return options;
  constexpr std::string_view operands[] = {"DECK"};
  // Must precede the use of operands[0], which relies on the operand being there.
  companion::checkOperands(parsed, operands);
  options.deck = parsed.operands[0];
  if (auto value = parsed.last("output")) {
    if (value->empty()) throw UsageError("--output needs a file name");
    options.output = *value;
  }
  if (auto value = parsed.last("format")) options.format = *value;
  if (auto value = parsed.last("crs")) options.crs = *value;
  for (const std::string& item : parsed.all("co")) {
    // "=X" and text without "=" are refused, while "NAME=" passes with an empty value. An empty
    // item fails the first test, so front() is not called on an empty string.
    if (item.find('=') == std::string::npos || item.front() == '=') {
      throw UsageError("--co '" + item + "': a creation option is NAME=VALUE");
    }
    options.creationOptions.push_back(item);
  }
  options.policy = check::parsePolicyOptions(parsed);
  options.variant = variants::parseVariantOptions(parsed);
  if (auto value = parsed.last("at")) {
    if (value->empty()) throw UsageError("--at needs a table of points");
    options.at = *value;
  }
  if (auto value = parsed.last("x")) options.xField = *value;
  if (auto value = parsed.last("y")) options.yField = *value;
  options.pictures = !parsed.has("no-pictures");
  options.check = !parsed.has("no-check");
  options.force = parsed.has("force");
  options.quiet = parsed.has("quiet");
  if (options.format.empty()) throw UsageError("--format needs a GDAL driver name");
  if (options.crs && options.crs->empty()) throw UsageError("--crs needs a CRS");
  // One field alone is refused, since a point needs both coordinates.
  if (options.xField.has_value() != options.yField.has_value())
    throw UsageError("--x and --y go together: name both coordinates' fields, or neither");
  if (options.xField && !options.at) throw UsageError("--x and --y need --at");
  if (options.at) {
    // Asks the parsed arguments, not options.format, because that field holds a default even when
    // --format was not given.
    if (parsed.has("format") || !options.creationOptions.empty())
      throw UsageError(
          "--at writes a table, by the extension of -o: --format and --co are for "
          "the raster");
    if (parsed.has("no-pictures"))
      throw UsageError("--at draws no pictures: --no-pictures is for the raster");
    // Called for its check alone, the result being dropped: an extension that is no table format
    // is refused before the deck is read. The default estimates.csv needs no such test.
    if (options.output) tableFormatOf(*options.output);
  }
  return options;
}

// The options part is generated from the table at the top, while the texts around it are fixed and
// must be changed by hand when defaults or exit statuses change.
std::string estimateHelp() {
  return std::string(
             "Usage: cokmap-estimate [OPTION]... DECK\n"
             "Estimate the grid of DECK with the program's own arithmetic, straight into a\n"
             "georeferenced raster (cokmap.tif: estimates, variances and the total variance,\n"
             "one band each, as cokmap-map makes of a run) and one map picture per band\n"
             "beside it; or, with --at, at the points of a table, into a CSV or GeoPackage.\n"
             "\n") +
         companion::optionHelp(optionDefinitions) +
         "\n"
         "Pixel centres are the grid nodes, row 1 north. The values are the program's\n"
         "single-precision results; skipped nodes, variables without a sample among the\n"
         "neighbours and values too wide for the result files' fields are nodata. No\n"
         "result file is written. Outputs are written whole or not at all.\n"
         "The check's analysis of DECK runs first: with an error it prints the findings\n"
         "and writes nothing.\n"
         "\n"
         "Variants: --drift (universal co-kriging, external drift: x,y for the coordinates,\n"
         "NAME=RASTER for a covariate, the cell that holds each target), --mean (simple\n"
         "co-kriging), --block (the mean of a block about each target, 4 x 4 Gauss-Legendre\n"
         "points by default, gstat's rule). A deck made by cokmap-deck --drift estimates\n"
         "with its drift unless --no-drift. The variants give every variable's variance;\n"
         "a node whose system its neighbours cannot resolve is nodata, counted in the\n"
         "summary.\n"
         "\n"
         "Exit status: 0 done, 1 the check found errors in DECK, an estimate raised a\n"
         "floating-point fault or the writing failed, 2 a usage or input error.\n";
}

EstimateSummary runEstimate(const EstimateOptions& options, std::ostream& notes) {
  return options.at ? estimateAtPoints(options, notes) : estimateGrid(options, notes);
}

// The frame does the parsing, the help and the mapping of errors to exit statuses; the lambda runs
// for a real job.
int estimateMain(std::span<const std::string> arguments, int32_t threads, std::ostream& out,
                 std::ostream& err) {
  return companion::runInFrame(
      command, arguments, parseEstimate, estimateHelp,
      [&](EstimateOptions options) {
        // The options are taken by value so that the thread count, which has no option of its own,
        // can be set here before the job.
        options.threads = threads;
        // The summary line goes to out, while notes and warnings go to err, so the standard output
        // of a finished job holds one line.
        out << runEstimate(options, err).line << "\n";
        return companion::exitSuccess;
      },
      out, err);
}

}  // namespace cokmap::estimate
