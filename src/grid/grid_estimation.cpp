#include "grid/grid_estimation.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "grid/record_buffer.h"
#include "core/fault_trap.h"

namespace cokmap {

NodeEstimator::NodeEstimator(const NeighbourIndex& index)
    : index_(index), model_(index.model()), systems_(index.model()) {}

bool NodeEstimator::estimate(int32_t row, int32_t column, float north, float west,
                             std::span<const int32_t> excluded) {
  selectNeighbours(index_, north, west, neighbours_, scratch_, excluded);
  if (neighbours_.count < leastNeighbours) return false;
  const InputDeck& deck = model_.input();
  systems_.estimate(north, west, neighbours_, deck.options.solve());
  result_.row = row;
  result_.column = column;
  result_.north = north;
  result_.west = west;
  computeNodeResults(deck, systems_.system(), systems_.weights(), neighbours_, result_);
  return true;
}

namespace {

// Nodes are numbered 0.. in visiting order; node t is in row t / columns.
struct NodeRange {
  int64_t first;
  int64_t end;
};

// Estimates nodes [first, end) and writes each one's records to `channels`
// as soon as it is finished.
void walkNodes(const DerivedModel& model, NodeEstimator& estimator, ResultChannels& channels,
               NodeRange nodes, void (*afterNode)() = nullptr) {
  const GridGeometry& grid = model.grid();
  const int32_t columns = grid.columnCount;
  for (int64_t t = nodes.first; t < nodes.end; ++t) {
    const int32_t i = static_cast<int32_t>(t / columns) + 1;
    const int32_t j = static_cast<int32_t>(t % columns) + 1;
    if (estimator.estimate(i, j, nodeNorth(grid, i), nodeWest(grid, j)))
      writeNodeResults(model.input(), estimator.result(), channels);
    if (afterNode != nullptr) afterNode();
  }
}

// A chunk is the unit a worker takes: large enough that taking one costs
// nothing beside estimating it, small enough that the writer is never long
// without work and a ring of them stays small.
constexpr int64_t nodesPerChunk = 256;
// Slots in the ring per worker: a worker that finishes a chunk finds a free
// slot for the next while the writer still writes the earlier ones.
constexpr std::size_t slotsPerThread = 4;

// One slot of the ring: it holds chunk `chunk`, estimated by a worker.
// `stoppedAt` is the first node the worker did not finish (a floating-point
// fault or another failure there); the records are those of the nodes
// before it. Each slot has its own lock, so a finished chunk wakes only the
// writer and a freed slot only the worker waiting for it.
struct Slot {
  std::mutex mutex;
  std::condition_variable changed;
  int64_t chunk = 0;  // the chunk allowed to use the slot
  bool ready = false;
  bool stopping = false;
  RecordBuffer records;
  int64_t stoppedAt = 0;
};

// Workers take chunks in order and fill a ring of slots; the calling thread
// writes the chunks out in order and hands each slot on to the chunk that
// comes a ring later. At most a ring of chunks is held at a time, so
// memory does not grow with the grid.
class ParallelWalk {
 public:
  ParallelWalk(const NeighbourIndex& index, int64_t nodeCount, int32_t threads)
      : index_(index), nodeCount_(nodeCount), slots_(static_cast<std::size_t>(threads) * slotsPerThread) {
    for (std::size_t k = 0; k < slots_.size(); ++k) {
      slots_[k] = std::make_unique<Slot>();
      slots_[k]->chunk = static_cast<int64_t>(k);
    }
    workers_.reserve(threads);
    for (int32_t w = 0; w < threads; ++w) workers_.emplace_back([this] { work(); });
  }

  ~ParallelWalk() { stop(); }

  // Writes every chunk in order; returns the first node not written (the
  // node count when all were).
  int64_t writeAll(ResultChannels& channels) {
    const int64_t chunkCount = (nodeCount_ + nodesPerChunk - 1) / nodesPerChunk;
    for (int64_t c = 0; c < chunkCount; ++c) {
      Slot& slot = slotOf(c);
      {
        std::unique_lock lock(slot.mutex);
        slot.changed.wait(lock, [&] { return slot.ready; });
      }
      slot.records.replay(channels);
      if (slot.stoppedAt < chunkEnd(c)) return slot.stoppedAt;
      {
        std::lock_guard lock(slot.mutex);
        slot.ready = false;
        slot.chunk = c + int64_t(slots_.size());
      }
      slot.changed.notify_all();
    }
    return nodeCount_;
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
  Slot& slotOf(int64_t c) { return *slots_[static_cast<std::size_t>(c % int64_t(slots_.size()))]; }
  int64_t chunkEnd(int64_t c) const { return std::min(nodeCount_, (c + 1) * nodesPerChunk); }

  void work() {
    // Workers run with the traps masked and read the flags after each node.
    fedisableexcept(FE_ALL_EXCEPT);
    NodeEstimator estimator(index_);
    for (;;) {
      const int64_t c = nextChunk_.fetch_add(1);
      if (c * nodesPerChunk >= nodeCount_) return;
      Slot& slot = slotOf(c);
      {
        std::unique_lock lock(slot.mutex);
        slot.changed.wait(lock, [&] { return slot.stopping || (slot.chunk == c && !slot.ready); });
        if (slot.stopping) return;
      }
      slot.records.clear();
      slot.stoppedAt = estimateChunk(estimator, slot.records, c);
      {
        std::lock_guard lock(slot.mutex);
        slot.ready = true;
      }
      slot.changed.notify_all();
      if (slot.stoppedAt < chunkEnd(c)) return;
    }
  }

  int64_t estimateChunk(NodeEstimator& estimator, RecordBuffer& records, int64_t c) {
    const int64_t end = chunkEnd(c);
    for (int64_t t = c * nodesPerChunk; t < end; ++t) {
      const std::size_t mark = records.mark();
      clearFaultFlags();
      bool failed = false;
      try {
        walkNodes(index_.model(), estimator, records.channels(), {t, t + 1});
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

  const NeighbourIndex& index_;
  const int64_t nodeCount_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> workers_;
  std::atomic<int64_t> nextChunk_{0};
};

}  // namespace

void runGrid(const NeighbourIndex& index, ResultChannels& channels, const GridSettings& settings) {
  const DerivedModel& model = index.model();
  const int32_t rows = model.grid().rowCount;
  const int32_t columns = model.grid().columnCount;
  if (rows <= 0 || columns <= 0) return;
  const int64_t nodeCount = int64_t(rows) * int64_t(columns);

  NodeEstimator estimator(index);
  int64_t next = 0;
  if (settings.threads > 1 && nodeCount > nodesPerChunk) {
    ParallelWalk walk(index, nodeCount, settings.threads);
    next = walk.writeAll(channels);
  }
  // The rest, on this thread: everything when sequential, else from the
  // node a worker could not finish, so that its fault or failure happens
  // here, exactly where the sequential walk meets it.
  walkNodes(model, estimator, channels, {next, nodeCount}, settings.afterNode);
}

}  // namespace cokmap
