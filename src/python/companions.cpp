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

#include "check/check.h"
#include "companion/command_error.h"
#include "companion/pending_outputs.h"
#include "companion/rounded_variance.h"
#include "core/run_error.h"
#include "core/run_interrupted.h"
#include "crossval/leave_one_out.h"
#include "crossval/summary.h"
#include "deckmaker/command_line.h"
#include "deckmaker/deck_error.h"
#include "deckmaker/deck_maker.h"
#include "deckmaker/directional_plan.h"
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
  // A pair counts as given when its first number is above 0: (1, 2) becomes a tuple, (0, 0)
  // becomes None. Both branches are wrapped in py::object because the conditional operator needs
  // one common type.
  d["pair"] = f.pair.first > 0 ? py::object(py::make_tuple(f.pair.first, f.pair.second))
                               : py::object(py::none());
  d["points"] = f.points;
  py::dict values;
  for (const auto& [name, number] : f.values) values[py::str(name)] = number;
  d["values"] = values;
  return d;
}

// Checks a file or a text, as isPath says; `name` reaches only the text check. The result is a C++
// value declared outside the inner block, so it outlives the span without the GIL, and the dicts
// are built once the GIL is held again.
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

// Rebuilds the deck and settings with the GIL held, runs the leave-one-out without it, then turns
// the outcome into a Python error or the columns. The deck outlives the model built on it and
// still serves validatedValuesDict afterwards.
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
  // Once stop is set, Python is not asked again, because another call into it could replace or
  // lose the pending error.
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
    // Failures are only recorded here, because making a Python exception needs the GIL, which
    // comes back when the block ends. An exception of another type leaves the block, and the
    // release object takes the GIL again on the way out.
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
  // Takes over the error that pythonAsksToStop left in the indicator. Python keeps one indicator
  // per thread, so this works because the progress function runs on the calling thread.
  if (interrupted) throw py::error_already_set();
  if (!refusal.empty()) throw py::value_error(refusal);
  // Python gets the point as an index from 0, so point 5 of the deck is reported as 4.
  if (fault)
    raiseError("FaultError",
               py::make_tuple(int(fault->fault().kind()), fault->fault().what(),
                              py::bytes(faultReport(fault->fault())), 0, 0, fault->point() - 1));
  return validatedValuesDict(deck, values);
}

}  // namespace

// Lays the values out as parallel columns, row r of each describing values[r], and adds the
// summary. It stands outside the unnamed namespaces because bindings.h declares it for the
// module's other sources.
py::dict validatedValuesDict(const InputDeck& deck,
                             const std::vector<crossval::ValidatedValue>& values) {
  using namespace crossval;
  const py::ssize_t n = py::ssize_t(values.size());
  // These arrays start uninitialised, so the loop must write every column in every row, with NaN
  // where there is no number.
  py::array_t<int32_t> point(n), variable(n), neighbours(n);
  py::array_t<float> x(n), y(n), observed(n), estimate(n), variance(n), system(n);
  py::array_t<double> error(n), standardized(n);
  for (py::ssize_t r = 0; r < n; ++r) {
    const ValidatedValue& v = values[r];
    const DataPoint& p = deck.point(v.point);
    // Point and variable keep the deck's numbers from 1, unlike the index in crossValidate's
    // FaultError.
    point.mutable_at(r) = v.point;
    variable.mutable_at(r) = v.variable;
    neighbours.mutable_at(r) = v.neighbours;
    x.mutable_at(r) = p.x;
    y.mutable_at(r) = p.y;
    observed.mutable_at(r) = v.observed;
    estimate.mutable_at(r) = v.estimable ? v.estimate : nan32;
    // The sill of the row's own variable is the scale on which both variances are judged to be
    // below zero only by rounding.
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
  // The summary is made from the values and not from the columns, so a variance shown as 0 after
  // clamping still enters it with its own size.
  for (const VariableSummary& s : summarize(values, deck.variableCount()))
    summary.append(summaryDict(s));
  py::dict d;
  d["columns"] = columns;
  d["summary"] = summary;
  return d;
}

namespace {

// The samples handed over as arrays: x and y (n) and values (n, NV), all
// float64, NaN where a value is missing; each labelled "sample I" by its
// index from 0 unless `labels` names them.
deckmaker::SampleTable sampleTable(const py::dict& given) {
  using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
  // The cast gives float64 in row-major order, copying an array of another type or layout. The
  // pointer arithmetic below relies on that, and these three handles keep the data alive while it
  // is read.
  const auto x = given["x"].cast<Doubles>();
  const auto y = given["y"].cast<Doubles>();
  const auto values = given["values"].cast<Doubles>();
  deckmaker::SampleTable table;
  table.source = given["source"].cast<std::string>();
  table.names = given["names"].cast<std::vector<std::string>>();
  const py::ssize_t n = x.size();
  const auto nv = static_cast<py::ssize_t>(table.names.size());
  // The number of names fixes NV. The shapes are checked before a raw pointer is read, since the
  // loop has no bounds check: with n = 4 and 2 names, values must be (4, 2).
  if (x.ndim() != 1 || y.ndim() != 1 || y.size() != n || values.ndim() != 2 ||
      values.shape(0) != n || values.shape(1) != nv)
    throw py::value_error("the samples are x and y of shape (n,) and values of shape (n, NV)");
  std::vector<std::string> labels;
  if (given.contains("labels") && !given["labels"].is_none())
    labels = given["labels"].cast<std::vector<std::string>>();
  // An empty list of labels counts as none given, so it passes for any n.
  if (!labels.empty() && static_cast<py::ssize_t>(labels.size()) != n)
    throw py::value_error("expects one label per sample");
  const double* xs = x.data();
  const double* ys = y.data();
  const double* vs = values.data();
  table.samples.resize(static_cast<std::size_t>(n));
  for (py::ssize_t p = 0; p < n; ++p) {
    deckmaker::Sample& sample = table.samples[static_cast<std::size_t>(p)];
    sample.x = xs[p];
    sample.y = ys[p];
    // Row p runs from p * nv up to, but not including, (p + 1) * nv: with nv = 3, sample 2 takes
    // elements 6, 7 and 8.
    sample.values.assign(vs + p * nv, vs + (p + 1) * nv);
    sample.label = labels.empty() ? "sample " + std::to_string(p) : labels[std::size_t(p)];
  }
  return table;
}

// The experimental variograms' bins and the fitted models at them, as
// cokmap-deck --variograms lists them (variogramCsv), in columns: each
// row's kind ("direct", "pair sum" or "cross"), its variables (from 1),
// its direction and gstat's alpha of it (NaN: omnidirectional); and each
// fitted model on `lags`.
py::dict variographyColumns(const deckmaker::DeckPlan& plan) {
  using deckmaker::VariogramBin;
  // The groups come in a fixed order: direct reports, pair sums, omnidirectional crosses, then
  // each direction's matrix. Each goes through add, which writes both its bins and its curve.
  const int nv = plan.samples.variableCount();
  std::vector<std::string> kind;
  std::vector<int32_t> first, second, pairs;
  std::vector<double> direction, alpha, distance, gamma, fitted;
  // One curve per row group, on lags from 0 to the cutoff.
  constexpr int lagCount = 201;
  std::vector<double> lags(lagCount);
  // The cutoff is split into 200 equal steps: for a cutoff of 1000, t = 1 gives 5 and t = 200
  // gives 1000.
  for (int t = 0; t < lagCount; ++t) lags[t] = plan.bins.cutoff * t / (lagCount - 1);
  py::list curves;
  // Pushes one entry on every column for each bin, which keeps the columns equally long. A group
  // without bins adds no rows but still gets its curve. Indices arrive from 0 and are stored from
  // 1.
  const auto add = [&](const char* what, int i, int j, double angle, double gstatAlpha,
                       std::span<const VariogramBin> bins, const auto& model) {
    for (const VariogramBin& bin : bins) {
      kind.emplace_back(what);
      first.push_back(i + 1);
      second.push_back(j + 1);
      direction.push_back(angle);
      alpha.push_back(gstatAlpha);
      pairs.push_back(static_cast<int32_t>(bin.pairCount));
      distance.push_back(bin.distance);
      gamma.push_back(bin.gamma);
      fitted.push_back(model(bin.distance));
    }
    py::array_t<double> curve(lagCount);
    for (int t = 0; t < lagCount; ++t) curve.mutable_at(t) = model(lags[t]);
    curves.append(py::make_tuple(what, i + 1, j + 1, angle, gstatAlpha, curve));
  };
  const double omni = nan64;
  // The reports: the directs, then the pair sums in slot order.
  std::size_t r = 0;
  // r runs on into the next loop, as both kinds of report share one list: with three variables,
  // reports 0 to 2 are the directs and 3, 4 and 5 the pairs (1, 2), (1, 3) and (2, 3). The bound
  // on r ends the loops early when the list is shorter.
  for (int k = 0; k < nv && r < plan.reports.size(); ++k, ++r) {
    const auto& report = plan.reports[r];
    add("direct", k, k, omni, omni, report.bins,
        [&report](double h) { return report.model.gamma(h); });
  }
  for (int i = 0; i < nv; ++i)
    for (int j = i + 1; j < nv && r < plan.reports.size(); ++j, ++r) {
      const auto& report = plan.reports[r];
      add("pair sum", i, j, omni, omni, report.bins,
          [&report](double h) { return report.model.gamma(h); });
    }
  // Makes a function of distance for one pair and angle. These are captured by value because they
  // are along's own parameters and are gone when the returned function runs; the plan outlives it
  // and is captured by reference.
  const auto along = [&plan](int i, int j, double angle) {
    return [&plan, i, j, angle](double h) { return deckmaker::modelAlong(plan, i, j, angle, h); };
  };
  // j starts above i because the omnidirectional directs already came from the reports. The rows
  // carry NaN as direction, yet the fitted values are evaluated along the anisotropy's angle.
  for (int i = 0; i < plan.experimental.count; ++i)
    for (int j = i + 1; j < plan.experimental.count; ++j)
      add("cross", i, j, omni, omni, plan.experimental.at(i, j),
          along(i, j, plan.anisotropy.angle));
  // Entry d of directions belongs to entry d of directional. Here j starts at i, so the diagonal
  // is included: the direct rows added so far are omnidirectional.
  for (std::size_t d = 0; d < plan.directions.size(); ++d) {
    const double angle = plan.directions[d].angle();
    const double gstatAlpha = plan.directions[d].alpha;
    const deckmaker::VariogramMatrix& matrix = plan.directional[d];
    for (int i = 0; i < matrix.count; ++i)
      for (int j = i; j < matrix.count; ++j)
        add(i == j ? "direct" : "cross", i, j, angle, gstatAlpha, matrix.at(i, j),
            along(i, j, angle));
  }
  py::dict bins;
  bins["kind"] = kind;
  // An array made from a count and a pointer, with no owner named, copies the data, so the vectors
  // may end with this function.
  bins["first"] = py::array_t<int32_t>(py::ssize_t(first.size()), first.data());
  bins["second"] = py::array_t<int32_t>(py::ssize_t(second.size()), second.data());
  bins["direction"] = py::array_t<double>(py::ssize_t(direction.size()), direction.data());
  bins["alpha"] = py::array_t<double>(py::ssize_t(alpha.size()), alpha.data());
  bins["pairs"] = py::array_t<int32_t>(py::ssize_t(pairs.size()), pairs.data());
  bins["distance"] = py::array_t<double>(py::ssize_t(distance.size()), distance.data());
  bins["semivariance"] = py::array_t<double>(py::ssize_t(gamma.size()), gamma.data());
  bins["fitted"] = py::array_t<double>(py::ssize_t(fitted.size()), fitted.data());

  // The fitted models: each report's, and the coregionalization's crosses.
  py::list models;
  const auto model = [&models](const char* what, int i, int j, const deckmaker::FittedModel& m) {
    models.append(py::make_tuple(what, i + 1, j + 1, deckmaker::modelShortName(m.kind), m.nugget,
                                 m.partialSill, m.range));
  };
  // Walks the reports again from the first, in the same order as above, so each model gets the
  // kind and variables of its curve.
  r = 0;
  for (int k = 0; k < nv && r < plan.reports.size(); ++k, ++r)
    model("direct", k, k, plan.reports[r].model);
  for (int i = 0; i < nv; ++i)
    for (int j = i + 1; j < nv && r < plan.reports.size(); ++j, ++r)
      model("pair sum", i, j, plan.reports[r].model);
  if (plan.coregionalization)
    for (int i = 0; i < nv; ++i)
      for (int j = i + 1; j < nv; ++j) model("cross", i, j, plan.coregionalization->entry(i, j));

  py::dict d;
  d["bins"] = bins;
  d["curves"] = curves;
  d["lags"] = py::array_t<double>(lagCount, lags.data());
  d["models"] = models;
  d["cutoff"] = plan.bins.cutoff;
  d["width"] = plan.bins.width;
  d["coregionalization"] = plan.coregionalization.has_value();
  d["range"] = plan.coregionalization ? py::object(py::float_(plan.coregionalization->range))
                                      : py::object(py::none());
  d["source"] = plan.samples.source;
  d["anisotropy"] = py::make_tuple(plan.anisotropy.angle, plan.anisotropy.ratio);
  return d;
}

// The deck maker run as cokmap-deck runs on `arguments` (its own parser's
// options), the samples read from the file the arguments name or handed
// over in `samples`. `progress` is called with the pairs the variograms
// have visited and their count, from the moment they are counted (while
// the samples are read and chosen, only a Ctrl-C stops the call).
py::dict makeDeck(const std::vector<std::string>& arguments, const py::object& samples,
                  const py::object& progress) {
  // Parses the arguments, plans the deck on a worker thread, then collects the plan's parts. These
  // locals stand outside the try block because they are needed after it: options may point to
  // given and is passed on to the picture, and counted supplies the last progress call.
  deckmaker::DeckPlan plan;
  deckmaker::DeckOptions options;
  std::optional<deckmaker::SampleTable> given;
  deckmaker::VariographyProgress counted;
  try {
    options = deckmaker::parseDeck(arguments);
    if (options.request != companion::CommandRequest::Run)
      throw py::value_error("the deck maker's --help and --version are not calls of the module");
    if (!samples.is_none()) {
      // The arrays are copied into a C++ table while the GIL is held, because planDeck runs on a
      // thread that must touch no Python object.
      given = sampleTable(samples.cast<py::dict>());
      options.samples = &*given;
    }
    options.quiet = true;
    StopRequest stop{0};
    options.stopRequest = &stop;
    options.progress = &counted;
    const auto counts = [&counted]() -> std::optional<std::pair<int64_t, int64_t>> {
      // A total of 0 means the pairs are not counted yet; returning nothing makes
      // withSignalsPolled ask for signals only, without calling progress.
      const int64_t total = counted.total.load();
      if (total == 0) return std::nullopt;
      return std::pair<int64_t, int64_t>(counted.visited.load(), total);
    };
    plan = withSignalsPolled(
        stop, progress, [&options] { return deckmaker::planDeck(options); }, counts);
    // stop ends with this block while options lives on, so the pointer is cleared before it can
    // dangle.
    options.stopRequest = nullptr;
    options.progress = nullptr;
  } catch (const deckmaker::DeckError& e) {
    throw py::value_error(e.what());
  } catch (const companion::UsageError& e) {
    throw py::value_error(e.what());
  }
  // The last call sees the whole count, as the estimators' do; what it
  // raises still stops the call.
  if (!progress.is_none() && counted.total > 0) {
    const int64_t total = counted.total;
    if (pythonAsksToStop(progress, total, total)) throw py::error_already_set();
  }
  py::dict d;
  // The picture key exists only when a plot path was given; the image is drawn into memory and
  // handed over as bytes.
  if (!options.plotPath.empty()) {
    std::ostringstream png;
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
  d["variography"] = variographyColumns(plan);
  d["findings"] = plan.findings;
  d["notes"] = plan.analysisNotes;
  d["duplicates"] = plan.duplicateReport;
  d["warnings"] = plan.sampleWarnings;
  return d;
}

// The deck maker's options and what they take, for the module's help.
std::string deckHelp() { return deckmaker::deckHelp(); }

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

// The bands of a run's raster as cokmap-map names them, the variables by
// the names a deck gives (empty: none).
std::vector<std::string> bandDescriptions(const std::vector<std::string>& names,
                                          bool withVariances) {
  // The geometry stays at its defaults. The variable count is the length of the list, so names
  // needs one entry per variable.
  mapping::DeckGrid grid;
  grid.variableCount = static_cast<int32_t>(names.size());
  grid.names = names;
  return mapping::resultBandDescriptions(grid, withVariances);
}

// The geotransform of cokmap-map's raster of the deck's grid (pixel
// centres on the nodes).
py::tuple rasterGeotransform(const py::dict& tables) {
  const InputDeck deck = tablesFromDict(tables);
  // The temporary model lives until the end of this statement, so it is still there while the
  // geotransform is computed.
  const std::vector<double> g =
      mapping::geotransform(mapping::deckGridGeometry(deck, DerivedModel(deck), "deck"));
  return py::make_tuple(g[0], g[1], g[2], g[3], g[4], g[5]);
}

// The map command's raster of these bands at `path`: its georeferencing
// from the program's node coordinates, its band descriptions (the
// variables by `names`) and nodata, written under a temporary name and
// renamed onto `path` (an existing file replaced).
void writeGeoTiff(const py::dict& tables, std::vector<py::array_t<float, py::array::c_style>> bands,
                  const std::vector<std::string>& names, const std::string& path,
                  const std::optional<std::string>& crs) {
  // Checks the bands and issues the warnings before writing starts, so a rejected argument leaves
  // a file already at path as it was.
  const InputDeck deck = tablesFromDict(tables);
  const DerivedModel model(deck);
  mapping::DeckGrid grid = mapping::deckGridGeometry(deck, model, path);
  grid.names = names;
  mapping::ResultBands result;
  // The deck's own options decide whether variance bands are expected, not the caller. Bands and
  // descriptions are paired by position.
  result.descriptions = mapping::resultBandDescriptions(grid, deck.options.resultFileSwitch == 1);
  if (bands.size() != result.descriptions.size())
    throw py::value_error("expects " + std::to_string(result.descriptions.size()) + " bands");
  for (const auto& band : bands) {
    // Only the total size is compared, so a flat band and one shaped rows by columns both pass.
    // The values are then copied, which lets the raster be written without the GIL.
    if (band.size() != grid.nodeCount()) throw py::value_error("a band does not cover the grid");
    result.values.emplace_back(band.data(), band.data() + band.size());
  }
  // A bare name such as out.tif has no parent directory; made absolute, it has the current one,
  // which writeRaster receives below.
  const fs::path target = fs::absolute(path);
  if (crs) {
    // The same words as cokmap-map's, as Python warnings.
    mapping::DeckGrid located = grid;
    located.points = mapping::mapPoints(deck, model);
    // warn raises when the caller's filters turn warnings into errors; the call then ends here,
    // before the raster is begun.
    for (const std::string& warning : mapping::crsWarnings(*crs, mapping::dataExtent(located)))
      py::module_::import("warnings").attr("warn")(warning);
  }
  try {
    const mapping::RasterTarget raster = mapping::resolveRasterTarget("GTiff", crs, {});
    py::gil_scoped_release release;
    companion::PendingOutputs outputs(true);
    std::ostringstream notes;
    mapping::writeRaster(grid, result, raster, target.parent_path(), outputs, notes, false,
                         target.filename());
    // Reached only when writeRaster has returned normally, so a write that throws is not renamed
    // onto path.
    outputs.commitAll();
  } catch (const mapping::RasterSetupError& e) {
    // Handlers are tried in order, so the setup error stands first to become a ValueError; other
    // standard exceptions become a RuntimeError that names the path.
    throw py::value_error(e.what());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("cannot write ") + path + ": " + e.what());
  }
}

}  // namespace

// The names and defaults here are what Python code calls by keyword. Each run of py::arg follows
// the order of the C++ parameters, so a parameter added to a function needs its py::arg in the
// same place. A default of None means the option was not given, and the functions themselves deal
// with it.
void bindCompanions(py::module_& m) {
  m.def("check_deck", &checkDeck, py::arg("source"), py::arg("is_path"), py::arg("name"),
        "The findings of cokmap-check on a deck file (is_path) or a deck text.");
  m.def("cross_validate", &crossValidate, py::arg("tables"), py::arg("keep_others"),
        py::arg("threads") = py::none(), py::arg("per_variable") = py::none(),
        py::arg("max_distance") = py::none(), py::arg("min_points") = py::none(),
        py::arg("progress") = py::none(), "The columns of cokmap-cv's table and its summary.");
  m.def("make_deck", &makeDeck, py::arg("arguments"), py::arg("samples") = py::none(),
        py::arg("progress") = py::none(),
        "The deck maker's plan of cokmap-deck's arguments, the samples in memory or read.");
  m.def("deck_help", &deckHelp, "cokmap-deck --help.");
  m.def("grid_over", &gridOver, py::arg("extent"), py::arg("cell"),
        "The deck maker's grid record of cells over an extent.");
  m.def("write_geotiff", &writeGeoTiff, py::arg("tables"), py::arg("bands"), py::arg("names"),
        py::arg("path"), py::arg("crs") = py::none(),
        "Writes the bands as cokmap-map's GeoTIFF at path, the variables named by names.");
  m.def("band_descriptions", &bandDescriptions, py::arg("names"), py::arg("with_variances"),
        "The bands of a run's raster as cokmap-map names them.");
  m.def("raster_geotransform", &rasterGeotransform, py::arg("tables"),
        "The geotransform of cokmap-map's raster of the deck's grid.");
  m.def("printed_field", &mapping::printedField, py::arg("value"), py::arg("width"),
        "The program's fixed-point field (3 decimals) of a 32-bit value.");
}

}  // namespace cokmap::python
