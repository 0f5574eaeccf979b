// The companions' jobs from Python: the check's findings, the
// leave-one-out, the deck maker's plan and the map command's raster.

#include <pybind11/stl.h>

#include <array>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "check/check.h"
#include "companion/pending_outputs.h"
#include "companion/rounded_variance.h"
#include "core/run_error.h"
#include "core/run_interrupted.h"
#include "crossval/leave_one_out.h"
#include "crossval/summary.h"
#include "deckmaker/deck_error.h"
#include "deckmaker/deck_maker.h"
#include "deckmaker/grid_choice.h"
#include "findings/findings.h"
#include "grid/neighbourhood.h"
#include "mapping/crs_checks.h"
#include "mapping/deck_grid.h"
#include "mapping/raster_output.h"
#include "model/derived_model.h"
#include "python/bindings.h"

namespace cokmap::python {
namespace {

namespace fs = std::filesystem;

py::dict findingDict(const findings::Finding& f) {
  py::dict d;
  d["severity"] = findings::severityWord(f.severity);
  d["code"] = f.code;
  d["message"] = f.message;
  d["advice"] = f.advice;
  d["line"] = f.line;
  d["variable"] = f.variable;
  d["pair"] = f.pair.first > 0 ? py::object(py::make_tuple(f.pair.first, f.pair.second))
                               : py::object(py::none());
  d["points"] = f.points;
  py::dict values;
  for (const auto& [name, number] : f.values) values[py::str(name)] = number;
  d["values"] = values;
  return d;
}

py::dict checkDeck(const std::string& source, bool isPath, const std::string& name) {
  check::CheckResult result;
  {
    py::gil_scoped_release release;
    const check::CheckSettings settings;
    result = isPath ? check::checkDeckFile(source, settings)
                    : check::checkDeckText(source, name, settings);
  }
  py::list findings;
  for (const findings::Finding& f : result.findings.all()) findings.append(findingDict(f));
  py::dict d;
  d["findings"] = findings;
  d["readable"] = result.readable;
  d["read_failure"] = result.readFailure;
  d["exit_status"] = result.exitStatus;
  return d;
}

constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();
constexpr double nan64 = std::numeric_limits<double>::quiet_NaN();

py::dict summaryDict(const crossval::VariableSummary& s) {
  py::dict d;
  d["variable"] = s.variable;
  d["validated"] = s.validated;
  d["not_estimable"] = s.notEstimable;
  d["standardized"] = s.standardized;
  d["mean_error"] = s.meanError;
  d["mean_absolute_error"] = s.meanAbsoluteError;
  d["root_mean_squared_error"] = s.rootMeanSquaredError;
  d["mean_standardized_error"] = s.meanStandardizedError;
  d["mean_squared_standardized_error"] = s.meanSquaredStandardizedError;
  d["correlation"] = s.correlation;
  d["non_positive_variances"] = s.nonPositiveVariances;
  return d;
}

py::dict crossValidate(const py::dict& tables, bool keepOthers, const py::object& threads,
                       const py::object& perVariable, const py::object& maxDistance,
                       const py::object& minPoints, const py::object& progress) {
  using namespace crossval;
  const InputDeck deck = tablesFromDict(tables);
  LeaveOneOutSettings settings;
  settings.policy = policyFrom(perVariable, maxDistance, minPoints);
  settings.removal = keepOthers ? Removal::OneValue : Removal::WholePoint;
  settings.threads = threadCount(threads);
  // The calling thread holds no GIL while the workers run; it takes it at
  // each progress call to ask Python whether to stop (a Ctrl-C's
  // KeyboardInterrupt, or the error of the caller's progress callable),
  // which then stops the workers.
  StopRequest stop{0};
  settings.stopRequest = &stop;
  settings.progress = [&stop, &progress](int64_t done, int64_t total) {
    if (stop != 0) return;  // Python's error indicator holds why already
    const py::gil_scoped_acquire acquire;
    if (pythonAsksToStop(progress, done, total)) stop = SIGINT;
  };
  std::vector<ValidatedValue> values;
  std::optional<PointFault> fault;
  std::string refusal;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    const DerivedModel model(deck);
    const NeighbourIndex index(model);
    try {
      values = leaveOneOut(index, settings);
    } catch (const PointFault& f) {
      fault = f;
    } catch (const std::invalid_argument& e) {
      refusal = e.what();
    } catch (const RunInterrupted&) {
      interrupted = true;
    }
  }
  if (interrupted) throw py::error_already_set();
  if (!refusal.empty()) throw py::value_error(refusal);
  if (fault)
    raiseError("FaultError",
               py::make_tuple(int(fault->fault().kind()), fault->fault().what(),
                              py::bytes(faultReport(fault->fault())), 0, 0, fault->point() - 1));
  return validatedValuesDict(deck, values);
}

}  // namespace

py::dict validatedValuesDict(const InputDeck& deck,
                             const std::vector<crossval::ValidatedValue>& values) {
  using namespace crossval;
  const py::ssize_t n = py::ssize_t(values.size());
  py::array_t<int32_t> point(n), variable(n), neighbours(n);
  py::array_t<float> x(n), y(n), observed(n), estimate(n), variance(n), system(n);
  py::array_t<double> error(n), standardized(n);
  for (py::ssize_t r = 0; r < n; ++r) {
    const ValidatedValue& v = values[r];
    const DataPoint& p = deck.point(v.point);
    point.mutable_at(r) = v.point;
    variable.mutable_at(r) = v.variable;
    neighbours.mutable_at(r) = v.neighbours;
    x.mutable_at(r) = p.x;
    y.mutable_at(r) = p.y;
    observed.mutable_at(r) = v.observed;
    estimate.mutable_at(r) = v.estimable ? v.estimate : nan32;
    const double sill = deck.variogram(v.variable).sill;
    variance.mutable_at(r) =
        v.estimable ? companion::clampRoundedVariance(v.variance, sill) : nan32;
    system.mutable_at(r) =
        v.estimable ? companion::clampRoundedVariance(v.systemVariance, sill) : nan32;
    error.mutable_at(r) = v.estimable ? estimationError(v) : nan64;
    const auto z = standardizedError(v);
    standardized.mutable_at(r) = z ? *z : nan64;
  }
  py::dict columns;
  columns["point"] = point;
  columns["x"] = x;
  columns["y"] = y;
  columns["variable"] = variable;
  columns["observed"] = observed;
  columns["estimate"] = estimate;
  columns["variance"] = variance;
  columns["error"] = error;
  columns["standardized_error"] = standardized;
  columns["neighbours"] = neighbours;
  columns["system_variance"] = system;
  py::list summary;
  for (const VariableSummary& s : summarize(values, deck.variableCount()))
    summary.append(summaryDict(s));
  py::dict d;
  d["columns"] = columns;
  d["summary"] = summary;
  return d;
}

namespace {

template <std::size_t N>
std::optional<std::array<double, N>> numbers(const py::dict& options, const char* key) {
  if (!options.contains(key) || options[key].is_none()) return std::nullopt;
  const auto list = options[key].cast<std::vector<double>>();
  if (list.size() != N)
    throw py::value_error(std::string(key) + ": expects " + std::to_string(N) + " numbers");
  std::array<double, N> a{};
  std::copy(list.begin(), list.end(), a.begin());
  return a;
}

std::optional<double> number(const py::dict& options, const char* key) {
  if (!options.contains(key) || options[key].is_none()) return std::nullopt;
  return options[key].cast<double>();
}

std::string text(const py::dict& options, const char* key) {
  if (!options.contains(key) || options[key].is_none()) return {};
  return options[key].cast<std::string>();
}

deckmaker::DeckOptions deckOptions(const py::dict& o) {
  using namespace deckmaker;
  DeckOptions options;
  options.source.path = text(o, "path");
  options.source.layer = text(o, "layer");
  options.source.xField = text(o, "x");
  options.source.yField = text(o, "y");
  options.source.variables = parseVariableList(text(o, "vars"));
  options.deckPath = text(o, "deck_name");
  options.cell = numbers<2>(o, "cell");
  options.extent = numbers<4>(o, "extent");
  options.cutoff = number(o, "cutoff");
  options.width = number(o, "width");
  options.range = number(o, "range");
  options.influence = number(o, "influence");
  options.independent = o.contains("independent") && o["independent"].cast<bool>();
  if (o.contains("models") && !o["models"].is_none())
    for (const std::string& name : o["models"].cast<std::vector<std::string>>()) {
      VariogramModel kind;
      if (!parseVariogramModel(name, kind))
        throw DeckError("model: \"" + name + "\" is not Sph, Gau or Lin");
      options.models.push_back(kind);
    }
  if (const std::string fit = text(o, "range_fit");
      !fit.empty() && !parseRangeFit(fit, options.rangeFit))
    throw DeckError("range_fit: \"" + fit + "\" is not first, joint or scaled");
  const std::string duplicates = text(o, "duplicates");
  if (duplicates == "mean")
    options.duplicates = DuplicateRule::Mean;
  else if (duplicates == "first")
    options.duplicates = DuplicateRule::First;
  else if (!duplicates.empty() && duplicates != "refuse")
    throw DeckError("duplicates: \"" + duplicates + "\" is not refuse, mean or first");
  if (o.contains("directions") && !o["directions"].is_none())
    options.directions =
        directionsFrom(o["directions"].cast<std::vector<double>>(), text(o, "directions_text"));
  if (const std::string anisotropy = text(o, "anisotropy"); !anisotropy.empty())
    options.anisotropy = parseAnisotropy(anisotropy);
  options.pairSumPanels = o.contains("plot_pair_sums") && o["plot_pair_sums"].cast<bool>();
  options.quiet = true;
  // A call from Python is interrupted by the session's own Ctrl-C, so it
  // takes the long run it asks for, as it always has.
  options.pairBudget = std::nullopt;
  return options;
}

py::dict makeDeck(const py::dict& o) {
  deckmaker::DeckPlan plan;
  deckmaker::DeckOptions options;
  try {
    options = deckOptions(o);
    StopRequest stop{0};
    options.stopRequest = &stop;
    py::object progress = py::none();
    if (o.contains("progress")) progress = o["progress"];
    plan = withSignalsPolled(stop, progress, [&options] { return deckmaker::planDeck(options); });
    options.stopRequest = nullptr;
  } catch (const deckmaker::DeckError& e) {
    throw py::value_error(e.what());
  }
  py::dict d;
  if (o.contains("plot") && o["plot"].cast<bool>()) {
    std::ostringstream png;
    // Samples handed over as arrays come from a file of the module's own.
    if (const std::string source = text(o, "source"); !source.empty()) plan.samples.source = source;
    try {
      deckmaker::writeVariogramPicture(options, plan, png);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(std::string("the picture of the variograms cannot be drawn (") +
                               e.what() + ")");
    }
    d["picture"] = py::bytes(png.str());
  }
  d["tables"] = tablesToDict(plan.asRead);
  d["names"] = plan.samples.names;
  d["crs"] = plan.samples.crs;
  d["text"] = plan.deckText;
  d["variogram_csv"] = deckmaker::variogramCsv(plan);
  d["findings"] = plan.findings;
  d["notes"] = plan.analysisNotes;
  d["duplicates"] = plan.duplicateReport;
  return d;
}

// The deck maker's grid of `cell` (DX, DY) cells over `extent` (XMIN, YMIN,
// XMAX, YMAX): rows, columns, max Y, max X, DX, DY.
py::tuple gridOver(const std::array<double, 4>& extent, const std::array<double, 2>& cell) {
  try {
    const deckmaker::GridRecord g = deckmaker::gridFor(cell, extent, {});
    return py::make_tuple(g.rowCount, g.columnCount, g.maxY, g.maxX, g.incrementX, g.incrementY);
  } catch (const deckmaker::DeckError& e) {
    throw py::value_error(e.what());
  }
}

// The map command's raster of these bands: its georeferencing from the
// program's node coordinates, its band descriptions and nodata.
void writeGeoTiff(const py::dict& tables, std::vector<py::array_t<float, py::array::c_style>> bands,
                  const std::vector<std::string>& descriptions, const std::string& path,
                  const std::optional<std::string>& crs) {
  const InputDeck deck = tablesFromDict(tables);
  const DerivedModel model(deck);
  const mapping::DeckGrid grid = mapping::deckGridGeometry(deck, model, path);
  mapping::ResultBands result;
  result.descriptions = descriptions;
  for (const auto& band : bands) {
    if (band.size() != grid.nodeCount()) throw py::value_error("a band does not cover the grid");
    result.values.emplace_back(band.data(), band.data() + band.size());
  }
  const fs::path target = fs::absolute(path);
  if (crs) {
    // The same words as cokmap-map's, as Python warnings.
    mapping::DeckGrid located = grid;
    located.points = mapping::mapPoints(deck, model);
    for (const std::string& warning : mapping::crsWarnings(*crs, mapping::dataExtent(located)))
      py::module_::import("warnings").attr("warn")(warning);
  }
  try {
    const mapping::RasterTarget raster = mapping::resolveRasterTarget("GTiff", crs, {});
    py::gil_scoped_release release;
    // The map command names its raster cokmap.tif in a directory of its
    // own: here a fresh one beside the target, renamed onto it at the end.
    const fs::path directory = target.parent_path() / (".cokmap-" + target.filename().string() +
                                                       "-" + std::to_string(::getpid()));
    fs::create_directory(directory);
    try {
      companion::PendingOutputs outputs(true);
      std::ostringstream notes;
      mapping::writeRaster(grid, result, raster, directory, outputs, notes, false);
      outputs.commitAll();
      for (const fs::path& written : outputs.targets()) {
        const std::string name = written.filename().string();
        fs::rename(written, target.string() + name.substr(std::string("cokmap.tif").size()));
      }
    } catch (...) {
      fs::remove_all(directory);
      throw;
    }
    fs::remove_all(directory);
  } catch (const mapping::RasterSetupError& e) {
    throw py::value_error(e.what());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("cannot write ") + path + ": " + e.what());
  }
}

}  // namespace

void bindCompanions(py::module_& m) {
  m.def("check_deck", &checkDeck, py::arg("source"), py::arg("is_path"), py::arg("name"),
        "The findings of cokmap-check on a deck file (is_path) or a deck text.");
  m.def("cross_validate", &crossValidate, py::arg("tables"), py::arg("keep_others"),
        py::arg("threads") = py::none(), py::arg("per_variable") = py::none(),
        py::arg("max_distance") = py::none(), py::arg("min_points") = py::none(),
        py::arg("progress") = py::none(), "The columns of cokmap-cv's table and its summary.");
  m.def("make_deck", &makeDeck, py::arg("options"), "The deck maker's plan of a sample source.");
  m.def("grid_over", &gridOver, py::arg("extent"), py::arg("cell"),
        "The deck maker's grid record of cells over an extent.");
  m.def("write_geotiff", &writeGeoTiff, py::arg("tables"), py::arg("bands"),
        py::arg("descriptions"), py::arg("path"), py::arg("crs") = py::none(),
        "Writes the bands as cokmap-map's GeoTIFF.");
  m.def("printed_field", &mapping::printedField, py::arg("value"), py::arg("width"),
        "The program's fixed-point field (3 decimals) of a 32-bit value.");
}

}  // namespace cokmap::python
