// Whole runs at 1, 2 and 8 threads write the same bytes: console, error
// report, exit status and every file, on grids of many chunks of nodes,
// with skipped nodes, missing values, equal distances, the neighbour index
// and a fault late in the grid.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "grid/grid_estimation.h"
#include "support/process.h"

using namespace cokmap::testing;

namespace {

struct Variable {
  int model;
  double nugget, sill, range, angle, ratio, influence;
};

struct DeckShape {
  int undersampled = 0;
  int rows = 40, columns = 40;
  double side = 400;  // the grid covers 0..side on both axes
  std::vector<Variable> variables;
  Variable pairs{1, 0.2, 2.6, 80, 0, 1, 60};  // every pair's variogram of the sum
};

std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

std::string line(const Variable& v) {
  return std::to_string(v.model) + " " + number(v.nugget) + " " + number(v.sill) + " " +
         number(v.range) + " " + number(v.angle) + " " + number(v.ratio) + " " +
         number(v.influence);
}

struct Point {
  double x, y;
  std::vector<double> values;
};

std::string deckText(const DeckShape& shape, const std::vector<Point>& points) {
  const int nv = static_cast<int>(shape.variables.size());
  std::string text = std::to_string(shape.undersampled) + " " + std::to_string(nv) + " 1 1\n";
  text += std::to_string(shape.rows) + " " + std::to_string(shape.columns) + " " +
          number(shape.side) + " " + number(shape.side) + " " + number(shape.side / shape.columns) +
          " " + number(shape.side / shape.rows) + "\n";
  for (int k = 1; k <= nv; ++k)
    text += std::to_string(k) + " " + line(shape.variables[k - 1]) + "\n";
  for (int i = 1; i <= nv; ++i)
    for (int j = i + 1; j <= nv; ++j)
      text += std::to_string(i) + " " + std::to_string(j) + " " + line(shape.pairs) + "\n";
  for (const Point& p : points) {
    for (double v : p.values) text += number(v) + " ";
    text += number(p.y) + " " + number(p.x) + "\n";
  }
  for (int k = 0; k < nv + 2; ++k) text += "0 ";
  return text + "\n";
}

// `count` points uniform over [0, xSpan] x [0, ySpan] (on a lattice of
// `step` when step > 0), values around 5, a share of them 0.0.
std::vector<Point> scatter(int count, int nv, double xSpan, double ySpan, double step,
                           double missingShare, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Point> points;
  for (int p = 0; p < count; ++p) {
    Point point;
    point.x = 0.5 + unit(random) * xSpan;
    point.y = 0.5 + unit(random) * ySpan;
    if (step > 0) {
      point.x = step * (1 + static_cast<int>(point.x / step));
      point.y = step * (1 + static_cast<int>(point.y / step));
    }
    for (int k = 0; k < nv; ++k)
      point.values.push_back(unit(random) < missingShare ? 0.0 : 4 + 2 * unit(random) + k);
    points.push_back(point);
  }
  return points;
}

const Variable spherical{1, 0.1, 1.0, 80, 0, 1, 60};

struct IdentityCase {
  std::string name;
  std::string deck;
  bool faults;
};

void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

std::vector<IdentityCase> identityCases() {
  std::vector<IdentityCase> cases;
  {
    DeckShape shape;
    shape.variables = {spherical, {1, 0.2, 1.5, 90, 30, 2, 70}, {2, 0.1, 1.2, 70, 0, 1, 60}};
    cases.push_back(
        {"three_variables", deckText(shape, scatter(150, 3, 400, 400, 0, 0, 1)), false});
  }
  {
    DeckShape shape;
    shape.undersampled = 1;
    shape.variables = {spherical, spherical};
    cases.push_back({"undersampled", deckText(shape, scatter(160, 2, 400, 400, 0, 0.3, 2)), false});
  }
  {
    // Points in the west third only: most nodes of each row are skipped.
    DeckShape shape;
    shape.rows = 30;
    shape.columns = 60;
    shape.variables = {spherical};
    cases.push_back({"skipped_nodes", deckText(shape, scatter(80, 1, 130, 400, 0, 0, 3)), false});
  }
  {
    // Points and nodes on one lattice: many neighbours at equal distances.
    DeckShape shape;
    shape.variables = {{1, 0.1, 1.0, 60, 0, 1, 30}, {1, 0.1, 1.0, 60, 0, 1, 30}};
    shape.pairs.influence = 30;
    cases.push_back({"lattice_ties", deckText(shape, scatter(300, 2, 400, 400, 10, 0, 4)), false});
  }
  {
    // Enough points for the bucket index to take over the search.
    DeckShape shape;
    shape.variables = {{1, 0.1, 1.0, 30, 0, 1, 20}, {1, 0.1, 1.0, 30, 45, 1.5, 25}};
    cases.push_back(
        {"indexed_points", deckText(shape, scatter(3000, 2, 400, 400, 0, 0, 5)), false});
  }
  {
    // Gaussian, no nugget: three points of huge alternating values in row
    // 36 get weights that overflow an estimate in the south of the grid,
    // after some 1300 ordinary nodes.
    DeckShape shape;
    shape.variables = {{2, 0, 1, 40, 0, 1, 35}};
    std::vector<Point> points = scatter(140, 1, 400, 300, 0, 0, 6);
    for (auto [x, v] : {std::pair{255.0, 2e38}, {265.0, -1e38}, {275.0, 1e38}})
      points.push_back({x, 45, {v}});
    for (auto [x, y] : {std::pair{235.0, 35.0}, {255.0, 65.0}, {225.0, 55.0}, {250.0, 135.0}})
      points.push_back({x, y, {3.5}});
    cases.push_back({"late_fault", deckText(shape, points), true});
    // The same on a grid four times finer: most nodes share their
    // predecessor's list and reuse its factors until the fault.
    shape.rows = shape.columns = 80;
    cases.push_back({"late_fault_fine_grid", deckText(shape, points), true});
  }
  return cases;
}

class ParallelIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

struct RunOutcome {
  ProcessResult process;
  std::map<std::string, std::string> files;
};

RunOutcome runWithThreads(const IdentityCase& c, int threads) {
  ScratchDirectory directory;
  writeFile(directory.path() / "deck.dat", c.deck);
  ProcessOptions options;
  options.arguments = {"deck.dat"};
  options.environment = {{"COKMAP_THREADS", std::to_string(threads)}};
  RunOutcome run{runProcess(COKMAP_BINARY, directory.path(), options), {}};
  run.files = directory.files();
  return run;
}

std::size_t lineCount(const std::string& text) {
  std::size_t n = 0;
  for (char ch : text) n += ch == '\n';
  return n;
}

TEST_P(ParallelIdentityTest, EveryThreadCountWritesTheSequentialBytes) {
  const IdentityCase& c = GetParam();
  const RunOutcome sequential = runWithThreads(c, 1);
  // The case must reach what it is meant to: a fault only where wanted,
  // and records of several chunks before it.
  EXPECT_EQ(sequential.process.status != 0, c.faults) << sequential.process.error;
  EXPECT_GT(lineCount(sequential.files.at("CONTOR.DAT")), 2u * std::size_t(cokmap::nodesPerChunk))
      << c.name;
  for (int threads : {2, 8}) {
    const RunOutcome parallel = runWithThreads(c, threads);
    const std::string what = c.name + " with " + std::to_string(threads) + " threads";
    EXPECT_EQ(parallel.process.status, sequential.process.status) << what;
    EXPECT_TRUE(parallel.process.output == sequential.process.output)
        << what << ": console differs";
    EXPECT_EQ(parallel.process.error, sequential.process.error) << what;
    ASSERT_EQ(parallel.files.size(), sequential.files.size()) << what;
    for (const auto& [name, bytes] : sequential.files)
      EXPECT_TRUE(parallel.files.at(name) == bytes) << what << ": " << name << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Decks, ParallelIdentityTest, ::testing::ValuesIn(identityCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
