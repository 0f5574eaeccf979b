// The neighbourhood of the grid nodes and the systems they get.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <unordered_set>

#include "check/check.h"
#include "check/program_model.h"

namespace cokmap::check {
namespace {

std::string num(double v) { return formatNumber(v, 6); }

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

bool hasLinearEntry(const InputDeck& deck) {
  bool linear = false;
  for (int32_t k = 1; k <= deck.variableCount(); ++k)
    linear = linear || modelOf(deck.variogram(k).model) == VariogramModel::Linear;
  for (int32_t s = 1; s <= deck.pairCount; ++s)
    linear = linear || modelOf(deck.crossVariogram(s).model) == VariogramModel::Linear;
  return linear;
}

// What the judged nodes get: their eligible points, their neighbours'
// samples and their covariance blocks.
struct NodeSurvey {
  std::vector<int32_t> counts;  // eligible points of each node
  int64_t skipped = 0, cut = 0, notDefinite = 0, unsampled = 0;
  std::pair<int32_t, int32_t> firstBad{0, 0}, firstUnsampled{0, 0};  // row, column
  std::vector<std::pair<int32_t, int32_t>> kept;                     // the block's unknowns
};

void surveyNode(const ProgramModel& model, int64_t t, NodeSurvey& survey) {
  const InputDeck& deck = model.deck();
  const GridSpec& g = deck.grid;
  const int32_t nv = deck.variableCount();
  const int32_t n = deck.pointCount();
  const int32_t row = static_cast<int32_t>(t / g.columnCount) + 1;
  const int32_t column = static_cast<int32_t>(t % g.columnCount) + 1;
  const float north = model.nodeNorth(row);
  const float west = model.nodeWest(column);
  int32_t eligible = 0;
  for (int32_t p = 1; p <= n; ++p) {
    const DataPoint& d = deck.point(p);
    const float dx = static_cast<float>(double(west) - double(d.x));
    const float dy = static_cast<float>(double(north) - double(d.y));
    bool ok = true;
    for (int32_t k = 1; k <= nv && ok; ++k)
      ok = model.selectionDistance(dx, dy, k) <= model.influence(k);
    eligible += ok;
  }
  survey.counts.push_back(eligible);
  if (eligible <= 2) {
    ++survey.skipped;
    return;
  }
  if (eligible > 10) ++survey.cut;
  const std::vector<int32_t> neighbours = model.neighbours(north, west);
  // A variable missing at every neighbour leaves its condition row empty.
  for (int32_t k = 1; k <= nv; ++k) {
    bool any = false;
    for (int32_t p : neighbours) any = any || !model.missing(p, k);
    if (!any) {
      if (survey.unsampled++ == 0) survey.firstUnsampled = {row, column};
      break;
    }
  }
  const std::vector<double> block =
      model.assembledCovariances(north, west, neighbours, survey.kept);
  const auto m = static_cast<Eigen::Index>(survey.kept.size());
  if (m == 0) return;
  const Eigen::Map<const Eigen::MatrixXd> matrix(block.data(), m, m);
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(matrix, Eigen::EigenvaluesOnly);
  const double smallest = solver.eigenvalues()(0);
  const double largest = solver.eigenvalues()(m - 1);
  if (!(smallest > 1e-7 * std::fabs(largest))) {
    if (survey.notDefinite++ == 0) survey.firstBad = {row, column};
  }
}

// The median distance from a point to its nearest other point, over the
// first 3000 points.
double dataSpacing(const InputDeck& deck) {
  const int32_t n = deck.pointCount();
  std::vector<double> nearest;
  const int32_t limit = std::min(n, 3000);
  for (int32_t p = 1; p <= limit; ++p) {
    double best = std::numeric_limits<double>::infinity();
    for (int32_t q = 1; q <= n; ++q) {
      if (q == p) continue;
      const double d = std::hypot(double(deck.point(p).x) - deck.point(q).x,
                                  double(deck.point(p).y) - deck.point(q).y);
      if (d > 0) best = std::min(best, d);
    }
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
          "variable " + std::to_string(k) + ": INFLUENCE " + num(v.influence) +
              " is hardly more than the median distance between neighbouring data points (" +
              num(spacing) + "): few nodes find 3 points",
          "an INFLUENCE of several data spacings, about the range, is usual");
      f.variable = k;
    } else if (modelOf(v.model) != VariogramModel::Linear && v.range > 0 &&
               v.influence < 0.25 * v.range) {
      Finding& f =
          findings.add("influence-below-range",
                       "variable " + std::to_string(k) + ": INFLUENCE " + num(v.influence) +
                           " is much smaller than the RANGE " + num(v.range) +
                           ": the systems leave out points that are still correlated",
                       "");
      f.variable = k;
    }
  }
}

}  // namespace

void checkNeighbourhood(const ProgramModel& model, const CheckSettings& settings,
                        Findings& findings) {
  const InputDeck& deck = model.deck();
  const GridSpec& g = deck.grid;
  if (g.rowCount <= 0 || g.columnCount <= 0 || deck.pointCount() == 0) return;

  const int64_t total = int64_t(g.rowCount) * g.columnCount;
  const bool sampled = total > settings.nodeSample;
  const bool linear = hasLinearEntry(deck);
  NodeSurvey survey;
  const std::vector<int64_t> nodes = nodesToJudge(total, settings);
  survey.counts.reserve(nodes.size());
  for (const int64_t t : nodes) surveyNode(model, t, survey);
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
          : "");
  summary.values = {{"nodes", double(visited)},   {"skipped", double(survey.skipped)},
                    {"cut", double(survey.cut)},  {"median", double(median)},
                    {"largest", double(largest)}, {"notDefinite", double(survey.notDefinite)}};
  if (survey.notDefinite > 0) {
    Finding& f = findings.add(
        linear ? Severity::Warning : Severity::Error, "node-systems",
        std::to_string(survey.notDefinite) + among +
            " get a covariance block that is not positive "
            "definite (first: row " +
            std::to_string(survey.firstBad.first) + ", column " +
            std::to_string(survey.firstBad.second) + ")" +
            (linear ? "; with a Linear model only the constrained system needs to be" : ""),
        "mend the model of coregionalization and merge points at one location");
    f.values = {{"nodes", double(survey.notDefinite)}};
  }
  if (survey.unsampled > 0) {
    Finding& f =
        findings.add("node-variable-unsampled",
                     std::to_string(survey.unsampled) + among +
                         " have a variable missing at every neighbour: its "
                         "unbiasedness row is all zero and the system is singular (first: row " +
                         std::to_string(survey.firstUnsampled.first) + ", column " +
                         std::to_string(survey.firstUnsampled.second) + ")",
                     "widen the INFLUENCE, or leave out a variable sampled too sparsely");
    f.values = {{"nodes", double(survey.unsampled)}};
  }

  checkInfluences(deck, findings);
}

}  // namespace cokmap::check
