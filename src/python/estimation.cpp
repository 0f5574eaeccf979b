// Estimation from Python: the estimator of a neighbourhood policy (under
// the deck's rule, the node estimator of the grid walk) on the walk of
// targets (grid/target_walk.h), its values stored into numpy arrays
// instead of printed. A fault is the one the program meets at that node.
//
// In an undersampled deck a target none of whose kept neighbours has a
// sample of variable K gets no estimate of K: its system is singular
// there (and under a policy, a variable the policy makes not estimable).
// Its values of K and its total variance are NaN.

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "core/fault_trap.h"
#include "core/run_error.h"
#include "grid/grid_estimation.h"
#include "grid/policy_estimator.h"
#include "grid/target_walk.h"
#include "model/derived_model.h"
#include "python/bindings.h"

namespace cokmap::python {
namespace {

// Where target t lies: a grid node (row, column from 1) or a point
// (row and column 0, as the leave-one-out estimates have).
struct Location {
  int32_t row = 0;
  int32_t column = 0;
  float north = 0;
  float west = 0;
};

// The outputs, target t at t (and variable k at k * count + t).
struct Outputs {
  int64_t count = 0;
  int32_t nv = 0;
  float* estimate = nullptr;
  float* variance = nullptr;
  float* systemVariance = nullptr;
  float* totalVariance = nullptr;
  int32_t* neighbours = nullptr;  // may be null
  // The mask of the variables without a sample among the target's kept
  // neighbours (bit K - 1 for variable K), 0 where it has none or the deck
  // is not undersampled.
  uint8_t* unsampled = nullptr;
};

// Every target's values into the outputs, each target a target of the
// walk; they go to their own places, so the walk delivers nothing in
// order. The calling thread holds no GIL while the walk runs; it takes it
// at each progress call to ask Python whether to stop (a Ctrl-C, or the
// caller's progress callable raising), and the walk then stops before its
// next target.
class Estimation {
 public:
  Estimation(const NeighbourIndex& index, const NeighbourhoodPolicy& policy,
             std::function<Location(int64_t)> locate, Outputs out)
      : index_(index), policy_(policy), locate_(std::move(locate)), out_(out) {
    std::fill_n(out_.unsampled, out_.count, uint8_t{0});
  }

  struct Worker {
    Worker(const Estimation& job, int32_t threads) : estimator(job.index_, job.policy_, threads) {}
    PolicyEstimator estimator;
  };
  using Output = NoOutput;

  void visit(Worker& worker, int64_t t, Output&) {
    if (!estimateAsProgram(worker.estimator, t)) return;
    const UncheckedArithmetic unchecked;
    estimateBeyondProgram(worker.estimator, t);
  }
  void failedAt(int64_t t) { failed_ = t; }

  // Estimates every target; called with the GIL held.
  void run(int32_t threads, const py::object& progress) {
    StopRequest stop{0};
    TargetWalkSettings walk;
    walk.threads = threads;
    walk.chunkTargets = out_.count >= 64 * nodesPerChunk ? nodesPerChunk : 16;
    walk.stopRequest = &stop;
    walk.progressInterval = signalPoll;
    walk.progress = [&stop, &progress](int64_t done, int64_t count) {
      if (stop != 0) return;  // Python's error indicator holds why already
      const py::gil_scoped_acquire acquire;
      if (pythonAsksToStop(progress, done, count)) stop = SIGINT;
    };
    std::optional<FloatingPointFault> fault;
    bool interrupted = false;
    {
      py::gil_scoped_release release;
      try {
        walkTargets(*this, out_.count, walk);
      } catch (const FloatingPointFault& f) {
        fault = f;
      } catch (const RunInterrupted&) {
        interrupted = true;
      }
    }
    // A request met at the last progress call, after the last target,
    // still stops the call: Python's error indicator holds it.
    if (interrupted || (stop != 0 && !fault)) throw py::error_already_set();
    if (fault) {
      const Location at = locate_(failed_);
      raiseError("FaultError",
                 py::make_tuple(int(fault->kind()), fault->what(), py::bytes(faultReport(*fault)),
                                at.row, at.column, failed_));
    }
  }

 private:
  // The program's arithmetic of target t (under the program's rule): the
  // node's estimate and, when the deck asks for VARI.DAT, each variable's
  // variance, formed only for its record there (so a fault in it is the
  // program's only then). Under another policy, all of the target's.
  bool estimateAsProgram(PolicyEstimator& estimator, int64_t t) {
    const Location at = locate_(t);
    const bool estimated = estimator.estimate(at.north, at.west, {}, at.row, at.column);
    const TargetEstimate& result = estimator.result();
    if (out_.neighbours) out_.neighbours[t] = result.neighbours;
    if (!estimated) return false;
    uint8_t unsampled = 0;
    for (int32_t k = 1; k <= out_.nv; ++k) {
      const VariableEstimate& v = result.variables[k - 1];
      if (!v.estimable) {
        unsampled |= uint8_t(1u << (k - 1));
        continue;
      }
      const int64_t i = (k - 1) * out_.count + t;
      out_.estimate[i] = v.estimate;
      out_.variance[i] = v.variance;
    }
    out_.unsampled[t] = unsampled;
    out_.totalVariance[t] = result.totalVariance;
    return true;
  }

  // The rest, which is no arithmetic of the program's: run where its
  // faults do not count.
  void estimateBeyondProgram(PolicyEstimator& estimator, int64_t t) {
    estimator.completeVariances();
    const TargetEstimate& result = estimator.result();
    for (int32_t k = 1; k <= out_.nv; ++k) {
      const VariableEstimate& v = result.variables[k - 1];
      if (!v.estimable) continue;
      const int64_t i = (k - 1) * out_.count + t;
      out_.variance[i] = v.variance;
      out_.systemVariance[i] = v.systemVariance;
    }
  }

  const NeighbourIndex& index_;
  NeighbourhoodPolicy policy_;
  std::function<Location(int64_t)> locate_;
  Outputs out_;
  int64_t failed_ = 0;  // the target whose visit threw on the calling thread
};

// The model and the index, derived with the traps on, as the program
// derives them after its report header (the origin may overflow).
struct Prepared {
  InputDeck deck;
  std::unique_ptr<DerivedModel> model;
  std::unique_ptr<NeighbourIndex> index;
};

Prepared prepare(const py::dict& tables) {
  Prepared p;
  p.deck = tablesFromDict(tables);
  std::optional<FloatingPointFault> fault;
  {
    py::gil_scoped_release release;
    installFaultHandler();
    try {
      FaultTrapScope traps;
      p.model = std::make_unique<DerivedModel>(p.deck);
      p.index = std::make_unique<NeighbourIndex>(*p.model);
      throwIfFaulted();
    } catch (const FloatingPointFault& f) {
      fault = f;
    }
  }
  if (fault)
    raiseError("FaultError", py::make_tuple(int(fault->kind()), fault->what(),
                                            py::bytes(faultReport(*fault)), 0, 0, py::none()));
  return p;
}

py::tuple estimateGrid(const py::dict& tables, const py::object& threads,
                       const py::object& perVariable, const py::object& maxDistance,
                       const py::object& minPoints, const py::object& progress) {
  const int32_t threadsUsed = threadCount(threads);
  const NeighbourhoodPolicy policy = policyFrom(perVariable, maxDistance, minPoints);
  Prepared p = prepare(tables);
  const GridGeometry& grid = p.model->grid();
  const py::ssize_t rows = std::max(grid.rowCount, 0);
  const py::ssize_t columns = std::max(grid.columnCount, 0);
  if (rows == 0 || columns == 0) throw py::value_error("the deck's grid has no nodes");
  const py::ssize_t nv = p.deck.variableCount();
  auto estimate = filledArray({nv, rows, columns});
  auto variance = filledArray({nv, rows, columns});
  auto system = filledArray({nv, rows, columns});
  auto total = filledArray({rows, columns});
  py::array_t<uint8_t> unsampled({rows, columns});
  Outputs out{rows * columns,
              int32_t(nv),
              estimate.mutable_data(),
              variance.mutable_data(),
              system.mutable_data(),
              total.mutable_data(),
              nullptr,
              unsampled.mutable_data()};
  std::vector<float> north(rows), west(columns);
  for (py::ssize_t i = 0; i < rows; ++i) north[i] = nodeNorth(grid, int32_t(i + 1));
  for (py::ssize_t j = 0; j < columns; ++j) west[j] = nodeWest(grid, int32_t(j + 1));
  auto locate = [&](int64_t t) {
    const int32_t i = int32_t(t / columns);
    const int32_t j = int32_t(t % columns);
    return Location{i + 1, j + 1, north[i], west[j]};
  };
  Estimation(*p.index, policy, locate, out).run(threadsUsed, progress);
  clampRoundedVariances(p.deck, rows * columns, out.variance, out.systemVariance,
                        out.totalVariance);
  return py::make_tuple(estimate, variance, system, total, unsampled);
}

py::tuple estimatePoints(const py::dict& tables, const py::array_t<float, py::array::c_style>& x,
                         const py::array_t<float, py::array::c_style>& y, const py::object& threads,
                         const py::object& perVariable, const py::object& maxDistance,
                         const py::object& minPoints, const py::object& progress) {
  const int32_t threadsUsed = threadCount(threads);
  const NeighbourhoodPolicy policy = policyFrom(perVariable, maxDistance, minPoints);
  if (x.ndim() != 1 || y.ndim() != 1 || x.shape(0) != y.shape(0))
    throw py::value_error("x and y must be flat arrays of one length");
  Prepared p = prepare(tables);
  const py::ssize_t count = x.shape(0);
  const py::ssize_t nv = p.deck.variableCount();
  auto estimate = filledArray({nv, count});
  auto variance = filledArray({nv, count});
  auto system = filledArray({nv, count});
  auto total = filledArray({count});
  py::array_t<int32_t> neighbours(count);
  std::fill_n(neighbours.mutable_data(), count, 0);
  py::array_t<uint8_t> unsampled(count);
  Outputs out{count,
              int32_t(nv),
              estimate.mutable_data(),
              variance.mutable_data(),
              system.mutable_data(),
              total.mutable_data(),
              neighbours.mutable_data(),
              unsampled.mutable_data()};
  const float* xs = x.data();
  const float* ys = y.data();
  auto locate = [xs, ys](int64_t t) { return Location{0, 0, ys[t], xs[t]}; };
  if (count > 0) Estimation(*p.index, policy, locate, out).run(threadsUsed, progress);
  clampRoundedVariances(p.deck, count, out.variance, out.systemVariance, out.totalVariance);
  return py::make_tuple(estimate, variance, system, total, neighbours, unsampled);
}

py::tuple nodeCoordinates(const py::dict& tables) {
  const InputDeck deck = tablesFromDict(tables);
  py::array_t<float> x, y;
  {
    const DerivedModel model(deck);
    const GridGeometry& grid = model.grid();
    x = py::array_t<float>(std::max(grid.columnCount, 0));
    y = py::array_t<float>(std::max(grid.rowCount, 0));
    for (int32_t j = 1; j <= grid.columnCount; ++j) x.mutable_at(j - 1) = nodeWest(grid, j);
    for (int32_t i = 1; i <= grid.rowCount; ++i) y.mutable_at(i - 1) = nodeNorth(grid, i);
  }
  return py::make_tuple(x, y);
}

}  // namespace

py::array_t<float> filledArray(std::vector<py::ssize_t> shape) {
  py::array_t<float> array(shape);
  std::fill_n(array.mutable_data(), array.size(), std::numeric_limits<float>::quiet_NaN());
  return array;
}

NeighbourhoodPolicy policyFrom(const py::object& perVariable, const py::object& maxDistance,
                               const py::object& minPoints) {
  NeighbourhoodPolicy policy;
  if (!perVariable.is_none()) {
    policy.rule = NeighbourRule::PerVariable;
    policy.perVariable = perVariable.cast<int32_t>();
  }
  if (!maxDistance.is_none()) policy.maxDistance = float(maxDistance.cast<double>());
  if (!minPoints.is_none()) {
    policy.minPoints = minPoints.cast<int32_t>();
    if (policy.minPoints < 1)
      throw py::value_error("min_points must be 1 or more, not " +
                            std::to_string(policy.minPoints));
  }
  if (const auto problem = policyProblem(policy)) throw py::value_error(*problem);
  return policy;
}

void bindEstimation(py::module_& m) {
  m.def("estimate_grid", &estimateGrid, py::arg("tables"), py::arg("threads") = py::none(),
        py::arg("per_variable") = py::none(), py::arg("max_distance") = py::none(),
        py::arg("min_points") = py::none(), py::arg("progress") = py::none(),
        "(estimate, variance, system_variance, total_variance, unsampled) of every grid node.");
  m.def("estimate_points", &estimatePoints, py::arg("tables"), py::arg("x"), py::arg("y"),
        py::arg("threads") = py::none(), py::arg("per_variable") = py::none(),
        py::arg("max_distance") = py::none(), py::arg("min_points") = py::none(),
        py::arg("progress") = py::none(),
        "(estimate, variance, system_variance, total_variance, neighbours, unsampled) at points.");
  m.def("node_coordinates", &nodeCoordinates, py::arg("tables"),
        "(x of the columns, y of the rows) of the grid, as the program computes them.");
}

}  // namespace cokmap::python
