#include "grid/grid_estimation.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "grid/record_buffer.h"
#include "textio/fault_trap.h"
#include "textio/real32.h"

namespace cokmap {

NodeEstimator::NodeEstimator(const InputDeck& deck)
    : deck_(deck), search_(deck), system_(std::make_unique<CokrigingSystem>()) {}

bool NodeEstimator::estimate(int32_t row, int32_t column, float north, float west) {
  search_.selectNeighbours(north, west, neighbours_);
  if (neighbours_.count <= 2) return false;
  CokrigingSystem& system = *system_;
  setSystemSizes(system, neighbours_.count, deck_.variableCount());
  assembleSystem(system, deck_, north, west,
                 std::span<const int32_t>(neighbours_.pointIndex.data(), neighbours_.count));
  if (deck_.options.solve()) solveSystem(system, weights_, scratch_);
  result_.row = row;
  result_.column = column;
  result_.north = north;
  result_.west = west;
  computeNodeResults(deck_, system, weights_, neighbours_, result_);
  return true;
}

float nodeNorth(const GridSpec& grid, int32_t row) {
  return f32(double(grid.originY) - double(row) * double(grid.incrementY));
}

float nodeWest(const GridSpec& grid, int32_t column) {
  return f32(double(column) * double(grid.incrementX) + double(grid.originX));
}

namespace {

// Nodes are numbered 0.. in visiting order; node t is in row t / columns.
struct NodeRange {
  int64_t first;
  int64_t end;
};

// Estimates nodes [first, end) and writes each one's records to `channels`
// as soon as it is finished.
void walkNodes(const InputDeck& deck, NodeEstimator& estimator, ResultChannels& channels,
               NodeRange nodes) {
  const int32_t columns = deck.grid.columnCount;
  for (int64_t t = nodes.first; t < nodes.end; ++t) {
    const int32_t i = static_cast<int32_t>(t / columns) + 1;
    const int32_t j = static_cast<int32_t>(t % columns) + 1;
    if (estimator.estimate(i, j, nodeNorth(deck.grid, i), nodeWest(deck.grid, j)))
      writeNodeResults(deck, estimator.result(), channels);
  }
}

constexpr int64_t nodesPerChunk = 256;

// One chunk of consecutive nodes, estimated by a worker. `stoppedAt` is the
// first node the worker did not finish (a floating-point fault or another
// failure there); the records are those of the nodes before it.
struct Chunk {
  RecordBuffer records;
  int64_t stoppedAt = 0;
  bool ready = false;
};

// Workers take chunks in order and fill a ring of slots; the calling thread
// writes the chunks out in order and frees their slots. At most
// `slots.size()` chunks are held at a time, so memory does not grow with
// the grid. Eight slots a worker let the others run on while one worker,
// or the writer, is held up (on a busy machine three left them waiting
// most of the time).
class ParallelWalk {
 public:
  ParallelWalk(const InputDeck& deck, int64_t nodeCount, int32_t threads)
      : deck_(deck), nodeCount_(nodeCount), slots_(static_cast<std::size_t>(threads) * 8) {
    for (auto& slot : slots_) slot = std::make_unique<Chunk>();
    workers_.reserve(threads);
    for (int32_t w = 0; w < threads; ++w) workers_.emplace_back([this] { work(); });
  }

  ~ParallelWalk() { stop(); }

  // Writes every chunk in order; returns the first node not written (the
  // node count when all were).
  int64_t writeAll(ResultChannels& channels) {
    const int64_t chunkCount = (nodeCount_ + nodesPerChunk - 1) / nodesPerChunk;
    for (int64_t c = 0; c < chunkCount; ++c) {
      Chunk& chunk = slot(c);
      {
        std::unique_lock lock(mutex_);
        chunkReady_.wait(lock, [&] { return chunk.ready; });
      }
      chunk.records.replay(channels);
      if (chunk.stoppedAt < chunkEnd(c)) return chunk.stoppedAt;
      {
        std::lock_guard lock(mutex_);
        chunk.ready = false;
        written_ = c + 1;
      }
      slotFree_.notify_all();
    }
    return nodeCount_;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    slotFree_.notify_all();
    for (auto& worker : workers_)
      if (worker.joinable()) worker.join();
  }

 private:
  Chunk& slot(int64_t c) { return *slots_[static_cast<std::size_t>(c % int64_t(slots_.size()))]; }
  int64_t chunkEnd(int64_t c) const { return std::min(nodeCount_, (c + 1) * nodesPerChunk); }

  void work() {
    // Workers run with the traps masked and read the flags after each node.
    fedisableexcept(FE_ALL_EXCEPT);
    NodeEstimator estimator(deck_);
    for (;;) {
      const int64_t c = nextChunk_.fetch_add(1);
      if (c * nodesPerChunk >= nodeCount_) return;
      Chunk& chunk = slot(c);
      {
        std::unique_lock lock(mutex_);
        slotFree_.wait(lock, [&] { return stopping_ || c < written_ + int64_t(slots_.size()); });
        if (stopping_) return;
      }
      chunk.records.clear();
      chunk.stoppedAt = estimateChunk(estimator, chunk.records, c);
      {
        std::lock_guard lock(mutex_);
        chunk.ready = true;
      }
      chunkReady_.notify_all();
      if (chunk.stoppedAt < chunkEnd(c)) return;
    }
  }

  int64_t estimateChunk(NodeEstimator& estimator, RecordBuffer& records, int64_t c) {
    const int64_t end = chunkEnd(c);
    for (int64_t t = c * nodesPerChunk; t < end; ++t) {
      const std::size_t mark = records.mark();
      clearFaultFlags();
      bool failed = false;
      try {
        walkNodes(deck_, estimator, records.channels(), {t, t + 1});
      } catch (...) {
        failed = true;  // redone by the calling thread, which reports it
      }
      if (failed || faultFlagsRaised()) {
        records.truncate(mark);
        return t;
      }
    }
    return end;
  }

  const InputDeck& deck_;
  const int64_t nodeCount_;
  std::vector<std::unique_ptr<Chunk>> slots_;
  std::vector<std::thread> workers_;
  std::atomic<int64_t> nextChunk_{0};
  std::mutex mutex_;
  std::condition_variable chunkReady_;
  std::condition_variable slotFree_;
  int64_t written_ = 0;
  bool stopping_ = false;
};

}  // namespace

void runGrid(const InputDeck& deck, ResultChannels& channels, int32_t threads) {
  const int32_t rows = deck.grid.rowCount;
  const int32_t columns = deck.grid.columnCount;
  if (rows <= 0 || columns <= 0) return;
  const int64_t nodeCount = int64_t(rows) * int64_t(columns);

  NodeEstimator estimator(deck);
  int64_t next = 0;
  if (threads > 1 && nodeCount > nodesPerChunk) {
    ParallelWalk walk(deck, nodeCount, threads);
    next = walk.writeAll(channels);
  }
  // The rest, on this thread: everything when sequential, else from the
  // node a worker could not finish, so that its fault or failure happens
  // here, exactly where the sequential walk meets it.
  walkNodes(deck, estimator, channels, {next, nodeCount});
}

}  // namespace cokmap
