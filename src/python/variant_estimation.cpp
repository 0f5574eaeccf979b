// The co-kriging variants from Python (drift=, mean=, block= of
// cokmap.estimate, estimate_at and cross_validate): the walks of
// cokmap-estimate and cokmap-cv (estimate/variant_targets.h,
// crossval/variant_validation.h), their values stored into numpy arrays.
//
// The drift is spelled as --drift spells it (variants/drift_spec.h), one
// text or a list of them; a covariate's values come from its raster, at
// the data points and at the targets (the cell that holds each). A target
// without a covariate value, or whose system its neighbours cannot
// resolve, is NaN.

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "crossval/variant_validation.h"
#include "estimate/variant_targets.h"
#include "mapping/deck_grid.h"
#include "model/derived_model.h"
#include "python/bindings.h"
#include "variants/covariate_raster.h"

namespace cokmap::python {
namespace {

// The str test must come first: a str is itself iterable, and "ab" would otherwise become two
// texts, "a" and "b".
std::vector<std::string> texts(const py::object& value) {
  if (py::isinstance<py::str>(value)) return {value.cast<std::string>()};
  std::vector<std::string> out;
  // str() is applied to each item, so the number 5 becomes the text "5".
  for (const py::handle item : py::iter(value)) out.push_back(py::str(item).cast<std::string>());
  return out;
}

// A lone number becomes a list of one, so block=50 and block=(50,) come out alike.
std::vector<double> numbersOf(const py::object& value, const char* name) {
  if (py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value))
    return {value.cast<double>()};
  // A set or a generator is refused although it can be iterated. A str passes as a sequence, then
  // fails at the cast of a character.
  if (!py::isinstance<py::sequence>(value))
    throw std::invalid_argument(std::string(name) + " is a number or a sequence of numbers");
  std::vector<double> out;
  for (const py::handle item : py::iter(value)) out.push_back(item.cast<double>());
  return out;
}

// The variant of drift=, mean=, block= for `deck` under `policy`, with the
// covariates at its data points; py::value_error naming what is wrong.
estimate::VariantWalk variantFrom(const InputDeck& deck, const NeighbourhoodPolicy& policy,
                                  const py::object& drift, const py::object& mean,
                                  const py::object& block) {
  estimate::VariantWalk walk;
  walk.outsideAsNodata = true;
  variants::Variant& variant = walk.variant;
  try {
    if (!drift.is_none()) variant.drift = variants::parseDrift(texts(drift), deck.variableCount());
    if (!mean.is_none()) variant.means = numbersOf(mean, "mean=");
    if (!block.is_none()) {
      const std::vector<double> b = numbersOf(block, "block=");
      // One, two or four numbers pass. An empty sequence must stop here, since b[0] is read next.
      if (b.empty() || b.size() == 3 || b.size() > 4)
        throw std::invalid_argument(
            "block= is a width, (width, height) or (width, height, across, down)");
      variants::BlockSupport support;
      support.width = b[0];
      support.height = b.size() > 1 ? b[1] : b[0];
      if (b.size() == 4) {
        support.across = static_cast<int32_t>(b[2]);
        support.down = static_cast<int32_t>(b[3]);
        // The cast drops the fraction, so 4.5 becomes 4, differs from b[2] and is refused, while
        // 4.0 passes.
        if (support.across != b[2] || support.down != b[3])
          throw std::invalid_argument("block=: the discretisation counts must be whole numbers");
      }
      // With one or two numbers, across and down keep BlockSupport's own defaults.
      variant.block = support;
    }
    // Has to come before variantProblem, which is given these values; without covariates
    // walk.dataCovariates stays empty.
    if (!variant.drift.covariates().empty()) {
      std::vector<variants::CovariatePoint> points;
      for (const DataPoint& p : deck.points) points.push_back({p.x, p.y});
      walk.dataCovariates = variants::dataCovariates(variant.drift, points, {});
    }
    if (const auto problem = variants::variantProblem(variant, deck.variableCount(),
                                                      deck.pointCount(), walk.dataCovariates))
      throw std::invalid_argument(*problem);
    if (const auto problem = variants::neighbourhoodProblem(variant, policy))
      throw std::invalid_argument(*problem);
  } catch (const std::exception& error) {
    // Failed casts and Python errors raised while iterating an argument become ValueError too; a
    // plain std::runtime_error would reach Python as RuntimeError.
    throw py::value_error(error.what());
  }
  return walk;
}

// Runs `work` without the GIL, Python asked whether to stop at each
// progress call; settings.stopRequest is set for it (the estimates' or the
// cross-validation's settings).
template <class Settings, class Work>
void runWalk(Settings& settings, const py::object& progress, Work&& work) {
  // Lives in this frame, and settings is left pointing at it after the return. A settings object
  // must not drive another walk until runWalk has set it again.
  StopRequest stop{0};
  settings.stopRequest = &stop;
  settings.progress = [&stop, &progress](int64_t done, int64_t count) {
    // Once a stop is asked for, later calls return before they wait for the GIL, and progress is
    // not called again.
    if (stop != 0) return;
    const py::gil_scoped_acquire acquire;
    if (pythonAsksToStop(progress, done, count)) stop = SIGINT;
  };
  bool interrupted = false;
  std::string refusal;
  {
    // The inner braces take the GIL back before anything is thrown below. An exception that
    // neither handler catches also takes it back, through this object's destructor.
    py::gil_scoped_release release;
    try {
      work();
    } catch (const RunInterrupted&) {
      interrupted = true;
    } catch (const std::runtime_error& error) {
      refusal = error.what();
    }
  }
  // error_already_set takes over the Python exception pending in this thread, so the GIL must be
  // held. stop is tested as well because work may return normally after a late request; its
  // results are then dropped.
  if (interrupted || stop != 0) throw py::error_already_set();
  if (!refusal.empty()) throw py::value_error(refusal);
}

// The rows of the grid into [variable][row][column] arrays.
class GridArrays : public estimate::GridRowSink {
 public:
  // Borrows the arrays' memory: they must outlive the sink and have the sizes given here, which
  // are not checked.
  GridArrays(int32_t nv, py::ssize_t rows, py::ssize_t columns, float* estimate, float* variance,
             float* total, uint8_t* unsampled)
      : nv_(nv),
        rows_(rows),
        columns_(columns),
        estimate_(estimate),
        variance_(variance),
        total_(total),
        unsampled_(unsampled) {}
  // values holds 2 nv + 1 bands of columns_ floats: nv estimates, nv variances, then the total. No
  // Python object is touched, so this can run without the GIL, and different rows write to
  // separate elements.
  void takeRow(int32_t row, std::span<const float> values,
               std::span<const uint8_t> states) override {
    const py::ssize_t i = row - 1;
    for (py::ssize_t j = 0; j < columns_; ++j) {
      for (int32_t k = 0; k < nv_; ++k) {
        // With nv 2, 3 rows and 4 columns, row 2 (i = 1), j = 3 and k = 1 give at = 19, filled
        // from values[7] for the estimate and values[15] for the variance.
        const py::ssize_t at = (k * rows_ + i) * columns_ + j;
        estimate_[at] = values[static_cast<size_t>(k * columns_ + j)];
        variance_[at] = values[static_cast<size_t>((nv_ + k) * columns_ + j)];
      }
      total_[i * columns_ + j] = values[static_cast<size_t>(2 * nv_ * columns_ + j)];
      // The shift drops the lowest bit: states 0 and 1 store 0, states 2 and 3 store 1.
      unsampled_[i * columns_ + j] = static_cast<uint8_t>(states[static_cast<size_t>(j)] >> 1);
    }
  }

 private:
  int32_t nv_;
  py::ssize_t rows_, columns_;
  float *estimate_, *variance_, *total_;
  uint8_t* unsampled_;
};

// The sink writes straight into the numpy arrays' memory during the walk; a stop or a refusal
// throws before the tuple is made.
py::tuple estimateVariantGrid(const py::dict& tables, const py::object& threads,
                              const py::object& perVariable, const py::object& maxDistance,
                              const py::object& minPoints, const py::object& progress,
                              const py::object& drift, const py::object& mean,
                              const py::object& block) {
  estimate::WalkSettings settings;
  settings.threads = threadCount(threads);
  // Needed before variantFrom, which checks the variant against the policy.
  settings.policy = policyFrom(perVariable, maxDistance, minPoints);
  const InputDeck deck = tablesFromDict(tables);
  const estimate::VariantWalk walk = variantFrom(deck, settings.policy, drift, mean, block);
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  mapping::DeckGrid grid = mapping::deckGridGeometry(deck, model, "deck");
  if (grid.nodeCount() == 0) throw py::value_error("the deck's grid has no nodes");
  const py::ssize_t nv = deck.variableCount(), rows = grid.rowCount, columns = grid.columnCount;
  auto estimate = filledArray({nv, rows, columns});
  auto variance = filledArray({nv, rows, columns});
  auto total = filledArray({rows, columns});
  py::array_t<uint8_t> unsampled({rows, columns});
  GridArrays sink(int32_t(nv), rows, columns, estimate.mutable_data(), variance.mutable_data(),
                  total.mutable_data(), unsampled.mutable_data());
  runWalk(settings, progress,
          [&] { estimate::estimateVariantGridRows(index, grid, sink, walk, settings); });
  // The variance is the variance of the system solved.
  auto system = filledArray({nv, rows, columns});
  // Copied before the clamp; both arrays then go through the same clamp, variable by variable.
  std::copy_n(variance.data(), variance.size(), system.mutable_data());
  clampRoundedVariances(deck, rows * columns, variance.mutable_data(), system.mutable_data(),
                        total.mutable_data());
  return py::make_tuple(estimate, variance, system, total, unsampled);
}

py::tuple estimateVariantPoints(const py::dict& tables,
                                const py::array_t<float, py::array::c_style>& x,
                                const py::array_t<float, py::array::c_style>& y,
                                const py::object& threads, const py::object& perVariable,
                                const py::object& maxDistance, const py::object& minPoints,
                                const py::object& progress, const py::object& drift,
                                const py::object& mean, const py::object& block) {
  estimate::WalkSettings settings;
  settings.threads = threadCount(threads);
  settings.policy = policyFrom(perVariable, maxDistance, minPoints);
  // ndim is tested first because shape(0) throws for an array with no axes.
  if (x.ndim() != 1 || y.ndim() != 1 || x.shape(0) != y.shape(0))
    throw py::value_error("x and y must be flat arrays of one length");
  const InputDeck deck = tablesFromDict(tables);
  const estimate::VariantWalk walk = variantFrom(deck, settings.policy, drift, mean, block);
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  const py::ssize_t count = x.shape(0), nv = deck.variableCount();
  // c_style makes the arrays contiguous, so count elements from data() are the whole of each,
  // copied here as doubles.
  std::vector<double> xs(x.data(), x.data() + count), ys(y.data(), y.data() + count);
  std::vector<float> bands;
  estimate::VariantCounts counts;
  runWalk(settings, progress,
          [&] { bands = estimate::estimateVariantPoints(index, xs, ys, walk, settings, counts); });
  auto estimate = filledArray({nv, count});
  auto variance = filledArray({nv, count});
  auto total = filledArray({count});
  py::array_t<int32_t> neighbours(count);
  // neighbours and unsampled stay zero for each target: the bands read below hold estimates,
  // variances and the total only.
  std::fill_n(neighbours.mutable_data(), count, 0);
  py::array_t<uint8_t> unsampled(count);
  std::fill_n(unsampled.mutable_data(), count, uint8_t{0});
  // A target's values lie side by side: nv estimates, nv variances, one total. With nv 2 the width
  // is 5, target 3 starts at 15, and own[1], own[3] and own[4] are the second variable's estimate,
  // its variance and the total.
  const size_t width = static_cast<size_t>(2 * nv + 1);
  for (py::ssize_t t = 0; t < count; ++t) {
    const float* own = bands.data() + static_cast<size_t>(t) * width;
    for (py::ssize_t k = 0; k < nv; ++k) {
      // The arrays run by variable first: with 10 targets, k = 1 and t = 3 go to element 13.
      estimate.mutable_data()[k * count + t] = own[k];
      variance.mutable_data()[k * count + t] = own[nv + k];
    }
    total.mutable_data()[t] = own[2 * nv];
  }
  auto system = filledArray({nv, count});
  std::copy_n(variance.data(), variance.size(), system.mutable_data());
  clampRoundedVariances(deck, count, variance.mutable_data(), system.mutable_data(),
                        total.mutable_data());
  return py::make_tuple(estimate, variance, system, total, neighbours, unsampled);
}

// Shares variantFrom with the estimates, but takes only the variant and the data covariates from
// its result; outsideAsNodata is not passed on.
py::dict crossValidateVariant(const py::dict& tables, const py::object& threads,
                              const py::object& perVariable, const py::object& maxDistance,
                              const py::object& minPoints, const py::object& progress,
                              const py::object& drift, const py::object& mean,
                              const py::object& block) {
  const InputDeck deck = tablesFromDict(tables);
  const NeighbourhoodPolicy policy = policyFrom(perVariable, maxDistance, minPoints);
  const estimate::VariantWalk walk = variantFrom(deck, policy, drift, mean, block);
  variants::VariantSetup setup;
  setup.variant = walk.variant;
  setup.dataCovariates = walk.dataCovariates;
  crossval::LeaveOneOutSettings settings;
  settings.policy = policy;
  settings.threads = threadCount(threads);
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  crossval::VariantProblems problems;
  std::vector<crossval::ValidatedValue> values;
  // settings is captured by reference, so the walk sees the stop request and callback that runWalk
  // sets first.
  runWalk(settings, progress,
          [&] { values = crossval::variantLeaveOneOut(index, setup, settings, problems); });
  return validatedValuesDict(deck, values);
}

}  // namespace

void bindVariantEstimation(py::module_& m) {
  // Names are matched to parameters by position, so two swapped names would still compile and swap
  // the values. There are no defaults: a caller passes each argument, with None for an unused
  // drift, mean or block.
  m.def("estimate_variant_grid", &estimateVariantGrid, py::arg("tables"), py::arg("threads"),
        py::arg("per_variable"), py::arg("max_distance"), py::arg("min_points"),
        py::arg("progress"), py::arg("drift"), py::arg("mean"), py::arg("block"),
        "estimate_grid's arrays for a co-kriging variant (drift, means, block).");
  m.def("estimate_variant_points", &estimateVariantPoints, py::arg("tables"), py::arg("x"),
        py::arg("y"), py::arg("threads"), py::arg("per_variable"), py::arg("max_distance"),
        py::arg("min_points"), py::arg("progress"), py::arg("drift"), py::arg("mean"),
        py::arg("block"), "estimate_points's arrays for a co-kriging variant.");
  m.def("cross_validate_variant", &crossValidateVariant, py::arg("tables"), py::arg("threads"),
        py::arg("per_variable"), py::arg("max_distance"), py::arg("min_points"),
        py::arg("progress"), py::arg("drift"), py::arg("mean"), py::arg("block"),
        "cross_validate's dict for a co-kriging variant, each point left out whole.");
}

}  // namespace cokmap::python
