#include "crossval/leave_one_out.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/fault_trap.h"
#include "grid/grid_estimation.h"
#include "grid/node_results.h"
#include "grid/system_variance.h"

namespace cokmap::crossval {
namespace {

// Whether one of the kept neighbours has a sample of variable k. The
// program keeps the nearest points whatever they hold: without a sample of
// k among them the system has no weight for k's unbiasedness condition, and
// what it gives for k is no estimate.
bool sampledAmong(const InputDeck& deck, const NeighbourList& neighbours, int32_t k) {
  if (!deck.options.undersampled()) return true;
  for (int32_t l = 0; l < neighbours.count; ++l)
    if (deck.point(neighbours.pointIndex[l]).values[k - 1] != 0.0f) return true;
  return false;
}

// Points a worker takes at a time: enough that taking them costs nothing,
// few enough that the threads finish together.
constexpr int32_t pointsPerChunk = 32;

// The deck's tables without its points: the start of every deck of one
// left-out value.
InputDeck tablesOf(const InputDeck& deck) {
  InputDeck tables;
  tables.options = deck.options;
  tables.grid = deck.grid;
  tables.variograms = deck.variograms;
  tables.pairCount = deck.pairCount;
  tables.crossVariograms = deck.crossVariograms;
  return tables;
}

// Validates the values of one point at a time. One per thread: it owns its
// estimators' scratch (`threads` of them run together).
class PointValidator {
 public:
  PointValidator(const NeighbourIndex& index, Removal removal, int32_t threads = 1)
      : index_(index),
        model_(index.model()),
        removal_(removal),
        estimator_(index, threads),
        valueDeck_(tablesOf(model_.input())) {
    valueDeck_.options.undersampledSwitch = 1;
  }

  // Fills slots[0 .. NV-1] with point p's values, variable 0 for a value
  // that is not validated.
  void validate(int32_t p, std::span<ValidatedValue> slots) {
    const int32_t nv = model_.variableCount();
    bool any = false;
    for (int32_t k = 1; k <= nv; ++k) {
      slots[k - 1] = ValidatedValue{};
      if (!model_.isMissing(p, k)) any = true;
    }
    if (!any) return;
    if (removal_ == Removal::WholePoint) {
      wholePoint(p, slots);
    } else {
      oneValueAtATime(p, slots);
    }
  }

 private:
  void record(int32_t p, int32_t k, bool estimable, const InputDeck& deck,
              const NodeEstimator& estimator, ValidatedValue& slot) const {
    slot.point = p;
    slot.variable = k;
    slot.observed = model_.point(p).values[k - 1];
    slot.estimable = estimable && sampledAmong(deck, estimator.neighbours(), k);
    slot.neighbours = estimator.neighbours().count;
    slot.removal = removal_;
    if (slot.estimable) {
      slot.estimate = estimator.result().estimates[k - 1];
      slot.variance = variableVariance(deck, estimator.result(), k);
      const UncheckedArithmetic unchecked;
      slot.systemVariance =
          systemVariance(deck, estimator.systems().system(), estimator.systems().weights(), k);
    }
  }

  // One estimate with p out of the table serves every value of p.
  void wholePoint(int32_t p, std::span<ValidatedValue> slots) {
    const DataPoint& point = model_.point(p);
    const int32_t excluded[] = {p};
    const bool estimable = estimator_.estimate(0, 0, point.y, point.x, excluded);
    for (int32_t k = 1; k <= model_.variableCount(); ++k)
      if (!model_.isMissing(p, k))
        record(p, k, estimable, model_.input(), estimator_, slots[k - 1]);
  }

  // Each value in turn from its own deck. Values do not take part in the
  // choice of neighbours, so the node's neighbours in that deck are its
  // neighbours in the input deck, p among them; the deck of one left-out
  // value needs no other points. Its table holds them in neighbour-list
  // order: all of them are eligible and there are no more than the list
  // holds, so its own search places them in table order, and the system,
  // whose unknowns follow the list, is the one the whole deck would pose.
  void oneValueAtATime(int32_t p, std::span<ValidatedValue> slots) {
    const DataPoint& point = model_.point(p);
    selectNeighbours(index_, point.y, point.x, list_, scratch_);
    valueDeck_.points.clear();
    int32_t position = -1;
    for (int32_t l = 0; l < list_.count; ++l) {
      const int32_t q = list_.pointIndex[l];
      valueDeck_.points.push_back(model_.point(q));
      if (q == p) position = l;
    }
    for (int32_t k = 1; k <= model_.variableCount(); ++k) {
      if (model_.isMissing(p, k)) continue;
      // A point outside its own ellipses (a negative influence) is no
      // neighbour: its values change nothing at the node.
      if (position >= 0) valueDeck_.points[position].values[k - 1] = 0.0f;
      const DerivedModel valueModel(valueDeck_);
      const NeighbourIndex valueIndex(valueModel, false);
      NodeEstimator estimator(valueIndex);
      const bool estimable = estimator.estimate(0, 0, point.y, point.x);
      const NeighbourList& chosen = estimator.neighbours();
      bool same = chosen.count == list_.count;
      for (int32_t l = 0; same && l < chosen.count; ++l) same = chosen.pointIndex[l] == l + 1;
      if (!same)
        throw std::logic_error("the deck without one value of point " + std::to_string(p) +
                               " chose other neighbours");
      record(p, k, estimable, valueDeck_, estimator, slots[k - 1]);
      if (position >= 0) valueDeck_.points[position].values[k - 1] = point.values[k - 1];
    }
  }

  const NeighbourIndex& index_;
  const DerivedModel& model_;
  Removal removal_;
  NodeEstimator estimator_;
  NeighbourScratch scratch_;
  NeighbourList list_;
  InputDeck valueDeck_;
};

// The workers and what they share.
class ParallelValidation {
 public:
  ParallelValidation(const NeighbourIndex& index, Removal removal, std::span<ValidatedValue> slots,
                     std::span<uint8_t> faulted, const StopRequest* stopRequest)
      : index_(index),
        removal_(removal),
        stopRequest_(stopRequest),
        slots_(slots),
        faulted_(faulted),
        nv_(index.model().variableCount()),
        pointCount_(index.model().pointCount()) {}

  void run(int32_t threads, const std::function<void(int64_t, int64_t)>& progress) {
    running_ = threads;
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (int32_t w = 0; w < threads; ++w) workers.emplace_back([this, threads] { work(threads); });
    {
      std::unique_lock lock(mutex_);
      while (running_ > 0) {
        finishedChanged_.wait_for(lock, std::chrono::milliseconds(100));
        if (progress) {
          lock.unlock();
          progress(done_.load(), pointCount_);
          lock.lock();
        }
      }
    }
    for (auto& worker : workers) worker.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void work(int32_t threads) {
    // Faults are read from the flags after each point; the first is
    // checked again with the traps on by the calling thread. The flags are
    // cleared once here and again only after a point that raised one:
    // clearing them costs more than reading them.
    fedisableexcept(FE_ALL_EXCEPT);
    clearFaultFlags();
    try {
      PointValidator validator(index_, removal_, threads);
      for (;;) {
        if (stopping_.load()) break;
        const int64_t first = next_.fetch_add(pointsPerChunk);
        if (first >= pointCount_) break;
        const int64_t end = std::min<int64_t>(pointCount_, first + pointsPerChunk);
        for (int64_t t = first; t < end; ++t) {
          if (stopRequested(stopRequest_)) {
            stopping_ = true;
            break;
          }
          validator.validate(static_cast<int32_t>(t + 1), slots_.subspan(t * nv_, nv_));
          if (faultFlagsRaised()) {
            faulted_[t] = 1;
            clearFaultFlags();
          }
        }
        done_.fetch_add(end - first);
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stopping_ = true;
    }
    std::lock_guard lock(mutex_);
    --running_;
    finishedChanged_.notify_all();
  }

  const NeighbourIndex& index_;
  Removal removal_;
  const StopRequest* stopRequest_;
  std::span<ValidatedValue> slots_;
  std::span<uint8_t> faulted_;
  const int64_t nv_;
  const int64_t pointCount_;
  std::atomic<int64_t> next_{0};
  std::atomic<int64_t> done_{0};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable finishedChanged_;
  int32_t running_ = 0;
  std::exception_ptr failure_;
};

std::string pointFaultMessage(int32_t point, const FloatingPointFault& fault) {
  return "the estimate at point " + std::to_string(point) + " raises a floating-point fault (" +
         fault.what() + ")";
}

}  // namespace

double estimationError(const ValidatedValue& value) {
  return double(value.estimate) - double(value.observed);
}

std::optional<double> standardizedError(const ValidatedValue& value) {
  const float variance = value.removal == Removal::OneValue ? value.systemVariance : value.variance;
  if (!value.estimable || !(variance > 0.0f)) return std::nullopt;
  return estimationError(value) / std::sqrt(double(variance));
}

std::optional<PointVariable> firstOrdinaryZero(const InputDeck& deck) {
  if (deck.options.undersampled()) return std::nullopt;
  for (int32_t p = 1; p <= deck.pointCount(); ++p)
    for (int32_t k = 1; k <= deck.variableCount(); ++k)
      if (deck.point(p).values[k - 1] == 0.0f) return PointVariable{p, k};
  return std::nullopt;
}

PointFault::PointFault(int32_t point, FloatingPointFault fault)
    : point_(point), fault_(fault), message_(pointFaultMessage(point, fault)) {}

std::vector<ValidatedValue> leaveOneOut(const NeighbourIndex& index,
                                        const LeaveOneOutSettings& settings) {
  const DerivedModel& model = index.model();
  if (settings.removal == Removal::OneValue && firstOrdinaryZero(model.input()))
    throw std::invalid_argument(
        "one value at a time needs a deck without zero values unless it is undersampled");
  const int32_t nv = model.variableCount();
  const int32_t pointCount = model.pointCount();
  if (nv < 1 || nv > maxVariables || pointCount == 0) return {};

  std::vector<ValidatedValue> slots(std::size_t(pointCount) * std::size_t(nv));
  std::vector<uint8_t> faulted(pointCount, 0);
  const int32_t threads =
      std::clamp(settings.threads, 1, std::max(1, pointCount / pointsPerChunk + 1));
  ParallelValidation(index, settings.removal, slots, faulted, settings.stopRequest)
      .run(threads, settings.progress);
  throwIfStopRequested(settings.stopRequest);

  // A point whose flags were raised is estimated again here with the traps
  // on: the fault, if it is one, stops the job at the same operation as
  // the program's at a node there.
  for (int32_t p = 1; p <= pointCount; ++p) {
    if (!faulted[p - 1]) continue;
    throwIfStopRequested(settings.stopRequest);
    installFaultHandler();
    try {
      FaultTrapScope traps;
      PointValidator validator(index, settings.removal);
      validator.validate(p, std::span(slots).subspan(std::size_t(p - 1) * nv, nv));
      throwIfFaulted();
    } catch (const FloatingPointFault& fault) {
      throw PointFault(p, fault);
    }
  }

  std::vector<ValidatedValue> values;
  values.reserve(slots.size());
  for (const ValidatedValue& slot : slots)
    if (slot.variable != 0) values.push_back(slot);
  return values;
}

}  // namespace cokmap::crossval
