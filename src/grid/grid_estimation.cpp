#include "grid/grid_estimation.h"

#include <algorithm>
#include <array>

#include "core/fault_trap.h"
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
  computeResult(row, column, north, west);
  return true;
}

void NodeEstimator::computeResult(int32_t row, int32_t column, float north, float west) {
  result_.row = row;
  result_.column = column;
  result_.north = north;
  result_.west = west;
  computeNodeResults(model_.input(), systems_.system(), systems_.weights(), neighbours_, result_);
}

// The nodes estimated ahead of the walk, and the list searched for the
// first node after them.
struct NodeEstimator::Ahead {
  // At most 7 (NV 1 and 2): the lanes' chains then already overlap, and
  // each node waiting keeps a system of its own (about 42 kB).
  static constexpr int32_t most = std::min(substitutionLanes - 1, 7);
  // Made at their first use: as many as NV lets share the lanes.
  std::array<std::unique_ptr<CokrigingSystem>, most> systems;
  std::array<std::unique_ptr<WeightMatrix>, most> weights;
  std::array<NodeResult, most> results;
  std::array<NeighbourList, most> lists;
  int32_t row = 0;
  int32_t firstColumn = 0;
  int32_t count = 0;  // waiting from results[taken] on
  int32_t taken = 0;
  NeighbourList pending;
  int32_t pendingRow = 0;  // 0: none
  int32_t pendingColumn = 0;
};

NodeEstimator::~NodeEstimator() = default;

bool NodeEstimator::estimateGridNode(int32_t row, int32_t column, int32_t ahead) {
  const GridGeometry& grid = model_.grid();
  const float north = nodeNorth(grid, row);
  const float west = nodeWest(grid, column);
  if (ahead_ != nullptr && ahead_->pendingRow == row && ahead_->pendingColumn == column) {
    neighbours_ = ahead_->pending;
  } else {
    selectNeighbours(index_, north, west, neighbours_, scratch_);
  }
  if (ahead_ != nullptr) {
    ahead_->pendingRow = 0;
    ahead_->count = 0;
  }
  if (neighbours_.count < leastNeighbours) return false;
  const InputDeck& deck = model_.input();
  const SystemFactors* const factors =
      systems_.prepare(north, west, neighbours_, deck.options.solve());
  if (factors != nullptr) {
    if (ahead <= 0 || estimateFollowers(row, column, north, ahead, *factors) == 0)
      substituteSystem(*factors, systems_.system(), systems_.weights());
  }
  computeResult(row, column, north, west);
  return true;
}

int32_t NodeEstimator::estimateFollowers(int32_t row, int32_t column, float north, int32_t ahead,
                                         const SystemFactors& factors) {
  const int32_t nv = model_.variableCount();
  const int32_t most = std::min({ahead, substitutionLanes / nv - 1, Ahead::most});
  if (most <= 0) return 0;
  if (ahead_ == nullptr) ahead_ = std::make_unique<Ahead>();
  Ahead& waiting = *ahead_;
  const GridGeometry& grid = model_.grid();
  const InputDeck& deck = model_.input();
  const std::span<const int32_t> points(neighbours_.pointIndex.data(), neighbours_.count);
  int32_t count = 0;
  bool raised = false;
  {
    const AheadArithmetic unchecked;
    for (int32_t j = column + 1; j <= column + most; ++j) {
      const float west = nodeWest(grid, j);
      NeighbourList& list = waiting.lists[count];
      selectNeighbours(index_, north, west, list, scratch_);
      if (list.count != neighbours_.count ||
          !std::equal(points.begin(), points.end(), list.pointIndex.begin())) {
        waiting.pending = list;
        waiting.pendingRow = row;
        waiting.pendingColumn = j;
        break;
      }
      if (waiting.systems[count] == nullptr) {
        waiting.systems[count] = std::make_unique<CokrigingSystem>();
        waiting.weights[count] = std::make_unique<WeightMatrix>();
      }
      CokrigingSystem& system = *waiting.systems[count];
      setSystemSizes(system, list.count, nv);
      assembleRightHandSides(system, model_, north, west, points);
      ++count;
    }
    if (count > 0) {
      std::array<const CokrigingSystem*, substitutionLanes> systems{&systems_.system()};
      std::array<WeightMatrix*, substitutionLanes> weights{&systems_.weights()};
      for (int32_t i = 0; i < count; ++i) {
        systems[i + 1] = waiting.systems[i].get();
        weights[i + 1] = waiting.weights[i].get();
      }
      substituteSystems(factors, std::span(systems.data(), count + 1),
                        std::span(weights.data(), count + 1));
      for (int32_t i = 0; i < count; ++i) {
        NodeResult& result = waiting.results[i];
        result.row = row;
        result.column = column + 1 + i;
        result.north = north;
        result.west = nodeWest(grid, column + 1 + i);
        computeNodeResults(deck, *waiting.systems[i], *waiting.weights[i], waiting.lists[i],
                           result);
      }
    }
    raised = unchecked.raised();
  }
  if (raised) {
    waiting.pendingRow = 0;
    return 0;
  }
  waiting.row = row;
  waiting.firstColumn = column + 1;
  waiting.count = count;
  waiting.taken = 0;
  return count;
}

bool NodeEstimator::takeAhead(int32_t row, int32_t column) {
  if (ahead_ == nullptr || ahead_->count == 0) return false;
  Ahead& waiting = *ahead_;
  if (row != waiting.row || column != waiting.firstColumn + waiting.taken) {
    waiting.count = 0;
    waiting.pendingRow = 0;
    return false;
  }
  result_ = waiting.results[waiting.taken];
  neighbours_ = waiting.lists[waiting.taken];
  if (++waiting.taken == waiting.count) waiting.count = 0;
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
    NodeEstimator& estimator = worker.estimator;
    // The rest of the row may be estimated with this node.
    if (estimator.takeAhead(i, j) || estimator.estimateGridNode(i, j, grid.columnCount - j))
      writeNodeResults(model.input(), estimator.result(), output.records);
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
