#include "grid/grid_estimation.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/fault_trap.h"
#include "grid/record_buffer.h"

namespace cokmap {

NodeEstimator::NodeEstimator(const NeighbourIndex& index, int32_t estimators)
    : index_(index), model_(index.model()), systems_(index.model(), estimators) {}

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

// The stop before node t of a walk that began at node `start`: it names
// the node visited just before, none when t is the first.
RunInterrupted stopBefore(int signal, int64_t t, int64_t start, int32_t columns) {
  if (t <= start) return RunInterrupted(signal);
  return RunInterrupted(signal, static_cast<int32_t>((t - 1) / columns) + 1,
                        static_cast<int32_t>((t - 1) % columns) + 1);
}

// Estimates nodes [first, end) and writes each one's records to `channels`
// as soon as it is finished. A pending stop request is met before a node,
// so the nodes before it are all written whole; `start` is the walk's
// first node, for naming the last one visited.
void walkNodes(const DerivedModel& model, NodeEstimator& estimator, ResultChannels& channels,
               NodeRange nodes, void (*afterNode)() = nullptr,
               const StopRequest* stopRequest = nullptr, int64_t start = 0) {
  const GridGeometry& grid = model.grid();
  const int32_t columns = grid.columnCount;
  for (int64_t t = nodes.first; t < nodes.end; ++t) {
    if (const int signal = stopRequested(stopRequest)) throw stopBefore(signal, t, start, columns);
    const int32_t i = static_cast<int32_t>(t / columns) + 1;
    const int32_t j = static_cast<int32_t>(t % columns) + 1;
    if (estimator.estimate(i, j, nodeNorth(grid, i), nodeWest(grid, j)))
      writeNodeResults(model.input(), estimator.result(), channels);
    throwIfFaulted();  // also for a skipped node, which writes nothing
    if (afterNode != nullptr) afterNode();
  }
}

// Slots in the ring per worker: a worker that finishes a chunk finds a free
// slot for the next while the writer still writes the earlier ones.
constexpr std::size_t slotsPerThread = 4;

// A large grid is walked in chunks of up to this many times nodesPerChunk,
// as long as every worker still gets many of them: the files then take
// writes of tens of kilobytes, where the disk's cost per byte is least.
// The ring then holds half as many chunks.
constexpr int64_t largestChunkFactor = 4;
constexpr int64_t leastChunksPerThread = 16;

int64_t chunkFactor(NodeRange nodes, int32_t threads) {
  const int64_t factor =
      (nodes.end - nodes.first) / (nodesPerChunk * threads * leastChunksPerThread);
  return std::clamp<int64_t>(factor, 1, largestChunkFactor);
}

// One slot of the ring: it holds chunk `chunk`, estimated by a worker.
// `stoppedAt` is the first node the worker did not finish (a floating-point
// fault or another failure there, or a stop request met before it); the
// records are those of the nodes before it. Each slot has its own lock, so
// a finished chunk wakes only the writer and a freed slot only the worker
// waiting for it.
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
  ParallelWalk(const NeighbourIndex& index, NodeRange nodes, int32_t threads,
               const StopRequest* stopRequest)
      : index_(index),
        nodes_(nodes),
        threads_(threads),
        stopRequest_(stopRequest),
        chunkNodes_(nodesPerChunk * chunkFactor(nodes, threads)),
        slots_(static_cast<std::size_t>(threads) *
               (chunkNodes_ > nodesPerChunk ? slotsPerThread / 2 : slotsPerThread)) {
    for (std::size_t k = 0; k < slots_.size(); ++k) {
      slots_[k] = std::make_unique<Slot>();
      slots_[k]->chunk = static_cast<int64_t>(k);
    }
    workers_.reserve(threads);
    for (int32_t w = 0; w < threads; ++w) workers_.emplace_back([this] { work(); });
  }

  ~ParallelWalk() { stop(); }

  // Writes every chunk in order; returns the first node not written (the
  // range's end when all were).
  int64_t writeAll(OutputChannels& channels) {
    const int64_t chunkCount = (nodes_.end - nodes_.first + chunkNodes_ - 1) / chunkNodes_;
    for (int64_t c = 0; c < chunkCount; ++c) {
      Slot& slot = slotOf(c);
      {
        std::unique_lock lock(slot.mutex);
        slot.changed.wait(lock, [&] { return slot.ready; });
      }
      slot.records.writeTo(channels);
      if (slot.stoppedAt < chunkEnd(c)) return slot.stoppedAt;
      {
        std::lock_guard lock(slot.mutex);
        slot.ready = false;
        slot.chunk = c + int64_t(slots_.size());
      }
      slot.changed.notify_all();
    }
    return nodes_.end;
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
  int64_t chunkFirst(int64_t c) const { return nodes_.first + c * chunkNodes_; }
  int64_t chunkEnd(int64_t c) const { return std::min(nodes_.end, chunkFirst(c + 1)); }

  void work() {
    // Workers run with the traps masked and read the flags after each
    // chunk. They are cleared once here: a chunk that raises one is the
    // worker's last, so every chunk begins with them clear.
    fedisableexcept(FE_ALL_EXCEPT);
    clearFaultFlags();
    NodeEstimator estimator(index_, threads_);
    for (;;) {
      const int64_t c = nextChunk_.fetch_add(1);
      if (chunkFirst(c) >= nodes_.end) return;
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

  // The first node of chunk c not to write (its end when every node is
  // written). The flags are read once the chunk's nodes are done, not after
  // each: reading and clearing them costs more than a node's share of the
  // work. A chunk that raised one is given back whole, and the calling
  // thread walks it again from its first node, meeting the fault exactly
  // where the sequential walk does; the values are the same either way.
  int64_t estimateChunk(NodeEstimator& estimator, RecordBuffer& records, int64_t c) {
    const int64_t first = chunkFirst(c);
    const int64_t end = chunkEnd(c);
    int64_t t = first;
    for (; t < end; ++t) {
      // The calling thread meets the request again at this node and stops
      // there, after writing every chunk before this one.
      if (stopRequested(stopRequest_)) break;
      const RecordBuffer::Mark mark = records.mark();
      bool failed = false;
      try {
        walkNodes(index_.model(), estimator, records.channels(), {t, t + 1});
      } catch (...) {
        failed = true;  // redone by the calling thread, which reports it
      }
      if (failed) {
        records.truncate(mark);
        break;
      }
    }
    if (faultFlagsRaised()) {
      records.clear();
      return first;
    }
    return t;
  }

  const NeighbourIndex& index_;
  const NodeRange nodes_;
  const int32_t threads_;
  const StopRequest* const stopRequest_;
  const int64_t chunkNodes_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::thread> workers_;
  std::atomic<int64_t> nextChunk_{0};
};

// The sequential walk over nodes [first, end), a chunk at a time: each
// chunk's records are gathered, then written in large writes. Whatever
// leaves a chunk early (a fault, a failure, a stop, the hook) first lets
// the records made before it out, as the walk writing each node at once
// would have left them.
void walkInChunks(const DerivedModel& model, NodeEstimator& estimator, OutputChannels& channels,
                  NodeRange nodes, const GridSettings& settings, int64_t start) {
  // One buffer only: the largest chunks, for the largest writes.
  constexpr int64_t chunkNodes = nodesPerChunk * largestChunkFactor;
  RecordBuffer records;
  for (int64_t first = nodes.first; first < nodes.end; first += chunkNodes) {
    records.clear();
    try {
      walkNodes(model, estimator, records.channels(),
                {first, std::min(nodes.end, first + chunkNodes)}, settings.afterNode,
                settings.stopRequest, start);
    } catch (...) {
      records.writeTo(channels);
      throw;
    }
    records.writeTo(channels);
  }
}

}  // namespace

void runGrid(const NeighbourIndex& index, OutputChannels& channels, const GridSettings& settings) {
  const DerivedModel& model = index.model();
  const int32_t rows = model.grid().rowCount;
  const int32_t columns = model.grid().columnCount;
  if (rows <= 0 || columns <= 0) return;
  const int32_t firstRow = settings.rows.everyRow() ? 1 : std::max(settings.rows.first, 1);
  const int32_t lastRow = settings.rows.everyRow() ? rows : std::min(settings.rows.last, rows);
  if (firstRow > lastRow) return;
  const NodeRange nodes{int64_t(firstRow - 1) * columns, int64_t(lastRow) * columns};

  int64_t next = nodes.first;
  if (settings.threads > 1 && nodes.end - nodes.first > nodesPerChunk) {
    ParallelWalk walk(index, nodes, settings.threads, settings.stopRequest);
    next = walk.writeAll(channels);
  }
  // The rest, on this thread: everything when sequential, else from the
  // node a worker could not finish, so that its fault, failure or stop
  // happens here, exactly where the sequential walk meets it. Its
  // estimator is made once the workers' are gone.
  NodeEstimator estimator(index);
  walkInChunks(model, estimator, channels, {next, nodes.end}, settings, nodes.first);
}

}  // namespace cokmap
