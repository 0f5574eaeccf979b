#pragma once
// One walk over a list of targets on several threads: grid nodes, points,
// left-out samples, blocks. Every estimator walks its targets here, so the
// rule that keeps a walk on threads exactly the sequential walk lives in
// one place:
//
//  - Targets are numbered 0..count-1. Workers take them a chunk at a time,
//    in order, and the calling thread takes the chunks back in order
//    through a ring of slots, delivering each chunk's output (the records
//    of an ordered walk) before the next one's. At most a ring of chunks
//    is held at a time, so memory does not grow with the targets.
//  - Workers run with the floating-point traps masked and read the flags
//    once per chunk (reading them after each target costs more than the
//    target's share of the work). A chunk that raised one, or one of
//    whose targets threw, is given back whole: the calling thread visits
//    it again with the traps on, and the fault or the failure then stops
//    the walk exactly where the sequential walk meets it. A chunk that
//    raises flags but no trap on the calling thread goes on as before.
//  - A stop request is read before every target. A worker that meets it
//    gives back the rest of its chunk; the calling thread meets it again
//    at the same target, after delivering every target before it.
//  - With one thread (or a single chunk), the calling thread visits every
//    target itself, with the traps on, a chunk of output at a time.
//
// A job says what a target is:
//
//   struct Job {
//     struct Worker { Worker(Job&, int32_t threads); };   // one thread's scratch
//     struct Output { void clear(); };                    // one chunk's output
//     void visit(Worker&, int64_t target, Output&);       // may throw
//     // Optional:
//     void deliver(Output&);              // on the calling thread, in order
//     [[noreturn]] void stopped(int signal, int64_t target);  // the stop met
//                                         // before `target` (else RunInterrupted)
//     void afterTarget(int64_t target);   // on the calling thread, after each
//                                         // target it visits itself; may throw
//     void failedAt(int64_t target);      // on the calling thread, when the
//                                         // target it visits throws
//     Output makeOutput();                // when an Output needs more than {}
//   };
//
// `threads` tells each Worker how many run together, for the share of
// memory each may keep. Output objects and Workers are made on the thread
// that fills them.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/fault_trap.h"
#include "core/run_interrupted.h"

namespace cokmap {

struct TargetWalkSettings {
  // Threads that visit targets; 1 or less is the sequential walk.
  int32_t threads = 1;
  // Targets a worker takes at a time (at least 1).
  int64_t chunkTargets = 256;
  // Slots in the ring per worker: a worker that finishes a chunk finds a
  // free slot for the next while the calling thread still delivers the
  // earlier ones.
  int32_t slotsPerThread = 4;
  // Read before each target (see above); null: the walk cannot be stopped.
  const StopRequest* stopRequest = nullptr;
  // Called on the calling thread about every progressInterval with the
  // targets finished and the count, outside any trap (it may run code that
  // is not the walk's: a progress line, a check for a signal). It may set
  // the stop request, which the walk then meets at its next target. It is
  // called once more when every target is done.
  std::function<void(int64_t done, int64_t count)> progress;
  std::chrono::milliseconds progressInterval{50};
  // False for walks whose arithmetic is not the program's (a survey, a
  // search): no traps on the calling thread and no flags read, so only a
  // target that throws is visited again.
  bool faultRule = true;
};

// A job's output when the walk delivers nothing in order (its targets
// store their results where they belong).
struct NoOutput {
  void clear() {}
};

namespace detail {

// The job's delivery of a chunk's output, for a job that delivers.
template <class Job>
void deliverOutput(Job& job, typename Job::Output& output) {
  if constexpr (requires { job.deliver(output); }) job.deliver(output);
}

template <class Job>
std::unique_ptr<typename Job::Output> makeOutput(Job& job) {
  if constexpr (requires { job.makeOutput(); }) {
    return std::make_unique<typename Job::Output>(job.makeOutput());
  } else {
    return std::make_unique<typename Job::Output>();
  }
}

// Calls the progress callback when its interval has passed, outside the
// traps (the caller's may be on).
class ProgressClock {
 public:
  explicit ProgressClock(const TargetWalkSettings& settings) : settings_(settings) {}
  bool wanted() const { return static_cast<bool>(settings_.progress); }
  void tick(int64_t done, int64_t count, bool last = false) {
    if (!wanted()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - last_ < settings_.progressInterval) return;
    last_ = now;
    const UncheckedArithmetic unchecked;
    settings_.progress(done, count);
  }

 private:
  const TargetWalkSettings& settings_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The calling thread's part of a walk: targets it visits itself, with the
// traps on, and their output delivered in order.
template <class Job>
class CallerVisits {
 public:
  using Worker = typename Job::Worker;
  using Output = typename Job::Output;

  CallerVisits(Job& job, const TargetWalkSettings& settings, int32_t threads, ProgressClock& clock)
      : job_(job), settings_(settings), threads_(threads), clock_(clock) {}

  // Visits targets [first, end) and delivers them; a failure delivers the
  // targets before it (and what the failing one left) and leaves.
  void visit(int64_t first, int64_t end, std::atomic<int64_t>& done, int64_t count) {
    if (first >= end) return;
    installFaultHandler();
    if (!worker_) worker_.emplace(job_, threads_);
    if (!output_) output_ = makeOutput(job_);
    output_->clear();
    std::optional<FaultTrapScope> traps;
    if (settings_.faultRule) traps.emplace();
    for (int64_t t = first; t < end; ++t) {
      try {
        if (const int signal = stopRequested(settings_.stopRequest)) stop(signal, t);
        job_.visit(*worker_, t, *output_);
        throwIfFaulted();  // also for a target that left nothing
        if constexpr (requires { job_.afterTarget(t); }) job_.afterTarget(t);
      } catch (...) {
        if constexpr (requires { job_.failedAt(t); }) job_.failedAt(t);
        deliver();
        throw;
      }
      ++done;
      clock_.tick(done.load(), count);
    }
    deliver();
  }

  [[noreturn]] void stop(int signal, int64_t t) {
    if constexpr (requires { job_.stopped(signal, t); }) job_.stopped(signal, t);
    throw RunInterrupted(signal);
  }

 private:
  void deliver() {
    deliverOutput(job_, *output_);
    output_->clear();
  }

  Job& job_;
  const TargetWalkSettings& settings_;
  const int32_t threads_;
  ProgressClock& clock_;
  std::optional<Worker> worker_;
  std::unique_ptr<Output> output_;
};

// One slot of the ring: it holds chunk `chunk`, visited by a worker.
// `stoppedAt` is the first target the worker did not finish; the output is
// that of the targets before it. Each slot has its own lock, so a finished
// chunk wakes only the calling thread and a freed slot only the worker
// waiting for it.
template <class Output>
struct Slot {
  std::mutex mutex;
  std::condition_variable changed;
  int64_t chunk = 0;  // the chunk allowed to use the slot
  bool ready = false;
  bool stopping = false;
  std::unique_ptr<Output> output;  // made by the first worker to fill it
  int64_t stoppedAt = 0;
};

template <class Job>
class ParallelWalk {
 public:
  using Worker = typename Job::Worker;
  using Output = typename Job::Output;

  ParallelWalk(Job& job, int64_t count, int32_t threads, const TargetWalkSettings& settings)
      : job_(job),
        count_(count),
        threads_(threads),
        settings_(settings),
        chunk_(std::max<int64_t>(settings.chunkTargets, 1)),
        slots_(static_cast<std::size_t>(threads) *
               static_cast<std::size_t>(std::max(settings.slotsPerThread, 1))) {
    for (std::size_t k = 0; k < slots_.size(); ++k) {
      slots_[k] = std::make_unique<Slot<Output>>();
      slots_[k]->chunk = static_cast<int64_t>(k);
    }
    workers_.reserve(static_cast<std::size_t>(threads));
    for (int32_t w = 0; w < threads; ++w) workers_.emplace_back([this] { work(); });
  }

  ~ParallelWalk() { stop(); }
  ParallelWalk(const ParallelWalk&) = delete;
  ParallelWalk& operator=(const ParallelWalk&) = delete;

  // Takes every chunk back in order, visiting again on this thread what a
  // worker did not finish.
  void run(CallerVisits<Job>& caller, ProgressClock& clock) {
    const int64_t chunkCount = (count_ + chunk_ - 1) / chunk_;
    for (int64_t c = 0; c < chunkCount; ++c) {
      Slot<Output>& slot = slotOf(c);
      {
        std::unique_lock lock(slot.mutex);
        while (!slot.ready) {
          if (!clock.wanted()) {
            slot.changed.wait(lock, [&] { return slot.ready; });
            break;
          }
          if (slot.changed.wait_for(lock, settings_.progressInterval, [&] { return slot.ready; }))
            break;
          lock.unlock();
          clock.tick(done_.load(), count_);
          lock.lock();
        }
      }
      const int64_t end = chunkEnd(c);
      if (slot.stoppedAt > chunkFirst(c)) deliverOutput(job_, *slot.output);
      // What the worker did not finish, here: a stop is met again at the
      // same target, a fault or a failure where the sequential walk meets it.
      if (slot.stoppedAt < end) caller.visit(slot.stoppedAt, end, done_, count_);
      {
        std::lock_guard lock(slot.mutex);
        slot.ready = false;
        slot.chunk = c + static_cast<int64_t>(slots_.size());
      }
      slot.changed.notify_all();
      clock.tick(done_.load(), count_);
    }
  }

  void stop() {
    for (auto& slot : slots_) {
      {
        std::lock_guard lock(slot->mutex);
        slot->stopping = true;
      }
      slot->changed.notify_all();
    }
    for (auto& worker : workers_)
      if (worker.joinable()) worker.join();
  }

 private:
  Slot<Output>& slotOf(int64_t c) {
    return *slots_[static_cast<std::size_t>(c % static_cast<int64_t>(slots_.size()))];
  }
  int64_t chunkFirst(int64_t c) const { return c * chunk_; }
  int64_t chunkEnd(int64_t c) const { return std::min(count_, chunkFirst(c + 1)); }

  void work() {
    // The flags are cleared once here and again only after a chunk that
    // raised one: clearing them costs more than reading them.
    fedisableexcept(FE_ALL_EXCEPT);
    clearFaultFlags();
    std::optional<Worker> worker;
    try {
      worker.emplace(job_, threads_);
    } catch (...) {
      // Every chunk this thread takes is given back whole; the calling
      // thread's own worker then fails the same way, where it reports.
    }
    for (;;) {
      const int64_t c = nextChunk_.fetch_add(1);
      if (chunkFirst(c) >= count_) return;
      Slot<Output>& slot = slotOf(c);
      {
        std::unique_lock lock(slot.mutex);
        slot.changed.wait(lock, [&] { return slot.stopping || (slot.chunk == c && !slot.ready); });
        if (slot.stopping) return;
      }
      bool stopping = false;
      try {
        if (!slot.output) slot.output = makeOutput(job_);
        slot.output->clear();
        slot.stoppedAt = worker ? visitChunk(*worker, *slot.output, c, stopping) : chunkFirst(c);
      } catch (...) {
        slot.stoppedAt = chunkFirst(c);  // no output: the calling thread visits it all
      }
      {
        std::lock_guard lock(slot.mutex);
        slot.ready = true;
      }
      slot.changed.notify_all();
      if (stopping) return;
    }
  }

  // The first target of chunk c not finished (its end when all were).
  int64_t visitChunk(Worker& worker, Output& output, int64_t c, bool& stopping) {
    const int64_t first = chunkFirst(c);
    const int64_t end = chunkEnd(c);
    for (int64_t t = first; t < end; ++t) {
      if (stopRequested(settings_.stopRequest)) {
        stopping = true;
        return t;
      }
      try {
        job_.visit(worker, t, output);
      } catch (...) {
        output.clear();
        clearFaultFlags();
        return first;
      }
    }
    if (settings_.faultRule && faultFlagsRaised()) {
      output.clear();
      clearFaultFlags();
      return first;
    }
    done_.fetch_add(end - first);
    return end;
  }

  Job& job_;
  const int64_t count_;
  const int32_t threads_;
  const TargetWalkSettings& settings_;
  const int64_t chunk_;
  std::vector<std::unique_ptr<Slot<Output>>> slots_;
  std::vector<std::thread> workers_;
  std::atomic<int64_t> nextChunk_{0};
  std::atomic<int64_t> done_{0};
};

}  // namespace detail

// Visits targets 0..count-1 of `job` (see above). Throws what a target
// throws on the calling thread (a FloatingPointFault where its arithmetic
// traps), what a stop means for the job, or what the progress callback
// throws; every target before it is delivered.
template <class Job>
void walkTargets(Job& job, int64_t count, const TargetWalkSettings& settings = {}) {
  if (count <= 0) return;
  const int64_t chunk = std::max<int64_t>(settings.chunkTargets, 1);
  const int64_t chunks = (count + chunk - 1) / chunk;
  const int32_t threads =
      static_cast<int32_t>(std::clamp<int64_t>(settings.threads, 1, std::max<int64_t>(chunks, 1)));
  detail::ProgressClock clock(settings);
  detail::CallerVisits<Job> caller(job, settings, threads, clock);
  std::atomic<int64_t> done{0};
  if (threads <= 1) {
    for (int64_t first = 0; first < count; first += chunk)
      caller.visit(first, std::min(count, first + chunk), done, count);
  } else {
    detail::ParallelWalk<Job> walk(job, count, threads, settings);
    walk.run(caller, clock);
  }
  clock.tick(count, count, true);
}

}  // namespace cokmap
