// The walk of targets on threads is the sequential walk: the same output
// in the same order, the first fault, failure or stop met at the same
// target with everything before it delivered, whatever the threads and the
// chunks.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/fault_trap.h"
#include "grid/target_walk.h"

using namespace cokmap;

namespace {

// Each target's output is its number; target `faultAt` divides by zero,
// `throwAt` throws, and the stop is set by the target `stopAt`'s visit (so
// the walk meets it at some later target).
struct NumberJob {
  int64_t faultAt = -1;
  int64_t throwAt = -1;
  int64_t stopAt = -1;
  StopRequest* stop = nullptr;
  std::vector<int64_t> delivered;
  std::optional<int64_t> stoppedBefore;
  std::optional<int64_t> failed;

  struct Worker {
    Worker(NumberJob&, int32_t) {}
  };
  struct Output {
    std::vector<int64_t> targets;
    void clear() { targets.clear(); }
  };

  void visit(Worker&, int64_t t, Output& output) const {
    if (t == throwAt) throw std::runtime_error("target " + std::to_string(t));
    if (t == stopAt) *stop = SIGTERM;
    if (t == faultAt) {
      volatile double zero = 0.0;
      volatile double quotient = 1.0 / zero;
      (void)quotient;
    }
    output.targets.push_back(t);
  }
  void deliver(Output& output) {
    delivered.insert(delivered.end(), output.targets.begin(), output.targets.end());
  }
  [[noreturn]] void stopped(int signal, int64_t t) {
    stoppedBefore = t;
    throw RunInterrupted(signal);
  }
  void failedAt(int64_t t) { failed = t; }
};

std::vector<int64_t> upTo(int64_t end) {
  std::vector<int64_t> targets;
  for (int64_t t = 0; t < end; ++t) targets.push_back(t);
  return targets;
}

struct Shape {
  int32_t threads;
  int64_t chunk;
};

const Shape shapes[] = {{1, 7}, {2, 1}, {2, 16}, {8, 3}, {8, 64}};

TargetWalkSettings settingsOf(const Shape& shape, StopRequest* stop = nullptr) {
  TargetWalkSettings settings;
  settings.threads = shape.threads;
  settings.chunkTargets = shape.chunk;
  settings.slotsPerThread = 2;
  settings.stopRequest = stop;
  return settings;
}

std::string traceOf(const Shape& shape) {
  return std::to_string(shape.threads) + " threads, chunks of " + std::to_string(shape.chunk);
}

TEST(TargetWalk, DeliversEveryTargetInOrder) {
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(traceOf(shape));
    for (const int64_t count : {0, 1, 5, 1000}) {
      NumberJob job;
      walkTargets(job, count, settingsOf(shape));
      EXPECT_EQ(job.delivered, upTo(count));
    }
  }
}

TEST(TargetWalk, AFaultStopsTheWalkAtItsTargetWithTheTrapsOn) {
  installFaultHandler();
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(traceOf(shape));
    NumberJob job;
    job.faultAt = 613;
    try {
      walkTargets(job, 1000, settingsOf(shape));
      FAIL() << "no fault";
    } catch (const FloatingPointFault& fault) {
      EXPECT_EQ(fault.kind(), FaultKind::DivideByZero);
    }
    EXPECT_EQ(job.failed, 613);
    // The faulting target's own output is delivered too: it was made
    // before the walk met the fault, as a sequential walk leaves it.
    EXPECT_EQ(job.delivered, upTo(614));
  }
}

TEST(TargetWalk, AFailureIsThrownFromItsTargetAfterEveryTargetBefore) {
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(traceOf(shape));
    NumberJob job;
    job.throwAt = 401;
    EXPECT_THROW(walkTargets(job, 1000, settingsOf(shape)), std::runtime_error);
    EXPECT_EQ(job.failed, 401);
    EXPECT_EQ(job.delivered, upTo(401));
  }
}

TEST(TargetWalk, AStopIsMetBeforeATargetWithEveryTargetBeforeItDelivered) {
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(traceOf(shape));
    StopRequest stop{0};
    NumberJob job;
    job.stopAt = 300;
    job.stop = &stop;
    EXPECT_THROW(walkTargets(job, 1000, settingsOf(shape, &stop)), RunInterrupted);
    ASSERT_TRUE(job.stoppedBefore.has_value());
    // Alone, the walk meets the stop at the next target; with threads, at
    // the first one not yet finished, which may come before.
    if (shape.threads == 1) {
      EXPECT_EQ(*job.stoppedBefore, 301);
    }
    EXPECT_LE(*job.stoppedBefore, 1000);
    EXPECT_EQ(job.delivered, upTo(*job.stoppedBefore));
  }
}

TEST(TargetWalk, TheProgressCallbackMaySetTheStopAndIsCalledAtTheEnd) {
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(traceOf(shape));
    std::vector<std::pair<int64_t, int64_t>> calls;
    TargetWalkSettings settings = settingsOf(shape);
    settings.progress = [&](int64_t done, int64_t count) { calls.emplace_back(done, count); };
    NumberJob job;
    walkTargets(job, 100, settings);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), std::make_pair(int64_t{100}, int64_t{100}));

    StopRequest stop{0};
    settings.stopRequest = &stop;
    settings.progressInterval = std::chrono::milliseconds(0);
    settings.progress = [&](int64_t, int64_t) { stop = SIGINT; };
    NumberJob stopped;
    EXPECT_THROW(walkTargets(stopped, 100000, settings), RunInterrupted);
    EXPECT_LT(stopped.delivered.size(), 100000u);
  }
}

// Workers that cannot be made leave their chunks to the calling thread,
// whose own then fails the same way: the walk reports it, and does not wait
// for chunks nobody visits.
struct UnmadeJob {
  struct Worker {
    Worker(UnmadeJob&, int32_t) { throw std::length_error("no room for a worker"); }
  };
  using Output = NoOutput;
  void visit(Worker&, int64_t, Output&) const {}
};

TEST(TargetWalk, WorkersThatCannotBeMadeFailTheWalkWithoutAHang) {
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(traceOf(shape));
    UnmadeJob job;
    EXPECT_THROW(walkTargets(job, 10000, settingsOf(shape)), std::length_error);
  }
}

}  // namespace
