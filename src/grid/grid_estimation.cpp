#include "grid/grid_estimation.h"

#include <algorithm>

#include "grid/record_buffer.h"
#include "grid/target_walk.h"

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

// The stop before node t of a walk that began at node `start` (nodes are
// numbered 0.. in visiting order, node t in row t / columns): it names the
// node visited just before, none when t is the first.
RunInterrupted stopBefore(int signal, int64_t t, int64_t start, int32_t columns) {
  if (t <= start) return RunInterrupted(signal);
  return RunInterrupted(signal, static_cast<int32_t>((t - 1) / columns) + 1,
                        static_cast<int32_t>((t - 1) % columns) + 1);
}

// A large grid is walked in chunks of up to this many times nodesPerChunk,
// as long as every worker still gets many of them: the files then take
// writes of tens of kilobytes, where the disk's cost per byte is least.
// The ring then holds half as many chunks.
constexpr int64_t largestChunkFactor = 4;
constexpr int64_t leastChunksPerThread = 16;
constexpr int32_t slotsPerThread = 4;

int64_t chunkFactor(int64_t nodes, int32_t threads) {
  const int64_t factor = nodes / (nodesPerChunk * threads * leastChunksPerThread);
  return std::clamp<int64_t>(factor, 1, largestChunkFactor);
}

// The nodes of the walk, from node `start` on, each written as its records
// in visiting order.
struct GridJob {
  const DerivedModel& model;
  const NeighbourIndex& index;
  OutputChannels& channels;
  const GridSettings& settings;
  int64_t start;

  struct Worker {
    Worker(const GridJob& job, int32_t threads) : estimator(job.index, threads) {}
    NodeEstimator estimator;
  };
  struct Output {
    RecordBuffer records;
    void clear() { records.clear(); }
  };

  void visit(Worker& worker, int64_t target, Output& output) const {
    const GridGeometry& grid = model.grid();
    const int64_t t = start + target;
    const int32_t i = static_cast<int32_t>(t / grid.columnCount) + 1;
    const int32_t j = static_cast<int32_t>(t % grid.columnCount) + 1;
    if (worker.estimator.estimate(i, j, nodeNorth(grid, i), nodeWest(grid, j)))
      writeNodeResults(model.input(), worker.estimator.result(), output.records.channels());
  }
  void deliver(Output& output) const { output.records.writeTo(channels); }
  [[noreturn]] void stopped(int signal, int64_t target) const {
    throw stopBefore(signal, start + target, start, model.grid().columnCount);
  }
  void afterTarget(int64_t) const {
    if (settings.afterNode != nullptr) settings.afterNode();
  }
};

}  // namespace

void runGrid(const NeighbourIndex& index, OutputChannels& channels, const GridSettings& settings) {
  const DerivedModel& model = index.model();
  const int32_t rows = model.grid().rowCount;
  const int32_t columns = model.grid().columnCount;
  if (rows <= 0 || columns <= 0) return;
  const int32_t firstRow = settings.rows.everyRow() ? 1 : std::max(settings.rows.first, 1);
  const int32_t lastRow = settings.rows.everyRow() ? rows : std::min(settings.rows.last, rows);
  if (firstRow > lastRow) return;
  const int64_t first = int64_t(firstRow - 1) * columns;
  const int64_t count = int64_t(lastRow) * columns - first;

  GridJob job{model, index, channels, settings, first};
  TargetWalkSettings walk;
  walk.stopRequest = settings.stopRequest;
  if (settings.threads > 1 && count > nodesPerChunk) {
    const int64_t factor = chunkFactor(count, settings.threads);
    walk.threads = settings.threads;
    walk.chunkTargets = nodesPerChunk * factor;
    walk.slotsPerThread = factor > 1 ? slotsPerThread / 2 : slotsPerThread;
  } else {
    // One buffer only: the largest chunks, for the largest writes.
    walk.chunkTargets = nodesPerChunk * largestChunkFactor;
  }
  walkTargets(job, count, walk);
}

}  // namespace cokmap
