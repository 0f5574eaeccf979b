// Directional variograms against values worked out by hand, the options'
// usage errors, and anisotropy fits that must find the geometry of fields
// drawn from a known covariance.
#include "deckmaker/anisotropy_fit.h"
#include "deckmaker/command_line.h"
#include "deckmaker/deck_error.h"
#include "deckmaker/deck_maker.h"
#include "deckmaker/directional_plan.h"
#include "deckmaker/directional_variograms.h"
#include "deckmaker/variogram_map.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "check/check.h"
#include "findings/findings.h"
#include "input/deck_file.h"
#include "support/process.h"

namespace cokmap::deckmaker {
namespace {

SampleTable tableOf(const std::vector<Location>& points, const std::vector<double>& values) {
  SampleTable table;
  table.names = {"v"};
  for (std::size_t p = 0; p < points.size(); ++p)
    table.samples.push_back({points[p].x, points[p].y, {values[p]}, "row"});
  return table;
}

// Four points on the diagonal y = x (deck angle 45, gstat alpha 45) with
// values 1, 2, 4, 7, and one off it at (1, 4) holding 0. Bins of 1.5 to a
// cutoff of 5. On the diagonal the pairs are sqrt 2 apart (differences 1,
// 2, 3), 2 sqrt 2 (3, 5) and 3 sqrt 2 (6). The fifth point lies due north
// of (1, 1), due west of (4, 4) and, from (2, 2) and (3, 3), at azimuths
// 153.4 and 116.6, both within 22.5 degrees of alpha 135.
TEST(DirectionalVariogram, HandMadeLineFallsIntoItsDirections) {
  const SampleTable table = tableOf({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {1, 4}}, {1, 2, 4, 7, 0});
  const auto directions = evenDirections(4);
  ASSERT_EQ(directions.size(), 4u);
  const double r2 = std::sqrt(2.0), r5 = std::sqrt(5.0);
  struct Expected {
    double alpha, angle;
    std::vector<VariogramBin> bins;
  };
  const std::vector<Expected> expected = {
      {0, 90, {{1, 3, 0.5}}},  // (1,1)-(1,4)
      {45, 45, {{3, r2, 14.0 / 6}, {2, 2 * r2, 34.0 / 4}, {1, 3 * r2, 18}}},
      {90, 0, {{1, 3, 24.5}}},          // (4,4)-(1,4)
      {135, 135, {{2, r5, 20.0 / 4}}},  // 2^2 and 4^2
  };
  for (std::size_t d = 0; d < directions.size(); ++d) {
    SCOPED_TRACE(directions[d].label());
    EXPECT_EQ(directions[d].alpha, expected[d].alpha);
    EXPECT_EQ(directions[d].angle(), expected[d].angle);
    EXPECT_EQ(directions[d].tolerance, 22.5);
    const VariogramMatrix m = directionalVariograms(table, {5.0, 1.5}, directions[d]);
    const auto bins = m.at(0, 0);
    ASSERT_EQ(bins.size(), expected[d].bins.size());
    for (std::size_t k = 0; k < bins.size(); ++k) {
      EXPECT_EQ(bins[k].pairCount, expected[d].bins[k].pairCount) << "bin " << k;
      EXPECT_DOUBLE_EQ(bins[k].distance, expected[d].bins[k].distance) << "bin " << k;
      EXPECT_DOUBLE_EQ(bins[k].gamma, expected[d].bins[k].gamma) << "bin " << k;
    }
  }
  // One direction is omnidirectional: all ten pairs.
  const VariogramMatrix all = directionalVariograms(table, {5.0, 1.5}, evenDirections(1)[0]);
  int64_t pairs = 0;
  for (const auto& bin : all.at(0, 0)) pairs += bin.pairCount;
  EXPECT_EQ(pairs, 10);
}

TEST(DirectionalVariogram, AnglesAreNamedInBothConventions) {
  // The deck's angle counter-clockwise from east, gstat's alpha clockwise from north.
  const auto d = directionsAtAngles({0, 30, 120});
  ASSERT_EQ(d.size(), 3u);
  EXPECT_DOUBLE_EQ(d[0].alpha, 90);
  EXPECT_DOUBLE_EQ(d[1].alpha, 60);
  EXPECT_DOUBLE_EQ(d[2].alpha, 150);
  EXPECT_DOUBLE_EQ(d[2].angle(), 120);
  EXPECT_DOUBLE_EQ(d[0].tolerance, 30);
  EXPECT_EQ(Anisotropy({30, 2}).gstatText(), "anis = c(60, 0.5)");
  EXPECT_EQ(Anisotropy({120, 1.25}).gstatText(), "anis = c(150, 0.8)");
}

TEST(DirectionalOptions, BadValuesAreUsageErrors) {
  struct Case {
    std::vector<std::string> option;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--directions", "37"}, "from 1 to 36"},
      {{"--directions", "0"}, "from 1 to 36"},
      {{"--directions", "2.5"}, "from 1 to 36"},
      {{"--directions", "30,210"}, "name one axis"},
      {{"--directions", "east"}, "not a number"},
      {{"--directions", "10,"}, "missing"},
      {{"--anisotropy", "30,0"}, "must be positive"},
      {{"--anisotropy", "30,-2"}, "must be positive"},
      {{"--anisotropy", "30"}, "not auto, none or ANGLE,RATIO"},
      {{"--anisotropy", "fit"}, "not auto, none or ANGLE,RATIO"},
      // Finite in double, beyond the deck's single precision.
      {{"--anisotropy", "1e308,1"}, "the angle 1e+308 is beyond the deck's single precision"},
      {{"--anisotropy", "-4e38,1"}, "the angle -4e+38 is beyond"},
      {{"--anisotropy", "0,1e300"}, "the ratio 1e+300 is beyond the deck's single precision"},
      {{"--anisotropy", "0,1e-300"}, "the ratio 1e-300 is beyond the deck's single precision"},
      {{"--anisotropy", "0,1e-40"}, "the ratio 1e-40 is beyond"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"--vars", "a"};
    arguments.insert(arguments.end(), c.option.begin(), c.option.end());
    arguments.insert(arguments.end(), {"s.csv", "d.dat"});
    std::ostringstream output, error;
    EXPECT_EQ(deckMain(arguments, output, error), 2) << c.option[1];
    EXPECT_NE(error.str().find(c.message), std::string::npos) << error.str();
    EXPECT_NE(error.str().find(c.option[0]), std::string::npos) << error.str();
    EXPECT_NE(error.str().find("--help' for more"), std::string::npos) << error.str();
  }
  std::string many;
  for (int k = 0; k < 37; ++k) many += (k ? "," : "") + std::to_string(k * 4.5);
  std::ostringstream output, error;
  EXPECT_EQ(deckMain(std::vector<std::string>{"--vars", "a", "--directions", many, "s", "d"},
                     output, error),
            2);
  EXPECT_NE(error.str().find("at most 36"), std::string::npos) << error.str();
}

// `variables` independent Gaussian fields on `count` random points of a
// 100 x 100 square, all with one spherical covariance (sill 1, no nugget)
// of range `range` along `angle` and range / ratio across it: the Cholesky
// factor of the covariance times standard normal numbers from a fixed seed.
// One field of 400 points is too small a sample to pin its own geometry
// down (the ratios fitted to single fields of seeds 1 to 5 spread from 1.8
// to 5 for a true 3): five fields of 1000 points, one structure of a
// coregionalization, make the sample the test needs.
SampleTable anisotropicField(int count, double range, const Anisotropy& truth, unsigned seed,
                             int variables = 1) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0, 100);
  std::normal_distribution<double> normal;
  std::vector<Location> points(static_cast<std::size_t>(count));
  for (auto& p : points) p = {uniform(random), uniform(random)};
  const double t = truth.angle * std::acos(-1.0) / 180;
  Eigen::MatrixXd covariance(count, count);
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      const double dx = points[i].x - points[j].x, dy = points[i].y - points[j].y;
      const double along = dx * std::cos(t) + dy * std::sin(t);
      const double across = truth.ratio * (dy * std::cos(t) - dx * std::sin(t));
      const double h = std::sqrt(along * along + across * across) / range;
      covariance(i, j) = h >= 1 ? 0 : 1 - 1.5 * h + 0.5 * h * h * h;
    }
    covariance(i, i) += 1e-9;
  }
  const Eigen::MatrixXd factor = covariance.llt().matrixL();
  Eigen::MatrixXd z(count, variables);
  for (int v = 0; v < variables; ++v)
    for (int i = 0; i < count; ++i) z(i, v) = normal(random);
  const Eigen::MatrixXd values = factor * z;
  SampleTable table = tableOf(points, std::vector<double>(count, 0.0));
  table.names.clear();
  for (int v = 0; v < variables; ++v) table.names.push_back("v" + std::to_string(v + 1));
  for (int i = 0; i < count; ++i) {
    auto& s = table.samples[static_cast<std::size_t>(i)].values;
    s.clear();
    for (int v = 0; v < variables; ++v) s.push_back(values(i, v));
  }
  return table;
}

Anisotropy fitted(const SampleTable& table, double cutoff, int directionCount) {
  const BinSettings bins{cutoff, cutoff / 15};
  const auto directions = evenDirections(directionCount);
  std::vector<VariogramMatrix> variograms;
  for (const auto& d : directions) variograms.push_back(directionalVariograms(table, bins, d));
  return fitAnisotropy(VariogramModel::Spherical, directions, variograms, {bins.cutoff}, 0,
                       RangeFit::Joint);
}

double axisDifference(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 180.0);
  return std::min(d, 180.0 - d);
}

// Seeds 1 to 5 of these fields give angles 28.4 to 31.9 and ratios 2.83 to
// 3.14 (turned to 120 degrees: 117.2 to 121.9 and 2.78 to 3.06); isotropic
// fields ratios 1.07 to 1.18.
TEST(AnisotropyFit, FindsTheGeometryOfAKnownField) {
  const Anisotropy truth{30, 3};
  const Anisotropy found = fitted(anisotropicField(1000, 20, truth, 1, 5), 24, 8);
  EXPECT_LT(axisDifference(found.angle, truth.angle), 5) << found.angle;
  EXPECT_NEAR(found.ratio, truth.ratio, 0.1 * truth.ratio);
}

TEST(AnisotropyFit, AnIsotropicFieldHasARatioNearOne) {
  const Anisotropy found = fitted(anisotropicField(1000, 20, {0, 1}, 1, 5), 24, 8);
  EXPECT_LT(found.ratio, 1.25) << found.angle;
}

TEST(AnisotropyFit, TheStretchIsTheProgramsLag) {
  // Along the angle a unit separation is a lag of 1, across it the ratio.
  const Anisotropy a{30, 2};
  EXPECT_NEAR(anisotropicStretch(a, 30), 1, 1e-15);
  EXPECT_NEAR(anisotropicStretch(a, 120), 2, 1e-15);
  EXPECT_NEAR(anisotropicStretch(a, 210), 1, 1e-15);
  EXPECT_NEAR(anisotropicStretch(a, 75), std::sqrt(0.5 + 4 * 0.5), 1e-15);
}

// The deck: every variable's and pair's record carries the anisotropy (the
// program reads variable 1's), its comment says so and gives gstat's anis;
// the CSV holds every directional bin with its direction in both conventions.
TEST(AnisotropicDeck, EveryRecordCarriesTheAnisotropy) {
  cokmap::testing::ScratchDirectory dir;
  const SampleTable field = anisotropicField(300, 30, {30, 3}, 3, 2);
  std::ostringstream csv;
  csv << "east,north,a,b\n";
  csv.precision(17);
  for (const auto& s : field.samples)
    csv << s.x + 1000 << ',' << s.y + 1000 << ',' << s.values[0] << ',' << s.values[1] + 5 << '\n';
  cokmap::testing::writeFile(dir.path() / "s.csv", csv.str());
  DeckOptions o;
  o.source.path = (dir.path() / "s.csv").string();
  o.source.xField = "east";
  o.source.yField = "north";
  o.source.variables = parseVariableList("a,b");
  o.deckPath = (dir.path() / "d.dat").string();
  // Beyond the fitted range along the major axis (about 44), which a
  // cutoff must be for the ratio to be resolved.
  o.cutoff = 50;
  struct Case {
    const char* name;
    AnisotropyRequest request;
    std::vector<VariogramDirection> directions;
    std::size_t expectedDirections;
  };
  const std::vector<Case> cases = {
      {"held", parseAnisotropy("30,2"), {}, 4},
      {"fitted", parseAnisotropy("auto"), evenDirections(6), 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    o.anisotropy = c.request;
    o.directions = c.directions;
    const DeckPlan plan = planDeck(o);
    ASSERT_EQ(plan.directions.size(), c.expectedDirections);
    const auto angle = static_cast<float>(plan.anisotropy.angle);
    const auto ratio = static_cast<float>(plan.anisotropy.ratio);
    if (c.request.mode == AnisotropyRequest::Mode::Fixed) {
      EXPECT_EQ(angle, 30.0f);
      EXPECT_EQ(ratio, 2.0f);
    } else {
      EXPECT_GT(ratio, 1.5f);
    }
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(plan.asRead.variograms[k].angle, angle);
      EXPECT_EQ(plan.asRead.variograms[k].ratio, ratio);
    }
    EXPECT_EQ(plan.asRead.crossVariograms[0].angle, angle);
    EXPECT_NE(plan.deckText.find("only variable 1's angle and ratio shape the systems"),
              std::string::npos);
    EXPECT_NE(plan.deckText.find(plan.anisotropy.gstatText()), std::string::npos);
    // The check finds the deck legal, and every variable with variable 1's
    // anisotropy (no note that one has no effect).
    const check::CheckResult checked = check::checkDeckText(plan.deckText, "d.dat", {});
    EXPECT_EQ(checked.exitStatus, 0);
    EXPECT_FALSE(checked.findings.has("anisotropy-unused"))
        << findings::formatText(checked.findings, "d.dat");
    // Directional rows: one per bin of each direction's directs and cross.
    std::size_t expected = 0;
    for (const auto& m : plan.directional)
      expected += m.at(0, 0).size() + m.at(0, 1).size() + m.at(1, 1).size();
    std::istringstream rows(variogramCsv(plan));
    std::string line;
    std::size_t directional = 0, cross = 0;
    while (std::getline(rows, line)) {
      if (line.back() != ',') ++directional;
      if (line.rfind("a.b,", 0) == 0) ++cross;
    }
    EXPECT_EQ(directional - 1, expected);  // less the header
    EXPECT_GT(cross, 0u);
    // Along the anisotropy's angle the fitted model is the record's own lag;
    // across it the lag is stretched by the ratio.
    const FittedModel m = plan.coregionalization->entry(0, 0);
    EXPECT_DOUBLE_EQ(modelAlong(plan, 0, 0, plan.anisotropy.angle, 5), m.gamma(5));
    EXPECT_NEAR(modelAlong(plan, 0, 0, plan.anisotropy.angle + 90, 5),
                m.gamma(5 * plan.anisotropy.ratio), 1e-12);
  }
  o.independent = true;
  try {
    planDeck(o);
    ADD_FAILURE() << "--independent with --anisotropy was accepted";
  } catch (const DeckError& e) {
    EXPECT_NE(std::string(e.what()).find("--independent"), std::string::npos) << e.what();
  }
}

// The fields' samples as a CSV file and the deck options that read it.
DeckOptions deckOptionsFor(const cokmap::testing::ScratchDirectory& dir,
                           const std::vector<SampleTable>& fields) {
  std::ostringstream csv;
  csv << "east,north";
  for (std::size_t f = 0; f < fields.size(); ++f) csv << ",v" << f + 1;
  csv << '\n';
  csv.precision(17);
  for (std::size_t p = 0; p < fields[0].samples.size(); ++p) {
    const Sample& s = fields[0].samples[p];
    csv << s.x + 1000 << ',' << s.y + 1000;
    for (const auto& field : fields) csv << ',' << field.samples[p].values[0];
    csv << '\n';
  }
  cokmap::testing::writeFile(dir.path() / "s.csv", csv.str());
  DeckOptions o;
  o.source.path = (dir.path() / "s.csv").string();
  o.source.xField = "east";
  o.source.yField = "north";
  std::string vars;
  for (std::size_t f = 0; f < fields.size(); ++f) vars += (f ? ",v" : "v") + std::to_string(f + 1);
  o.source.variables = parseVariableList(vars);
  o.deckPath = (dir.path() / "d.dat").string();
  return o;
}

// Fields on one set of 300 points (the seed draws the points first): a range
// that outruns the cutoff; a second variable whose range is an eighth of the
// first's, so the common range of a coregionalization fits it badly and its
// model lies above its short lags; and two variables of one range, which
// draw no warning.
TEST(FitWarnings, RangeBeyondTheCutoffAndACommonModelThatMisfitsAVariable) {
  cokmap::testing::ScratchDirectory dir;
  const SampleTable longRange = anisotropicField(300, 40, {0, 1}, 4);
  const SampleTable shortRange = anisotropicField(300, 5, {0, 1}, 4);
  const SampleTable other = anisotropicField(300, 40, {0, 1}, 4, 2);
  SampleTable second = other;
  for (auto& s : second.samples) s.values = {s.values[1]};
  struct Case {
    const char* name;
    std::vector<SampleTable> fields;
    double cutoff;
    std::vector<std::string> expected;  // words of each warning, in order
  };
  const std::vector<Case> cases = {
      {"range beyond the cutoff", {longRange}, 15, {"v1's fitted range", "beyond the cutoff 15"}},
      {"short second range",
       {longRange, shortRange},
       30,
       {"v2's own fit has a weighted error", "smaller", "than its part of the coregionalization",
        "lies above it at the shortest lag", "overstates the variance between near points"}},
      {"one range", {longRange, second}, 30, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeckOptions o = deckOptionsFor(dir, c.fields);
    o.cutoff = c.cutoff;
    const std::vector<std::string> lines = fitWarnings(planDeck(o), o);
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    ASSERT_EQ(lines.empty(), c.expected.empty()) << all;
    if (c.expected.empty()) continue;
    EXPECT_EQ(lines.size(), 1u) << all;
    for (const auto& words : c.expected) EXPECT_NE(lines[0].find(words), std::string::npos) << all;
  }
}

// A fitted anisotropy in the summary: how far the two axes' own fits bear
// the ratio out, the cross-validation of the isotropic and the anisotropic
// model side by side; and a ratio resting on a range beyond the cutoff is
// not trusted: the deck keeps the isotropic model and says why.
TEST(AnisotropySummary, TheRatioIsJudgedByTheAxesAndByCrossValidation) {
  struct Case {
    const char* name;
    double range, cutoff;
    bool resolved;
  };
  for (const Case& c : {Case{"range within the cutoff", 20, 45, true},
                        Case{"range beyond the cutoff", 120, 20, false}}) {
    SCOPED_TRACE(c.name);
    cokmap::testing::ScratchDirectory dir;
    DeckOptions o = deckOptionsFor(dir, {anisotropicField(300, c.range, {30, 3}, 3)});
    o.cutoff = c.cutoff;
    o.anisotropy = parseAnisotropy("auto");
    std::ostringstream output, error;
    ASSERT_NE(runDeckMaker(o, output, error), 2) << error.str();
    const std::string summary = output.str();
    EXPECT_NE(summary.find("how far the data bear it out: v1's own fits to the directions "
                           "nearest the axes, "),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("cross-validation RMSE (leave one out), isotropic against "
                           "anisotropic: v1 "),
              std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("anisotropy: not resolved, the deck is isotropic") == std::string::npos,
              c.resolved)
        << summary;
    const InputDeck deck = readDeckFile(o.deckPath);
    EXPECT_EQ(deck.variograms[0].ratio == 1.0f, !c.resolved) << summary;
  }
}

// The deck maker's advice with the options that produce it: a cure the
// command line asks for already is never advised. Each case runs the
// command as typed and reads every warning and error it prints.
TEST(FitWarnings, AdviceNeverNamesWhatTheUserAskedFor) {
  cokmap::testing::ScratchDirectory dir;
  const SampleTable longRange = anisotropicField(300, 40, {0, 1}, 4);
  const SampleTable shortRange = anisotropicField(300, 5, {0, 1}, 4);
  const DeckOptions o = deckOptionsFor(dir, {longRange, shortRange});
  struct Case {
    const char* name;
    std::vector<std::string> asked;  // the options given, as typed
    std::string advised;             // a cure the advice must still name; empty: no advice
  };
  const std::vector<Case> cases = {
      {"common range misfits v2", {"--cutoff", "30"}, "--range-fit scaled"},
      {"the same, scaled asked", {"--cutoff", "30", "--range-fit", "scaled"}, "--range-fit joint"},
      {"the same, joint asked", {"--cutoff", "30", "--range-fit", "joint"}, "--range-fit scaled"},
      {"the same, a range held", {"--cutoff", "30", "--range", "40"}, ""},
      // Held beyond the cutoff, the range is not called extrapolated, nor is
      // holding it advised.
      {"a range held beyond the cutoff", {"--cutoff", "15", "--range", "60"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments{"--x", "east", "--y", "north", "--vars", "v1,v2", "--force"};
    arguments.insert(arguments.end(), c.asked.begin(), c.asked.end());
    arguments.push_back(o.source.path);
    arguments.push_back(o.deckPath);
    std::ostringstream output, error;
    const int status = deckMain(arguments, output, error);
    ASSERT_NE(status, 2) << error.str();
    // The advice: every warning line, and the check's errors.
    std::string advice = error.str();
    std::istringstream lines(output.str());
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("warning: ", 0) == 0) advice += line + "\n";
    for (std::size_t a = 0; a < c.asked.size(); ++a) {
      if (c.asked[a].rfind("--", 0) != 0) continue;
      const bool valued = a + 1 < c.asked.size() && c.asked[a + 1].rfind("--", 0) != 0;
      const std::string typed = valued ? c.asked[a] + " " + c.asked[a + 1] : c.asked[a];
      EXPECT_EQ(advice.find(typed), std::string::npos) << typed << " in:\n" << advice;
    }
    if (c.advised.empty())
      EXPECT_EQ(advice.find("warning:"), std::string::npos) << advice;
    else
      EXPECT_NE(advice.find(c.advised), std::string::npos) << advice;
  }
}

// Cutoff 2, width 1: five cells a side centred at -2 .. 2, edges at -2.5,
// -1.5, ..., 2.5. Every ordered pair lands in the cell of its separation:
// (1,0)-(0,0) at (1,0) is row 2 (dy 0), column 3 (dx 1); (0,2.5)-(0,0) lies
// on the grid's top edge (row 0) and its reverse on the bottom edge, which
// belongs to the last row; (0.5,0) on the edge between columns 2 and 3
// goes to column 3, (-0.5,0) to column 2.
TEST(VariogramMap, PairsFallIntoTheCellsOfTheirSeparations) {
  const std::vector<Location> points = {{0, 0}, {1, 0}, {0, 2.5}};
  const std::vector<double> values = {0, 2, 5};
  const VariogramMap map = variogramMap(points, values, 2, 1);
  ASSERT_EQ(map.cells, 5);
  EXPECT_EQ(map.dx(0), -2);
  EXPECT_EQ(map.dy(0), 2);
  std::vector<int64_t> counts(25, 0);
  std::vector<double> gamma(25, std::nan(""));
  const auto put = [&](int row, int column, double g) {
    counts[static_cast<std::size_t>(row * 5 + column)] = 1;
    gamma[static_cast<std::size_t>(row * 5 + column)] = g;
  };
  put(2, 3, 2);     // (1, 0)
  put(2, 1, 2);     // (-1, 0)
  put(0, 2, 12.5);  // (0, 2.5): the top edge
  put(4, 2, 12.5);  // (0, -2.5): the bottom edge, last row
  put(0, 1, 4.5);   // (-1, 2.5)
  put(4, 3, 4.5);   // (1, -2.5)
  EXPECT_EQ(map.pairCounts, counts);
  for (std::size_t k = 0; k < 25; ++k) {
    if (std::isnan(gamma[k]))
      EXPECT_TRUE(std::isnan(map.gamma[k])) << k;
    else
      EXPECT_DOUBLE_EQ(map.gamma[k], gamma[k]) << k;
  }
  const VariogramMap edge = variogramMap({{{0, 0}, {0.5, 0}}}, {{1, 3}}, 2, 1);
  EXPECT_EQ(edge.pairCounts[2 * 5 + 3], 1);  // (0.5, 0): the left edge of column 3
  EXPECT_EQ(edge.pairCounts[2 * 5 + 2], 1);  // (-0.5, 0): the left edge of column 2
  // A pair farther than the grid reaches is in no cell.
  const VariogramMap far = variogramMap({{{0, 0}, {2.6, 0}}}, {{1, 3}}, 2, 1);
  EXPECT_EQ(std::count(far.pairCounts.begin(), far.pairCounts.end(), 0), 25);
}

}  // namespace
}  // namespace cokmap::deckmaker
