#pragma once
// The extension module cokmap._cokmap: the program's library seen from
// Python. The tables of a deck cross the boundary as a dict of plain values
// and float32 arrays (deck_tables.cpp), so the Python layer keeps the deck
// as a value of its own and every call rebuilds the exact InputDeck.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/run_interrupted.h"
#include "crossval/leave_one_out.h"
#include "grid/neighbourhood_policy.h"
#include "model/deck_tables.h"

namespace cokmap::python {

namespace py = pybind11;

// The tables of `deck` as the dict the Python layer keeps, a missing
// sample (model/derived_model.h's rule) NaN in its values.
py::dict tablesToDict(const InputDeck& deck);
// The deck the dict describes, value for value, a NaN value held as the
// deck holds a missing sample. Throws py::value_error when a field is
// missing or has the wrong shape, or for a NaN in a deck not undersampled.
InputDeck tablesFromDict(const py::dict& tables);

// The variances of `count` targets, laid out [variable][target] (the
// total [target]), with every one below zero only by rounding made 0
// (companion/rounded_variance.h): each variable's against its SILL, the
// total against their sum. NaN stays NaN.
void clampRoundedVariances(const InputDeck& deck, int64_t count, float* variance,
                           float* systemVariance, float* totalVariance);

// The columns and summary of validated values, as cross_validate returns
// them to the Python layer (companions.cpp).
py::dict validatedValuesDict(const InputDeck& deck,
                             const std::vector<crossval::ValidatedValue>& values);

// Raises the exception class `name` of cokmap._errors with `arguments`.
[[noreturn]] void raiseError(const char* name, const py::tuple& arguments);

// A float array of `shape` holding NaN everywhere: the value of a target
// no estimate is stored for.
py::array_t<float> filledArray(std::vector<py::ssize_t> shape);

// The thread count of a call: `threads` when given (at least 1), else the
// program's own setting (COKMAP_THREADS, else every hardware thread).
int32_t threadCount(const py::object& threads);

// The neighbourhood policy of per_variable=, max_distance= and
// min_points= (each None or a number); py::value_error for a bad one.
NeighbourhoodPolicy policyFrom(const py::object& perVariable, const py::object& maxDistance,
                               const py::object& minPoints);

// How often a thread that waits for long work without the GIL takes it to
// let Python see a pending signal.
inline constexpr auto signalPoll = std::chrono::milliseconds(50);

// What long work asks Python at each of its polls, with the GIL held:
// whether to stop, Python's error indicator then holding why. That is a
// signal handler's error (KeyboardInterrupt for a Ctrl-C) or the error
// that the caller's `progress` callable (None: none) raised when called
// with the targets done and their count (both 0 where the work cannot
// count them). A host that runs the work off the main thread, where no
// signal arrives, stops it this way.
bool pythonAsksToStop(const py::object& progress, int64_t done, int64_t count);

// Runs `work` (which touches no Python object) on a thread of its own
// while the calling thread, without the GIL, asks Python every signalPoll
// (pythonAsksToStop, with `progress` and what `counts` gives: the work
// done and its count; without `counts`, 0 and 0; while `counts` gives
// nothing, the work cannot count itself yet and only a signal is asked
// for, so that one call sees one count). The error that asks to stop sets
// `stop`, which `work` reads, and is raised once `work` has returned or
// thrown; else returns what `work` returned or throws what it threw.
// Called with the GIL held.
template <class Work>
auto withSignalsPolled(
    StopRequest& stop, const py::object& progress, Work&& work,
    const std::function<std::optional<std::pair<int64_t, int64_t>>()>& counts = {})
    -> decltype(work()) {
  std::optional<decltype(work())> result;
  std::exception_ptr failure;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread worker([&] {
      try {
        result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard lock(mutex);
      done = true;
      finished.notify_all();
    });
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, signalPoll, [&] { return done; })) {
      if (interrupted) continue;
      lock.unlock();
      {
        const py::gil_scoped_acquire acquire;
        const auto counted = counts ? counts() : std::pair<int64_t, int64_t>(0, 0);
        interrupted = counted ? pythonAsksToStop(progress, counted->first, counted->second)
                              : pythonAsksToStop(py::none(), 0, 0);
      }
      if (interrupted) stop = SIGINT;
      lock.lock();
    }
    lock.unlock();
    worker.join();
  }
  if (interrupted) throw py::error_already_set();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

void bindDeck(py::module_& m);
void bindEstimation(py::module_& m);
void bindCompanions(py::module_& m);
void bindVariantEstimation(py::module_& m);
void bindModelCatalogue(py::module_& m);
void bindDeckCrs(py::module_& m);

}  // namespace cokmap::python
