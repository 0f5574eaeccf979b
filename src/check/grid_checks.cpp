// The neighbourhood of the grid nodes and the systems they get.

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_set>

#include "check/check.h"
#include "check/definiteness.h"
#include "check/neighbourhood_findings.h"
#include "check/program_model.h"
#include "grid/neighbourhood.h"
#include "grid/target_walk.h"

namespace cokmap::check {

using findings::Finding;
using findings::Findings;
using findings::formatNumber;
using findings::noAdvice;
using findings::Severity;
namespace {

std::string percent(int64_t part, int64_t whole) {
  return formatNumber(whole > 0 ? 100.0 * double(part) / double(whole) : 0.0, 3) + " %";
}

// The grid nodes judged: every node, or nodeSample of them drawn at random.
std::vector<int64_t> nodesToJudge(int64_t total, const CheckSettings& settings) {
  std::vector<int64_t> nodes;
  const bool sampled = total > settings.nodeSample;
  if (sampled) {
    // Floyd's draw: exactly nodeSample distinct nodes, each set equally likely.
    std::mt19937_64 random(settings.seed);
    std::unordered_set<int64_t> chosen;
    for (int64_t j = total - settings.nodeSample; j < total; ++j) {
      const int64_t t = std::uniform_int_distribution<int64_t>(0, j)(random);
      chosen.insert(chosen.count(t) ? j : t);
    }
    nodes.assign(chosen.begin(), chosen.end());
    std::sort(nodes.begin(), nodes.end());
  } else {
    nodes.resize(total);
    for (int64_t t = 0; t < total; ++t) nodes[t] = t;
  }
  return nodes;
}

// What the judged nodes get: their eligible points, their neighbours'
// samples and their covariance blocks.
// Nodes of one kind, and the first of them (row, column).
struct NodeTally {
  int64_t nodes = 0;
  std::pair<int32_t, int32_t> first{0, 0};

  void add(int32_t row, int32_t column) {
    if (nodes++ == 0) first = {row, column};
  }
  void append(const NodeTally& later) {
    if (nodes == 0) first = later.first;
    nodes += later.nodes;
  }
};

struct NodeSurvey {
  explicit NodeSurvey(int32_t nv)
      : unsampled(static_cast<std::size_t>(nv)), unsampledPerVariable(unsampled.size()) {}
  std::vector<int32_t> counts;  // eligible points of each node
  int64_t skipped = 0, cut = 0;
  NodeTally notDefinite;
  // Per variable (entry K - 1): the nodes none of whose kept neighbours has
  // a sample of K, and of them those where none of K's samples is
  // eligible, which per-variable neighbourhoods leave without one too.
  std::vector<NodeTally> unsampled;
  std::vector<NodeTally> unsampledPerVariable;
  // The nodes whose full list is decided by a tie, and the first one's
  // distance.
  NodeTally tied;
  double tieDistance = 0;

  // The survey of later nodes after this one's.
  void append(const NodeSurvey& later) {
    counts.insert(counts.end(), later.counts.begin(), later.counts.end());
    skipped += later.skipped;
    cut += later.cut;
    notDefinite.append(later.notDefinite);
    for (std::size_t k = 0; k < unsampled.size(); ++k) {
      unsampled[k].append(later.unsampled[k]);
      unsampledPerVariable[k].append(later.unsampledPerVariable[k]);
    }
    if (tied.nodes == 0) tieDistance = later.tieDistance;
    tied.append(later.tied);
  }
  void clear() {
    counts.clear();
    skipped = cut = 0;
    notDefinite = {};
    for (NodeTally& tally : unsampled) tally = {};
    for (NodeTally& tally : unsampledPerVariable) tally = {};
    tied = {};
    tieDistance = 0;
  }
};

// One thread's means of surveying nodes.
struct SurveyWork {
  NodeWorkspace node;
  std::vector<std::pair<int32_t, int32_t>> kept;  // the block's unknowns
};

void surveyNode(const ProgramModel& model, int32_t perVariable, int64_t t, NodeSurvey& survey,
                SurveyWork& work) {
  const InputDeck& deck = model.deck();
  const GridSpec& g = deck.grid;
  const int32_t nv = deck.variableCount();
  const int32_t row = static_cast<int32_t>(t / g.columnCount) + 1;
  const int32_t column = static_cast<int32_t>(t % g.columnCount) + 1;
  const float north = model.nodeNorth(row);
  const float west = model.nodeWest(column);
  // The program's own search gives the eligible points and the neighbours.
  int32_t eligible = 0;
  float farthest = 0;
  bool tied = false;
  const std::vector<int32_t> neighbours =
      model.neighbours(north, west, eligible, farthest, tied, work.node);
  survey.counts.push_back(eligible);
  if (eligible <= 2) {
    ++survey.skipped;
    return;
  }
  if (eligible > 10) {
    ++survey.cut;
    if (tied) {
      if (survey.tied.nodes == 0) survey.tieDistance = farthest;
      survey.tied.add(row, column);
    }
  }
  // A variable missing at every neighbour leaves its condition row empty.
  std::vector<int32_t> perVariableCounts;
  for (int32_t k = 1; k <= nv; ++k) {
    bool any = false;
    for (int32_t p : neighbours) any = any || !model.missing(p, k);
    if (any) continue;
    survey.unsampled[static_cast<std::size_t>(k - 1)].add(row, column);
    if (perVariableCounts.empty())
      perVariableCounts = model.perVariableCounts(north, west, std::max(perVariable, 1));
    if (perVariableCounts[static_cast<std::size_t>(k - 1)] == 0)
      survey.unsampledPerVariable[static_cast<std::size_t>(k - 1)].add(row, column);
  }
  const std::vector<double> block =
      model.assembledCovariances(north, west, neighbours, work.kept, work.node);
  const auto m = static_cast<Eigen::Index>(work.kept.size());
  if (m == 0) return;
  const Eigen::Map<const Eigen::MatrixXd> matrix(block.data(), m, m);
  if (!(relativeSmallestEigenvalue(matrix) > 1e-7)) survey.notDefinite.add(row, column);
}

// The nodes in blocks of consecutive nodes, the blocks shared among the
// threads as they come free; the blocks' surveys joined in node order, so
// that the survey does not depend on the number of threads. Each search
// keeps the candidates of its node's row for the next nodes of the block.
NodeSurvey surveyNodes(const ProgramModel& model, const std::vector<int64_t>& nodes,
                       int32_t threads, int32_t perVariable) {
  struct SurveyJob {
    const ProgramModel& model;
    const std::vector<int64_t>& nodes;
    int32_t perVariable;
    NodeSurvey survey;

    struct Worker {
      Worker(const SurveyJob&, int32_t) {}
      SurveyWork work;
    };
    using Output = NodeSurvey;
    Output makeOutput() const { return NodeSurvey(model.variableCount()); }
    void visit(Worker& worker, int64_t t, Output& block) const {
      surveyNode(model, perVariable, nodes[static_cast<std::size_t>(t)], block, worker.work);
    }
    void deliver(Output& block) { survey.append(block); }
  };
  SurveyJob job{model, nodes, perVariable, NodeSurvey(model.variableCount())};
  job.survey.counts.reserve(nodes.size());
  TargetWalkSettings walk;
  walk.threads = threads;
  walk.chunkTargets = 64;
  walk.faultRule = false;
  walkTargets(job, static_cast<int64_t>(nodes.size()), walk);
  return std::move(job.survey);
}

// The median distance from a point to its nearest other point, over the
// first 3000 points. Each nearest point is looked for outwards from the
// point in the order of X, up to where the difference in X alone exceeds
// the nearest distance found: the distance is never below it, so the
// points left unseen could not be nearer. Points whose X is not finite
// are never nearer than any other.
double dataSpacing(const InputDeck& deck) {
  const int32_t n = deck.pointCount();
  std::vector<int32_t> byX;  // 1-based point numbers
  byX.reserve(n);
  for (int32_t q = 1; q <= n; ++q)
    if (std::isfinite(deck.point(q).x)) byX.push_back(q);
  std::sort(byX.begin(), byX.end(),
            [&](int32_t a, int32_t b) { return deck.point(a).x < deck.point(b).x; });
  std::vector<int32_t> place(std::size_t(n) + 1, -1);  // a point's index in byX
  for (std::size_t i = 0; i < byX.size(); ++i) place[byX[i]] = static_cast<int32_t>(i);

  std::vector<double> nearest;
  const int32_t limit = std::min(n, 3000);
  for (int32_t p = 1; p <= limit; ++p) {
    if (place[p] < 0) continue;  // no finite distance from it
    const DataPoint& a = deck.point(p);
    double best = std::numeric_limits<double>::infinity();
    const auto consider = [&](int32_t q) {
      const double dx = double(a.x) - deck.point(q).x;
      if (std::fabs(dx) > best * (1 + 1e-12)) return false;  // and every point beyond
      const double d = std::hypot(dx, double(a.y) - deck.point(q).y);
      if (d > 0) best = std::min(best, d);
      return true;
    };
    const auto at = static_cast<std::size_t>(place[p]);
    for (std::size_t i = at + 1; i < byX.size(); ++i)
      if (!consider(byX[i])) break;
    for (std::size_t i = at; i > 0; --i)
      if (!consider(byX[i - 1])) break;
    if (std::isfinite(best)) nearest.push_back(best);
  }
  double spacing = 0;
  if (!nearest.empty()) {
    std::nth_element(nearest.begin(), nearest.begin() + nearest.size() / 2, nearest.end());
    spacing = nearest[nearest.size() / 2];
  }
  return spacing;
}

// The influence against the spacing of the data and against the range.
void checkInfluences(const InputDeck& deck, Findings& findings) {
  const int32_t nv = deck.variableCount();
  const double spacing = dataSpacing(deck);
  for (int32_t k = 1; k <= nv; ++k) {
    const VariogramParams& v = deck.variogram(k);
    if (!(v.influence > 0)) continue;
    if (spacing > 0 && v.influence < 1.5 * spacing) {
      Finding& f = findings.add(
          "influence-small",
          "variable " + std::to_string(k) + ": INFLUENCE " + formatNumber(v.influence) +
              " is hardly more than the median distance between neighbouring data points (" +
              formatNumber(spacing) + "): few nodes find 3 points");
      f.variable = k;
    } else if (modelOf(v.model) != VariogramModel::Linear && v.range > 0 &&
               v.influence < 0.25 * v.range) {
      Finding& f = findings.add("influence-below-range",
                                "variable " + std::to_string(k) + ": INFLUENCE " +
                                    formatNumber(v.influence) + " is much smaller than the RANGE " +
                                    formatNumber(v.range) +
                                    ": the systems leave out points that are still correlated",
                                noAdvice);
      f.variable = k;
    }
  }
}

}  // namespace

bool hasLinearEntry(const InputDeck& deck) {
  bool linear = false;
  for (int32_t k = 1; k <= deck.variableCount(); ++k)
    linear = linear || modelOf(deck.variogram(k).model) == VariogramModel::Linear;
  for (int32_t s = 1; s <= deck.pairCount; ++s)
    linear = linear || modelOf(deck.crossVariogram(s).model) == VariogramModel::Linear;
  return linear;
}

void checkNeighbourhood(const ProgramModel& model, const CheckSettings& settings,
                        Findings& findings) {
  const InputDeck& deck = model.deck();
  const GridSpec& g = deck.grid;
  if (g.rowCount <= 0 || g.columnCount <= 0 || deck.pointCount() == 0) return;

  const int64_t total = int64_t(g.rowCount) * g.columnCount;
  const bool sampled = total > settings.nodeSample;
  const bool linear = hasLinearEntry(deck);
  const NodeSurvey survey =
      surveyNodes(model, nodesToJudge(total, settings), settings.threads, settings.perVariable);
  const auto visited = static_cast<int64_t>(survey.counts.size());
  std::vector<int32_t> sorted = survey.counts;
  std::sort(sorted.begin(), sorted.end());
  const int32_t median = sorted[sorted.size() / 2];
  const int32_t largest = sorted.back();
  const std::string among =
      sampled ? " of " + std::to_string(visited) + " grid nodes drawn at random (seed " +
                    std::to_string(settings.seed) + ") from " + std::to_string(total)
              : " of the " + std::to_string(total) + " grid nodes";

  Finding& summary = findings.add(
      survey.skipped == visited      ? Severity::Error
      : survey.skipped * 2 > visited ? Severity::Warning
                                     : Severity::Note,
      "neighbourhood",
      std::to_string(survey.skipped) + among + " (" + percent(survey.skipped, visited) +
          ") have fewer than 3 eligible points and will be skipped; " + std::to_string(survey.cut) +
          " have more than 10 and keep the nearest 10; eligible points per node: median " +
          std::to_string(median) + ", largest " + std::to_string(largest),
      survey.skipped * 2 > visited
          ? "widen the INFLUENCE of the variables, or move the grid over the data"
          : noAdvice);
  const NodeTally& bad = survey.notDefinite;
  summary.values = {{"nodes", double(visited)},   {"skipped", double(survey.skipped)},
                    {"cut", double(survey.cut)},  {"median", double(median)},
                    {"largest", double(largest)}, {"notDefinite", double(bad.nodes)}};
  if (bad.nodes > 0) {
    Finding& f = findings.add(
        linear ? Severity::Warning : Severity::Error, "node-systems",
        std::to_string(bad.nodes) + among +
            " get a covariance block that is not positive "
            "definite (first: row " +
            std::to_string(bad.first.first) + ", column " + std::to_string(bad.first.second) + ")" +
            (linear ? "; with a Linear model only the constrained system needs to be" : ""),
        "mend the model of coregionalization and merge points at one location");
    f.values = {{"nodes", double(bad.nodes)}};
  }
  for (int32_t k = 1; k <= deck.variableCount(); ++k) {
    const NodeTally& u = survey.unsampled[static_cast<std::size_t>(k - 1)];
    const NodeTally& left = survey.unsampledPerVariable[static_cast<std::size_t>(k - 1)];
    if (settings.perVariable > 0) {
      // The survey of per-variable neighbourhoods: only the nodes without
      // an eligible sample of K stay without an estimate of K.
      if (left.nodes == 0) continue;
      Finding& f =
          findings.add("node-variable-unsampled",
                       perVariableUnsampledMessage(left.nodes, among, k, left.first.first,
                                                   left.first.second, settings.perVariable),
                       perVariableUnsampledAdvice(k));
      f.variable = k;
      f.values = {{"nodes", double(left.nodes)}, {"perVariable", double(settings.perVariable)}};
      continue;
    }
    if (u.nodes == 0) continue;
    Finding& f =
        findings.add("node-variable-unsampled",
                     unsampledNodesMessage(u.nodes, among, k, u.first.first, u.first.second),
                     unsampledNodesAdvice(k, maxNeighbours, left.nodes));
    f.variable = k;
    f.values = {{"nodes", double(u.nodes)}, {"leftPerVariable", double(left.nodes)}};
  }
  if (survey.tied.nodes > 0) {
    Finding& f = findings.add("neighbourhood-tie",
                              tiedNodesMessage(survey.tied.nodes, among, survey.tied.first.first,
                                               survey.tied.first.second, survey.tieDistance),
                              tiedNodesAdvice());
    f.values = {{"nodes", double(survey.tied.nodes)}};
  }

  checkInfluences(deck, findings);
}

}  // namespace cokmap::check
