// The deck maker from sample files to a deck: the deck read back by the
// program's own reader holds the intended tables; missing values, duplicates
// and every kind of bad input; CSV and GeoPackage sources; and the grid as
// the program places its nodes.
#include "deckmaker/deck_maker.h"
#include "core/version.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include <cairo.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include "check/check.h"
#include "companion/command_frame.h"
#include "companion/number_format.h"
#include "deckmaker/command_line.h"
#include "deckmaker/deck_error.h"
#include "deckmaker/grid_choice.h"
#include "deckmaker/variogram_matrix_picture.h"
#include "deckmaker/variogram_picture.h"
#include "findings/findings.h"
#include "input/deck_crs.h"
#include "input/deck_file.h"
#include "input/variable_names.h"
#include "model/derived_model.h"
#include "support/process.h"

namespace cokmap::deckmaker {
namespace {

using cokmap::testing::readFile;
using cokmap::testing::ScratchDirectory;
using cokmap::testing::writeFile;

// Two correlated variables on 24 scattered points (a fixed table, no
// randomness): the second is half the first plus a wobble.
std::string twoVariableCsv() {
  // The points form a jittered raster of 6 columns by 4 rows. Columns lie 37 apart with a shift of
  // at most 9, rows 41 apart with a shift of at most 10, so no two samples share a place and the
  // duplicate rules stay out of play. For k = 7, x = 100 + 37 + 9 = 146 and y = 200 + 41 + 5 =
  // 246.
  std::ostringstream csv;
  csv << "id,east,north,lead,zinc\n";
  for (int k = 0; k < 24; ++k) {
    const double x = 100 + 37.0 * (k % 6) + 3.0 * (k % 4);
    const double y = 200 + 41.0 * (k / 6) + 5.0 * (k % 3);
    const double a = 10 + std::sin(0.05 * x) * 3 + std::cos(0.04 * y) * 2 + 0.1 * (k % 5);
    const double b = 0.5 * a + 1 + 0.3 * std::cos(1.7 * k);
    // The stream keeps its default of six significant digits, so what a test reads back is the
    // rounded text, not the double computed here. Expected values worked out from the formulas
    // therefore need a tolerance.
    csv << k + 1 << ',' << x << ',' << y << ',' << a << ',' << b << '\n';
  }
  return csv.str();
}

// Baseline options that each test then changes in the one respect it is about. The deck goes to
// out.dat inside the scratch directory, a name that later code relies on when it hands the deck to
// the estimation program. Tests with point features clear the two coordinate fields again.
DeckOptions optionsFor(const ScratchDirectory& dir, const std::string& samples,
                       const std::string& vars = "lead,zinc") {
  DeckOptions o;
  o.source.path = (dir.path() / samples).string();
  o.source.xField = "east";
  o.source.yField = "north";
  o.source.variables = parseVariableList(vars);
  o.deckPath = (dir.path() / "out.dat").string();
  o.cell = std::array<double, 2>{20, 20};
  o.quiet = true;
  return o;
}

// What one run leaves behind, with the two streams kept apart. In these tests status 0 means the
// deck was written, 1 that it was written but judged faulty, and 2 that the input was refused.
struct DeckRun {
  int status = 0;
  std::string output;
  std::string error;
};

// Runs the deck maker inside the same command frame as the real command, but with options already
// filled in, so no arguments are parsed. Tests of messages and statuses go through here; tests of
// the tables call planDeck directly with the same options and compare the two.
DeckRun run(const DeckOptions& options) {
  std::ostringstream output, error;
  DeckRun r;
  // The last lambda captures the options and both streams by reference. That holds because the
  // frame is used only within this call, before any of them goes out of scope.
  const companion::CommandFrame frame{"cokmap-deck", [] { return companion::CommandRequest::Run; },
                                      deckHelp,
                                      [&] { return runDeckMaker(options, output, error); }};
  r.status = companion::runCommandFrame(frame, output, error);
  r.output = output.str();
  r.error = error.str();
  return r;
}

// The plan computes in doubles while the deck holds 32-bit reals, so each expectation is cast to
// float first and then compared exactly. The sill compared is the total from sill(), not the
// partial sill. Angle 0 and ratio 1 are fixed here, so the helper suits isotropic plans only.
void expectParams(const VariogramParams& read, const FittedModel& model, double influence) {
  EXPECT_EQ(read.model, static_cast<int32_t>(model.kind));
  EXPECT_EQ(read.nugget, static_cast<float>(model.nugget));
  EXPECT_EQ(read.sill, static_cast<float>(model.sill()));
  EXPECT_EQ(read.range, static_cast<float>(model.range));
  EXPECT_EQ(read.angle, 0.0f);
  EXPECT_EQ(read.ratio, 1.0f);
  EXPECT_EQ(read.influence, static_cast<float>(influence));
}

// The deck file, read by the program's reader, against what the plan meant.
void expectDeckHolds(const std::string& path, const DeckPlan& plan) {
  const InputDeck deck = readDeckFile(path);
  const int nv = static_cast<int>(plan.variables.size());
  // The switch must follow from the samples: it is on exactly when the plan met a missing value,
  // because that is when a zero in the deck stands for "no value".
  EXPECT_EQ(deck.options.undersampledSwitch, plan.undersampled ? 1 : 0);
  EXPECT_EQ(deck.options.variableCount, nv);
  EXPECT_EQ(deck.options.resultFileSwitch, 1);
  EXPECT_EQ(deck.options.artSwitch, 1);
  EXPECT_EQ(deck.grid.rowCount, plan.grid.rowCount);
  EXPECT_EQ(deck.grid.columnCount, plan.grid.columnCount);
  EXPECT_EQ(deck.grid.maxY, static_cast<float>(plan.grid.maxY));
  EXPECT_EQ(deck.grid.maxX, static_cast<float>(plan.grid.maxX));
  EXPECT_EQ(deck.grid.incrementX, static_cast<float>(plan.grid.incrementX));
  EXPECT_EQ(deck.grid.incrementY, static_cast<float>(plan.grid.incrementY));
  for (int k = 0; k < nv; ++k) {
    SCOPED_TRACE("variable " + std::to_string(k + 1));
    expectParams(deck.variograms[k], plan.variables[k], plan.influences[k]);
  }
  // The slot runs through the pairs above the diagonal, row by row, beside the two loops. With
  // three variables the pairs (1,2), (1,3) and (2,3) get slots 1, 2 and 3. pairSlot counts
  // variables and slots from 1, the arrays here from 0, hence the added ones.
  int slot = 0;
  for (int i = 0; i < nv; ++i) {
    for (int j = i + 1; j < nv; ++j, ++slot) {
      SCOPED_TRACE("pair slot " + std::to_string(slot + 1));
      EXPECT_EQ(pairSlot(i + 1, j + 1, nv), slot + 1);
      // A pair's influence is the larger of its two variables' influences; with 50 and 80 the pair
      // gets 80.
      expectParams(deck.crossVariograms[slot], plan.pairs[slot],
                   std::max(plan.influences[i], plan.influences[j]));
    }
  }
  // An ASSERT and not an EXPECT, because the loop below indexes both lists by the same number. It
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(deck.pointCount(), static_cast<int32_t>(plan.samples.samples.size()));
  for (int p = 0; p < deck.pointCount(); ++p) {
    const Sample& s = plan.samples.samples[p];
    const DataPoint& read = deck.points[p];
    EXPECT_EQ(read.x, static_cast<float>(s.x)) << "point " << p + 1;
    EXPECT_EQ(read.y, static_cast<float>(s.y)) << "point " << p + 1;
    for (int k = 0; k < nv; ++k) {
      // A missing value has no mark of its own in the deck and is written as 0, so the comparison
      // must translate it before it looks at the number.
      const float expected =
          SampleTable::missing(s.values[k]) ? 0.0f : static_cast<float>(s.values[k]);
      EXPECT_EQ(read.values[k], expected) << "point " << p + 1 << " variable " << k + 1;
    }
  }
}

// The central round trip: plan a deck, run the maker with the same options, and read the written
// deck against the plan. It is done for both ways of fitting, and with a logarithm as second
// variable so that an expression passes through the whole chain.
TEST(DeckFromCsv, ReadsBackAsTheIntendedTables) {
  for (const bool independent : {false, true}) {
    SCOPED_TRACE(independent ? "independent fits" : "coregionalization");
    ScratchDirectory dir;
    writeFile(dir.path() / "samples.csv", twoVariableCsv());
    DeckOptions o = optionsFor(dir, "samples.csv", "lead,log(zinc)");
    o.independent = independent;
    const DeckPlan plan = planDeck(o);
    // Fits made one variable at a time need not form a legal set together. The expected status
    // therefore depends on what the plan itself found, and either way the deck is written and can
    // be read back.
    ASSERT_EQ(run(o).status, independent && !plan.findings.empty() ? 1 : 0);
    expectDeckHolds(o.deckPath, plan);
    EXPECT_EQ(plan.samples.names, (std::vector<std::string>{"lead", "log(zinc)"}));
    EXPECT_EQ(plan.coregionalization.has_value(), !independent);
    // log(zinc) is the logarithm of the source's value (written with six
    // significant digits).
    EXPECT_NEAR(std::exp(plan.samples.samples[0].values[1]),
                0.5 * (10 + std::sin(5.0) * 3 + std::cos(8.0) * 2) + 1 + 0.3, 1e-5);
  }
}

TEST(DeckFromCsv, SamplesHeldInMemoryMakeTheDeckOfTheFileAndTheirPairsAreCounted) {
  // The Python module hands its arrays over as a table: the same deck as
  // the file's, to the byte; the progress counts every sweep's pairs.
  ScratchDirectory dir;
  writeFile(dir.path() / "samples.csv", twoVariableCsv());
  for (const int directions : {0, 4}) {
    SCOPED_TRACE(std::to_string(directions) + " directions");
    DeckOptions o = optionsFor(dir, "samples.csv");
    // With directions asked for, the pairs are swept twice instead of once, which is what the
    // progress total further down depends on.
    if (directions > 0) o.directions = directionsFrom({double(directions)}, "4");
    const DeckPlan read = planDeck(o);
    // The copy is made before the options point at it, and it must outlive the second planDeck,
    // since o.samples is a bare pointer.
    const SampleTable held = read.samples;
    VariographyProgress progress;
    o.samples = &held;
    o.progress = &progress;
    // A path that leads nowhere shows that the table in memory is used instead of the source. As
    // the two deck texts must be equal, it also shows that this path does not enter the deck.
    o.source.path = "nowhere.csv";  // not read
    const DeckPlan plan = planDeck(o);
    EXPECT_EQ(plan.deckText, read.deckText);
    // Each unordered pair counts once: 24 x 23 / 2 = 276. The total is 276 without directions and
    // 552 with them, and a finished plan must have visited exactly as many as it announced.
    const int64_t pairs = 24 * 23 / 2;
    EXPECT_EQ(progress.total, (directions > 0 ? 2 : 1) * pairs);
    EXPECT_EQ(progress.visited, progress.total);
  }
}

TEST(DeckFromCsv, VariablesAreExpressionsOfTheFieldsInSqlite) {
  // Integers in a CSV are text to GDAL: an expression still divides reals.
  // Row 3 misses A: so do the expressions of A, while V's stay.
  ScratchDirectory dir;
  // The fourth row tells real from integer division, since 4500 / 1000 has to give 4.5 and not 4.
  // The third row leaves A empty, to show that a gap spreads to the expressions that use A and to
  // no others.
  writeFile(
      dir.path() / "s.csv",
      "east,north,V,A\n10,10,1000,4\n100,10,2000,9\n10,100,3000,\n100,100,4500,16\n50,50,5000,25\n"
      "60,20,5200,26\n");
  // The list is split only at commas outside parentheses, so pow(A, 2) + 1 remains one variable.
  // The blank after the first comma is dropped from the name, while those inside an expression are
  // kept.
  const DeckPlan plan = planDeck(optionsFor(dir, "s.csv", "V/1000, sqrt(A),log(V),pow(A, 2) + 1"));
  EXPECT_EQ(plan.samples.names,
            (std::vector<std::string>{"V/1000", "sqrt(A)", "log(V)", "pow(A, 2) + 1"}));
  const auto& s = plan.samples.samples;
  ASSERT_EQ(s.size(), 6u);
  // Row 1 holds V = 1000 and A = 4, which gives 1000/1000 = 1, sqrt(4) = 2, log(1000) and 4
  // squared plus 1 = 17. The values are compared exactly.
  EXPECT_EQ(s[0].values, (std::vector<double>{1, 2, std::log(1000.0), 17}));
  EXPECT_EQ(s[3].values, (std::vector<double>{4.5, 4, std::log(4500.0), 257}));
  EXPECT_EQ(s[2].values[0], 3);
  for (int k : {1, 3}) EXPECT_TRUE(SampleTable::missing(s[2].values[k]));
  // The deck's comments carry the names, commas inside parentheses too.
  writeFile(dir.path() / "deck.dat", plan.deckText);
  EXPECT_EQ(readVariableNames((dir.path() / "deck.dat").string()), plan.samples.names);
}

// A range set by the user must come out unchanged in the direct and the pair models alike,
// whichever way they are fitted. 123.5 has an exact binary form, so the equality also holds after
// the passage through the deck's 32-bit real.
TEST(DeckFromCsv, AGivenRangeIsHeldInEveryFit) {
  for (const bool independent : {false, true}) {
    ScratchDirectory dir;
    writeFile(dir.path() / "samples.csv", twoVariableCsv());
    DeckOptions o = optionsFor(dir, "samples.csv");
    o.independent = independent;
    o.range = 123.5;
    const DeckPlan plan = planDeck(o);
    for (const auto& m : plan.variables) EXPECT_EQ(m.range, 123.5);
    for (const auto& m : plan.pairs) EXPECT_EQ(m.range, 123.5);
    EXPECT_EQ(plan.asRead.variograms[0].influence, 123.5f);  // the influence follows
  }
}

// The common range is by default the first variable's own fit, as gstat's
// workflow takes it, so the order of --vars decides; the choices over all
// variables do not depend on it.
TEST(DeckFromCsv, TheCommonRangeIsTheFirstVariablesOwnUnlessAsked) {
  ScratchDirectory dir;
  writeFile(dir.path() / "samples.csv", twoVariableCsv());
  // Builds a plan for one order of the variables and one way of choosing the range. The scratch
  // files are shared, which is harmless because planDeck is used here only for its result and no
  // deck is written.
  const auto plan = [&](const std::string& vars, bool independent, RangeFit choice) {
    DeckOptions o = optionsFor(dir, "samples.csv", vars);
    o.independent = independent;
    o.rangeFit = choice;
    return planDeck(o);
  };
  for (const std::string first : {"lead", "zinc"}) {
    SCOPED_TRACE(first);
    const std::string vars = first == "lead" ? "lead,zinc" : "zinc,lead";
    // The reference is the variable fitted entirely by itself. The joint plan must repeat its
    // range exactly, because the same fit is made on the same bins.
    const DeckPlan own = plan(first, true, RangeFit::First);
    const DeckPlan joint = plan(vars, false, RangeFit::First);
    ASSERT_TRUE(joint.coregionalization);
    EXPECT_EQ(joint.coregionalization->rangeFit, RangeFit::First);
    EXPECT_EQ(joint.coregionalization->range, own.variables[0].range);
    for (const auto& m : joint.variables) EXPECT_EQ(m.range, own.variables[0].range);
    EXPECT_NE(joint.deckText.find("range of " + first + "'s own fit"), std::string::npos);
  }
  // Guards the loop above: if lead and zinc happened to have equal ranges of their own, the order
  // of the names could not be seen to matter.
  EXPECT_NE(plan("lead", true, RangeFit::First).variables[0].range,
            plan("zinc", true, RangeFit::First).variables[0].range);
  for (const RangeFit choice : {RangeFit::Joint, RangeFit::Scaled}) {
    SCOPED_TRACE(rangeFitName(choice));
    const DeckPlan a = plan("lead,zinc", false, choice);
    const DeckPlan b = plan("zinc,lead", false, choice);
    EXPECT_EQ(a.coregionalization->rangeFit, choice);
    // Swapping the variables changes the order in which the fit adds its terms, so the last bits
    // may differ. The tolerance is relative to the range for that reason.
    EXPECT_NEAR(a.coregionalization->range, b.coregionalization->range,
                1e-9 * a.coregionalization->range);
  }
}

// With --independent the set is judged by the check command's analysis: the
// deck maker's findings are the lines the check command prints for the deck
// it wrote, its errors make the status 1. The jura samples fitted one by one
// are no legal set with Spherical or Gaussian models; Linear ones are.
TEST(DeckFromCsv, IndependentFitsAreJudgedAsTheCheckCommandJudgesTheDeck) {
  // One model kind, and whether the two samples fitted separately with it make a legal set.
  struct Case {
    VariogramModel kind;
    bool legal;
  };
  for (const Case& c :
       {Case{VariogramModel::Spherical, false}, Case{VariogramModel::Gaussian, false},
        Case{VariogramModel::Linear, true}}) {
    SCOPED_TRACE(modelName(c.kind));
    ScratchDirectory dir;
    DeckOptions o;
    // COKMAP_EXAMPLES is joined to the file name as a string literal at compile time, so it has to
    // be defined as a quoted path.
    o.source.path = COKMAP_EXAMPLES "/jura_pred.csv";
    o.source.xField = "Xloc";
    o.source.yField = "Yloc";
    o.source.variables = parseVariableList("Ni,Co");
    o.deckPath = (dir.path() / "jura.dat").string();
    o.cell = std::array<double, 2>{0.25, 0.25};
    o.independent = true;
    o.models = {c.kind};
    const DeckRun result = run(o);
    const DeckPlan plan = planDeck(o);
    EXPECT_EQ(plan.findings.empty(), c.legal);
    EXPECT_EQ(result.status, c.legal ? 0 : 1) << result.error;
    // The notes are there for a legal set too; only the findings must be empty in that case.
    EXPECT_FALSE(plan.analysisNotes.empty());
    // The deck just written is checked on its own, as the check command would do it, and the lines
    // are then compared as text. A change of wording on one side only breaks this test.
    const std::string report =
        findings::formatText(check::checkDeckFile(o.deckPath, {}).findings, o.deckPath);
    // Each line is looked for together with its line end, so a longer line that merely starts the
    // same way does not count. The deck maker's own summary indents these lines by two blanks.
    for (const auto* lines : {&plan.findings, &plan.analysisNotes})
      for (const std::string& line : *lines) {
        EXPECT_NE(report.find(line + "\n"), std::string::npos) << line << "\nnot in\n" << report;
        EXPECT_NE(result.output.find("  " + line + "\n"), std::string::npos) << result.output;
      }
    for (const std::string& line : plan.findings)
      EXPECT_NE(line.find(": error: "), std::string::npos);
  }
}

// Checks the relation that ties a pair's model to the matrices of the coregionalization: the
// variogram of a sum is the sum of the two variograms plus twice their cross-variogram. Nugget and
// partial sill must each follow it.
TEST(DeckFromCsv, CoregionalizationPairsFollowTheSumIdentity) {
  ScratchDirectory dir;
  writeFile(dir.path() / "samples.csv", twoVariableCsv());
  const DeckPlan plan = planDeck(optionsFor(dir, "samples.csv"));
  ASSERT_TRUE(plan.coregionalization);
  const auto& lmc = *plan.coregionalization;
  const FittedModel& pair = plan.pairs[0];
  // Zinc is lead halved plus a little: the fit is a perfect correlation, on
  // the edge of the positive semi-definite, and the cross parts are shrunk
  // by a few millionths so that the deck's 32-bit reals stay inside.
  const double cross = 2 * (1 - plan.crossShrink);
  EXPECT_GT(plan.crossShrink, 0);
  EXPECT_LE(plan.crossShrink, 1e-4);
  // Suppose the direct parts are 4 and 1 and the cross part is 2, a perfect correlation since 4 x
  // 1 = 2 x 2. Unshrunk, the pair gets 4 + 1 + 2 x 2 = 9. With a shrink of 0.00001 the cross term
  // is 3.99996 and the pair gets 8.99996.
  EXPECT_DOUBLE_EQ(pair.nugget, lmc.nugget(0, 0) + lmc.nugget(1, 1) + cross * lmc.nugget(0, 1));
  EXPECT_DOUBLE_EQ(pair.partialSill,
                   lmc.structure(0, 0) + lmc.structure(1, 1) + cross * lmc.structure(0, 1));
  // The local variable lmc does not hide the namespace of that name here, because a name before ::
  // is never looked up among variables. The analysis takes the deck as read back, after rounding
  // to 32 bits.
  const lmc::CoregionalizationAnalysis rounded = lmc::analyseCoregionalization(plan.asRead);
  // No tolerance is given here: after the rounding the smallest eigenvalues must still not be
  // negative, which is the purpose of the shrink. The unrounded matrices further down are allowed
  // a tiny negative value from the eigenvalue computation itself.
  EXPECT_GE(rounded.nuggetSmallest, 0);
  EXPECT_GE(rounded.structuredSmallest, 0);
  // The reports list the variables first and then the pairs, so with two variables index 2 is the
  // pair.
  EXPECT_EQ(plan.reports[2].model.partialSill, pair.partialSill);
  EXPECT_EQ(pair.range, plan.variables[0].range);
  EXPECT_EQ(plan.variables[1].range, plan.variables[0].range);
  for (const Eigen::MatrixXd* m : {&lmc.nugget, &lmc.structure})
    EXPECT_GE(Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(*m).eigenvalues().minCoeff(), -1e-12);
}

// Takes gaps in either variable, written as an empty field or as NA, through to the deck: the
// switch is set, zeros stand in the gaps, and the program's own model names the same samples as
// incomplete.
TEST(DeckFromCsv, MissingValuesMakeAnUndersampledDeck) {
  ScratchDirectory dir;
  std::string csv = twoVariableCsv();
  // Sample 3 lacks zinc (empty), sample 5 lead ("NA"), sample 8 zinc ("NA").
  std::istringstream in(csv);
  std::string line, edited;
  // The header is row 0, so the row number equals the sample number, and the samples edited are 3,
  // 5 and 8.
  for (int row = 0; std::getline(in, line); ++row) {
    if (row == 3) line = line.substr(0, line.rfind(',') + 1);
    if (row == 8) line = line.substr(0, line.rfind(',') + 1) + "NA";
    if (row == 5) {
      // Lead is the last field but one. The text up to and including the comma before it is kept,
      // NA is put in, and the rest follows from the last comma on, so zinc survives.
      const auto last = line.rfind(',');
      const auto before = line.rfind(',', last - 1);
      line = line.substr(0, before + 1) + "NA" + line.substr(last);
    }
    edited += line + "\n";
  }
  writeFile(dir.path() / "samples.csv", edited);
  const DeckOptions o = optionsFor(dir, "samples.csv");
  const DeckPlan plan = planDeck(o);
  // Zinc here is lead halved plus a little: the fitted coregionalization is
  // a perfect correlation, every node's system is singular, and the check
  // of the deck as written says so: the deck is kept, the status is 1.
  const DeckRun written = run(o);
  ASSERT_EQ(written.status, 1) << written.error;
  EXPECT_NE(written.error.find("is written, but the check"), std::string::npos) << written.error;
  EXPECT_NE(written.error.find("[node-systems]"), std::string::npos) << written.error;
  EXPECT_TRUE(plan.undersampled);
  expectDeckHolds(o.deckPath, plan);
  const InputDeck deck = readDeckFile(o.deckPath);
  const DerivedModel model(deck);
  // The model numbers its points from 1, so it reports 3, 5 and 8, while the deck's arrays below
  // are indexed from 0: points[2] is sample 3 and points[4] is sample 5.
  EXPECT_EQ(
      std::vector<int32_t>(model.undersampledPoints().begin(), model.undersampledPoints().end()),
      (std::vector<int32_t>{3, 5, 8}));
  EXPECT_EQ(deck.points[2].values[1], 0.0f);
  EXPECT_EQ(deck.points[4].values[0], 0.0f);
}

// Zinc in units 10^5 times too small: its values need 6 digits before the
// point and its variances 13, wider than the program's fields. The deck
// maker says so with the power of ten to divide zinc by; divided by it,
// the run prints no asterisks and the warning is gone. (One variable: the
// pair sums of so large sills lose the model of coregionalization to
// single precision, which the check reports on its own.)
TEST(DeckFromCsv, ValuesTooWideForTheFieldsAreForeseenWithThePowerToDivideBy) {
  // Rewrites only the last column and copies the header as it is. The scaled number is written in
  // a form that reads back as the same double, so the scaling adds no rounding of its own.
  const auto scaledCsv = [](double zincFactor) {
    std::istringstream in(twoVariableCsv());
    std::string line, csv;
    std::getline(in, line);
    csv = line + "\n";
    while (std::getline(in, line)) {
      const size_t comma = line.rfind(',');
      csv += line.substr(0, comma + 1) +
             companion::formatRoundTrip(std::stod(line.substr(comma + 1)) * zincFactor) + "\n";
    }
    return csv;
  };
  // Runs the estimation program itself on out.dat and looks for asterisks in its results. In this
  // way the warning is held against what the program really prints, not against the deck maker's
  // own forecast.
  const auto asterisksOfRun = [](const ScratchDirectory& dir) {
    const cokmap::testing::ProcessResult r =
        cokmap::testing::runProcess(COKMAP_BINARY, dir.path(), {{"out.dat"}, {}, {}});
    EXPECT_EQ(r.status, 0) << r.error;
    return cokmap::testing::resultsHoldAsterisks(r.output, dir.path());
  };

  ScratchDirectory wide;
  writeFile(wide.path() / "samples.csv", scaledCsv(1e5));
  const DeckRun warned = run(optionsFor(wide, "samples.csv", "zinc"));
  // The forecast is a warning only: the deck is written and the status stays 0.
  ASSERT_EQ(warned.status, 0) << warned.error;
  EXPECT_NE(warned.error.find("warning: variable 1 (zinc): "), std::string::npos) << warned.error;
  EXPECT_NE(warned.error.find("[field-too-wide]"), std::string::npos) << warned.error;
  // The match keeps iterators into the string that was searched. It may be returned from the
  // lambda because warned.error lives on, unchanged, to the end of the test.
  const std::smatch power = [&] {
    std::smatch m;
    std::regex_search(warned.error, m, std::regex("divide variable 1 \\(zinc\\) by 10\\^([0-9]+)"));
    return m;
  }();
  // The exponent captured here is used twice below, in the advice expected and in the option of
  // the second run, so a failed match has to stop the test.
  ASSERT_FALSE(power.empty()) << warned.error;
  EXPECT_NE(warned.error.find(": --vars zinc/1e" + power[1].str() + " [field-too-wide]"),
            std::string::npos)
      << warned.error;
  EXPECT_TRUE(asterisksOfRun(wide));

  // The advice taken as written: the same samples, zinc divided by --vars.
  ScratchDirectory divided;
  writeFile(divided.path() / "samples.csv", scaledCsv(1e5));
  const DeckRun clean = run(optionsFor(divided, "samples.csv", "zinc/1e" + power[1].str()));
  ASSERT_EQ(clean.status, 0) << clean.error;
  EXPECT_EQ(clean.error.find("[field-too-wide]"), std::string::npos) << clean.error;
  EXPECT_FALSE(asterisksOfRun(divided));
}

// In a deck with gaps a zero means "missing", so a measured zero could not be told from a gap. Row
// 1 has lead 0 and row 2 lacks zinc. Together they force a refusal that names the row and the
// cure, before any deck is written.
TEST(DeckFromCsv, TrueZeroInAnUndersampledDeckIsRefused) {
  ScratchDirectory dir;
  writeFile(dir.path() / "s.csv",
            "east,north,lead,zinc\n1,1,0,5\n2,7,3,NA\n5,2,4,6\n8,8,2,7\n4,4,1,3\n");
  const DeckRun r = run(optionsFor(dir, "s.csv"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.error.find("row 1"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("shift"), std::string::npos) << r.error;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.dat"));
}

// Rows 1 and 3 share the place (1, 1), and the second of them has no zinc. The same samples go
// through each rule, so one table shows refusal, averaging, and keeping the first or the last.
TEST(DeckFromCsv, DuplicatesAreReportedAndMergedOnRequest) {
  const std::string csv =
      "east,north,lead,zinc\n1,1,2,5\n3,7,3,8\n1,1,4,NA\n5,2,4,6\n8,8,2,7\n4,4,1,3\n";
  struct Case {
    // For the refusing rule only the status is looked at; its remaining numbers are fillers, as
    // the loop moves on before a deck would be read.
    DuplicateRule rule;
    int status;
    float lead, zinc;  // the merged sample
    int undersampled;  // the last sample's zinc is missing
  };
  // Mean gives lead (2 + 4) / 2 = 3 and zinc 5, because the missing value is left out of the
  // average. First keeps 2 and 5. Last keeps 4 and the gap, which the deck stores as 0 and which
  // turns the undersampled switch on.
  for (const Case& c :
       {Case{DuplicateRule::Refuse, 2, 0, 0, 0}, Case{DuplicateRule::Mean, 0, 3, 5, 0},
        Case{DuplicateRule::First, 0, 2, 5, 0}, Case{DuplicateRule::Last, 0, 4, 0, 1}}) {
    SCOPED_TRACE(static_cast<int>(c.rule));
    ScratchDirectory dir;
    writeFile(dir.path() / "s.csv", csv);
    DeckOptions o = optionsFor(dir, "s.csv");
    o.duplicates = c.rule;
    const DeckRun r = run(o);
    ASSERT_EQ(r.status, c.status) << r.error;
    if (c.status == 2) {
      EXPECT_NE(r.error.find("row 1 (2, 5)"), std::string::npos) << r.error;
      EXPECT_NE(r.error.find("row 3 (4, NA)"), std::string::npos) << r.error;
      // Every cure is named, and the user chooses.
      for (const char* cure : {"--duplicates mean", "--duplicates first", "--duplicates last",
                               "make a deck per survey"})
        EXPECT_NE(r.error.find(cure), std::string::npos) << r.error;
      EXPECT_FALSE(std::filesystem::exists(o.deckPath));
      continue;
    }
    const InputDeck deck = readDeckFile(o.deckPath);
    // Six rows with one pair merged leave five points, and the merged sample takes the place of
    // the first of the two.
    ASSERT_EQ(deck.pointCount(), 5);
    EXPECT_EQ(deck.points[0].values[0], c.lead);
    EXPECT_EQ(deck.points[0].values[1], c.zinc);
    EXPECT_EQ(deck.options.undersampledSwitch, c.undersampled);  // the NA merged away, or kept
  }
}

// One refusal: the samples as text, the variables, a change to the options and the message
// expected. An empty adjust means that the options stay as they are, so the loop tests it before
// the call.
struct BadInput {
  const char* name;
  std::string csv;
  std::string vars;
  std::function<void(DeckOptions&)> adjust;
  std::string message;  // a part of the error message
};

// Each case has to end in status 2 with its own message and leave nothing behind, whichever stage
// notices the trouble: reading the fields, the expressions, the grid, the bins or the fits.
TEST(DeckFromCsv, BadInputIsAClearErrorAndWritesNothing) {
  const std::string good = "east,north,lead,zinc\n1,1,2,5\n3,7,3,8\n5,2,4,6\n8,8,2,7\n4,4,1,3\n";
  const std::vector<BadInput> cases = {
      {"missing field", good, "lead,copper", {}, "no field named copper"},
      {"non-numeric value",
       "east,north,lead,zinc\n1,1,2,5\n3,7,abc,8\n5,2,4,6\n",
       "lead,zinc",
       {},
       "row 2 (line 3), field lead: \"abc\" is not a number"},
      {"non-numeric coordinate",
       "east,north,lead\n1,1,2\n3,x7,3\n5,2,4\n",
       "lead",
       {},
       "row 2 (line 3), field north: \"x7\" is not a number"},
      {"missing coordinate",
       "east,north,lead\n1,1,2\n3,,3\n5,2,4\n",
       "lead",
       {},
       "field north: the coordinate is missing"},
      {"fewer than 3 samples",
       "east,north,lead\n1,1,2\n3,7,3\n",
       "lead",
       {},
       "2 sample(s) with values; at least 3 are needed"},
      {"extent without nodes", good, "lead",
       [](DeckOptions& o) {
         // The order is west, south, east, north. West 10 lies beyond east 5, so there is no width
         // to place a node in.
         o.extent = std::array<double, 4>{10, 0, 5, 10};
       },
       "holds no grid node"},
      {"more than five variables",
       "east,north,a,b,c,d,e,f\n1,1,1,2,3,4,5,6\n",
       "a,b,c,d,e,f",
       {},
       "6 variables named; the program estimates at most five"},
      {"logarithm of zero",
       "east,north,lead\n1,1,2\n3,7,0\n5,2,4\n",
       "log(lead)",
       {},
       "row 2 (line 3): log(lead) gives no value although the sample has every field"},
      {"an unknown function",
       good,
       "lead,foo(zinc)",
       {},
       "--vars: foo(zinc): \"foo\" (character 1) is not a function an expression may call"},
      {"an expression that is not one", good, "zinc/", {}, "--vars: zinc/: "},
      {"an expression of a field of text",
       "east,north,lead,zinc,label\n1,1,2,5,a\n3,7,3,8,b\n5,2,4,6,c\n",
       "lead,zinc+label",
       {},
       "--vars: zinc+label: field label holds text that is not a number ("},
      // A quoted name that is no field's is text to the engine.
      {"an expression that gives text",
       good,
       "lead,\"nothing\"",
       {},
       "row 1 (line 2): \"nothing\" gives text"},
      {"cell not positive", good, "lead",
       [](DeckOptions& o) {
         o.cell = std::array<double, 2>{0, 5};
       },
       "the cell size must be positive"},
      {"sample at the terminator's place",
       "east,north,lead\n0,0,2\n3,7,3\n5,2,4\n",
       "lead",
       {},
       "would end the deck's data"},
      {"no such source", "", "lead", [](DeckOptions& o) { o.source.path += ".missing"; },
       "cannot be read as a vector source"},
      {"variable named twice", good, "lead,zinc,lead", {}, "lead is named twice"},
      {"range not positive", good, "lead", [](DeckOptions& o) { o.range = -3; },
       "--range: must be positive"},
      {"more bins than the fits can weigh", good, "lead",
       [](DeckOptions& o) {
         // 100 / 0.001 asks for 100000 bins, ten times the number allowed.
         o.cutoff = 100;
         o.width = 0.001;
       },
       "--width 0.001: the cutoff 100 holds 100000 bins of that width, more than the 10000"},
      {"variogram maps of more cells than they are made with", good, "lead",
       [](DeckOptions& o) {
         // 100 / 0.25 = 400 cells on either side of the centre cell make 2 x 400 + 1 = 801 a side.
         // The 400 bins are well within the limit on bins, so it is the map that is refused.
         o.cutoff = 100;
         o.width = 0.25;
         // The path is built on variogramsPath, which the loop sets before it calls adjust; a map
         // written by mistake would therefore land in the scratch directory and be counted.
         o.variogramMapCsvPath = o.variogramsPath + ".map.csv";
       },
       "--width 0.25: the variogram maps would have 801 cells a side"},
      {"an anisotropy search over more bins than it can try",
       [] {
         // 40 scattered points: some 700 distinct distances, each its own bin.
         std::string csv = "east,north,lead\n";
         // The products are taken in 64 bits because the cube outgrows 32: at k = 40 it is 64000 x
         // 104729, about 6.7 thousand million. The remainders divided by 10 spread the points over
         // roughly 0 to 100 in both directions.
         for (int k = 1; k <= 40; ++k)
           csv += std::to_string(1LL * k * k * 7919 % 1009 / 10.0) + "," +
                  std::to_string(1LL * k * k * k * 104729 % 997 / 10.0) + "," +
                  std::to_string(k % 5 + 1) + "\n";
         return csv;
       }(),
       "lead",
       [](DeckOptions& o) {
         // No two points can be more than about 142 apart, so a cutoff of 200 takes in all 780
         // pairs. 200 / 0.02 = 10000 bins just meets the general limit on bins, which lets the
         // case get as far as the limit of the anisotropy search.
         o.cutoff = 200;
         o.width = 0.02;
         o.directions = evenDirections(1);
         o.anisotropy = parseAnisotropy("auto");
       },
       "directional bins (1 direction), more than the 500 it can search"},
      {"mixed models in a coregionalization", good, "lead,zinc",
       [](DeckOptions& o) {
         // One model per variable is possible only when each is fitted on its own. A
         // coregionalization shares its structure among the variables, so the message points to
         // the option that allows the mixture.
         o.models = {VariogramModel::Spherical, VariogramModel::Gaussian};
       },
       "--independent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    writeFile(dir.path() / "s.csv", c.csv);
    DeckOptions o = optionsFor(dir, "s.csv", c.vars);
    // A picture and a table are asked for in every case, so that the count of files at the end
    // covers these outputs as well as the deck.
    o.plotPath = (dir.path() / "v.png").string();
    o.variogramsPath = (dir.path() / "v.csv").string();
    if (c.adjust) c.adjust(o);
    const DeckRun r = run(o);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    // rfind with position 0 can match only at the start of the text, so this reads as "starts
    // with".
    EXPECT_EQ(r.error.rfind("cokmap-deck: ", 0), 0u) << r.error;
    EXPECT_EQ(dir.files().size(), 1u) << "only the samples remain";
  }
}

// One existing output is enough to stop the whole run: the old table keeps its content and the
// deck, which did not exist, is not written either. With force the same options go through and the
// table is replaced.
TEST(DeckFromCsv, ExistingOutputsAreKeptWithoutForce) {
  ScratchDirectory dir;
  writeFile(dir.path() / "samples.csv", twoVariableCsv());
  writeFile(dir.path() / "v.csv", "old");
  DeckOptions o = optionsFor(dir, "samples.csv");
  o.variogramsPath = (dir.path() / "v.csv").string();
  const DeckRun refused = run(o);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.error.find("v.csv"), std::string::npos) << refused.error;
  EXPECT_EQ(readFile(dir.path() / "v.csv"), "old");
  EXPECT_FALSE(std::filesystem::exists(o.deckPath));
  o.force = true;
  EXPECT_EQ(run(o).status, 0);
  EXPECT_EQ(
      readFile(dir.path() / "v.csv").rfind("variogram,np,dist,gamma,fitted,direction,alpha\n", 0),
      0u);
}

// The pair visits are counted before the first pair is visited: beyond the
// budget nothing is computed or written; at the budget, or with the samples
// thinned below it, the run goes through. 24 samples give 276 pairs, each
// visited at 4 + 4 for two variables, and 4 + 2 x 2 more for the maps.
TEST(DeckFromCsv, TheVariographyBudgetIsCheckedBeforeAnyPairIsVisited) {
  // A budget with its outcome. The texts are looked for in the error when the run is refused and
  // in the summary when it succeeds.
  struct Case {
    const char* name;
    std::function<void(DeckOptions&)> adjust;
    int status;
    std::vector<std::string> said;  // in the error (refused) or the summary
  };
  const std::vector<Case> cases = {
      {"beyond the budget",
       [](DeckOptions& o) { o.pairBudget = 2207; },
       2,
       {"samples.csv: 24 samples give 276 pairs x 8 = 2208 pair visits (4 per pair in each "
        "sweep, 1 per variogram), more than the limit of 2207",
        "--subsample 23 or fewer (the deck keeps every sample)",
        "--max-pairs 2208 or --max-pairs unlimited", "Try 'cokmap-deck --help'"}},
      {"the maps count too",
       [](DeckOptions& o) {
         // 3000 would cover the 2208 visits of the variograms alone. With the maps each pair
         // counts 16 instead of 8, and 276 x 16 = 4416 goes beyond it.
         o.pairBudget = 3000;
         o.variogramMapPath = o.deckPath + ".map.png";
       },
       2,
       {"276 pairs x 16 = 4416 pair visits"}},
      {"at the budget", [](DeckOptions& o) { o.pairBudget = 2208; }, 0, {"wrote "}},
      {"unlimited", [](DeckOptions& o) { o.pairBudget = std::nullopt; }, 0, {"wrote "}},
      {"thinned below it",
       [](DeckOptions& o) {
         // All 24 samples would need 2208 visits, more than 2000. Twenty samples give 190 pairs,
         // and 190 x 8 = 1520 stays below, so this passes only if the count is made after the
         // thinning.
         o.pairBudget = 2000;
         o.subsample = 20;
       },
       0,
       {"variograms from 20 of the 24 samples, drawn at random (--seed 1)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    writeFile(dir.path() / "samples.csv", twoVariableCsv());
    DeckOptions o = optionsFor(dir, "samples.csv");
    // The baseline options silence the summary, but the successful cases look for their text in
    // it.
    o.quiet = false;
    o.plotPath = (dir.path() / "v.png").string();
    c.adjust(o);
    const DeckRun r = run(o);
    EXPECT_EQ(r.status, c.status) << r.error;
    for (const auto& text : c.said)
      EXPECT_NE((c.status == 0 ? r.output : r.error).find(text), std::string::npos)
          << r.output << r.error;
    if (c.status != 0) {
      EXPECT_EQ(dir.files().size(), 1u) << "only the samples remain";
    }
  }
}

// The variograms of a subsample: the same draw for the same seed, another
// for another, in the table's order; the deck keeps every sample.
TEST(DeckFromCsv, ASubsampleIsDrawnReproduciblyAndTheDeckKeepsEverySample) {
  ScratchDirectory dir;
  writeFile(dir.path() / "samples.csv", twoVariableCsv());
  DeckOptions o = optionsFor(dir, "samples.csv");
  o.subsample = 12;
  // Reads through the optional subset, so it may be called only on a plan that was really thinned;
  // the ASSERT below makes sure of that for the first one.
  const auto labels = [](const DeckPlan& plan) {
    std::vector<std::string> l;
    for (const Sample& s : plan.subset->samples) l.push_back(s.label);
    return l;
  };
  const DeckPlan first = planDeck(o);
  ASSERT_TRUE(first.subset);
  EXPECT_EQ(first.subset->samples.size(), 12u);
  EXPECT_EQ(first.samples.samples.size(), 24u);
  EXPECT_EQ(labels(planDeck(o)), labels(first));
  EXPECT_EQ(planDeck(o).deckText, first.deckText);
  std::vector<std::string> sorted = labels(first);
  // The labels are compared by the number inside them. Sorted as plain text, row 10 would come
  // before row 2 and the order of the table would look wrong.
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(a.find_first_of("0123456789"))) <
           std::stoi(b.substr(b.find_first_of("0123456789")));
  });
  EXPECT_EQ(sorted, labels(first)) << "the table's order";
  o.seed = 2;
  EXPECT_NE(labels(planDeck(o)), labels(first));
  // Asking for as many as there are draws nothing, and the optional stays empty instead of holding
  // a full copy.
  o.subsample = 24;
  EXPECT_FALSE(planDeck(o).subset) << "no fewer than all: every sample";
}

// Holds the two variogram outputs against the plan they come from: the table by counting rows per
// variogram, and the picture by looking at the pixel where each bin's dot has to be.
TEST(DeckFromCsv, VariogramTableAndPictureHoldEveryBin) {
  ScratchDirectory dir;
  writeFile(dir.path() / "samples.csv", twoVariableCsv());
  DeckOptions o = optionsFor(dir, "samples.csv");
  o.variogramsPath = (dir.path() / "v.csv").string();
  o.plotPath = (dir.path() / "v.png").string();
  // With this option the picture has one panel per report, pair sums included, which is the layout
  // that variogramPanels rebuilds further down.
  o.pairSumPanels = true;
  const DeckPlan plan = planDeck(o);
  ASSERT_EQ(run(o).status, 0);
  std::istringstream csv(readFile(dir.path() / "v.csv"));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "variogram,np,dist,gamma,fitted,direction,alpha");
  std::size_t rows = 0, expected = 0;
  std::map<std::string, int> perVariogram;
  while (std::getline(csv, line)) {
    ++rows;
    // Rows are counted under the name in their first column. The sum over all names is compared as
    // well, so rows under an unexpected name would be noticed.
    ++perVariogram[line.substr(0, line.find(','))];
  }
  for (const auto& report : plan.reports) {
    expected += report.bins.size();
    EXPECT_EQ(perVariogram[report.name], static_cast<int>(report.bins.size())) << report.name;
  }
  // And the cross-variogram's bins.
  EXPECT_EQ(perVariogram["lead.zinc"], static_cast<int>(plan.experimental.at(0, 1).size()));
  expected += plan.experimental.at(0, 1).size();
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(plan.reports.size(), 3u);  // lead, zinc, lead+zinc
  EXPECT_EQ(plan.reports[2].name, "lead+zinc");
  // The picture: a panel per variogram, each bin a dot where the panel's
  // frame puts it, the fitted model through the panel.
  const draw::ChartPanels panels = variogramPanels(plan.reports, plan.bins.cutoff, "t", "s");
  ASSERT_EQ(panels.charts.size(), plan.reports.size());
  // The size and the frames come from the drawing code's own functions. The test therefore finds
  // the dots by the same mapping the picture is made with and holds no pixel numbers of its own.
  const draw::PictureSize size = draw::panelPictureSize(panels);
  const std::vector<draw::Frame> frames = draw::panelFrames(panels, size.width, size.height);
  cairo_surface_t* png = cairo_image_surface_create_from_png((dir.path() / "v.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(png), size.width);
  ASSERT_EQ(cairo_image_surface_get_height(png), size.height);
  // Reads one pixel of the picture. Cairo stores it as a 32-bit word in the machine's byte order
  // with red, green and blue in the lower 24 bits, so shifts work on either byte order. Rows are a
  // stride apart, which can be more than the width, and the fractions are cut off to get the pixel
  // that contains the point.
  const auto pixel = [&](double x, double y) {
    const unsigned char* data = cairo_image_surface_get_data(png);
    const auto row = static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(png);
    const uint32_t word = reinterpret_cast<const uint32_t*>(data + row)[static_cast<int>(x)];
    return draw::Rgb{static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
                     static_cast<uint8_t>(word)};
  };
  for (std::size_t r = 0; r < plan.reports.size(); ++r) {
    SCOPED_TRACE(plan.reports[r].name);
    const draw::Chart& chart = panels.charts[r];
    EXPECT_EQ(chart.title, plan.reports[r].name);
    ASSERT_EQ(chart.points.size(), 1u);
    ASSERT_EQ(chart.lines.size(), 1u);
    ASSERT_EQ(chart.points[0].points.size(), plan.reports[r].bins.size());
    for (const VariogramBin& bin : plan.reports[r].bins)
      EXPECT_EQ(pixel(frames[r].deviceX(bin.distance), frames[r].deviceY(bin.gamma)),
                chart.points[0].style.fill)
          << "bin at " << bin.distance;
    // The model from its nugget just above zero lag to the cutoff.
    const auto& curve = chart.lines[0].points;
    // The curve must not start at lag 0, where a variogram is 0 by definition: the nugget appears
    // only just beyond it. Its first value is close to the nugget rather than equal, since the
    // structure has already risen a little.
    EXPECT_GT(curve.front().x, 0);
    EXPECT_NEAR(curve.front().y, plan.reports[r].model.nugget, 1e-9 * plan.reports[r].model.sill());
    EXPECT_EQ(curve.back().x, plan.bins.cutoff);
    EXPECT_EQ(curve.back().y, plan.reports[r].model.gamma(plan.bins.cutoff));
  }
  cairo_surface_destroy(png);
}

// gstat's layout: directs on the diagonal, the cross-variogram below it
// with its cross model (the coregionalization's, or half the pair sum's
// model less the directs' when each is fitted on its own), the cell above
// blank; with directions a series and a line per direction.
TEST(DeckFromCsv, ThePictureShowsTheCrossVariogramBelowTheDiagonal) {
  ScratchDirectory dir;
  writeFile(dir.path() / "samples.csv", twoVariableCsv());
  DeckOptions o = optionsFor(dir, "samples.csv");
  o.plotPath = (dir.path() / "v.png").string();
  for (const bool independent : {false, true}) {
    SCOPED_TRACE(independent ? "independent" : "coregionalization");
    o.independent = independent;
    // Both passes of the loop write the same deck and picture in one directory, so the second
    // would be refused without this.
    o.force = true;
    const DeckPlan plan = planDeck(o);
    ASSERT_EQ(run(o).status, independent && !plan.findings.empty() ? 1 : 0);
    const draw::ChartPanels panels = coregionalizationPanels(plan, "t", "s");
    // Four panels in two columns, filled row by row: 0 is lead, 1 the blank above the diagonal, 2
    // the cross-variogram and 3 zinc.
    ASSERT_EQ(panels.charts.size(), 4u);
    EXPECT_EQ(panels.columns, 2);
    EXPECT_EQ(panels.charts[0].title, "lead");
    EXPECT_TRUE(panels.charts[1].title.empty());
    EXPECT_TRUE(panels.charts[1].points.empty());
    EXPECT_EQ(panels.charts[3].title, "zinc");
    const draw::Chart& cross = panels.charts[2];
    EXPECT_EQ(cross.title, "lead.zinc");
    const auto bins = plan.experimental.at(0, 1);
    ASSERT_EQ(cross.points.size(), 1u);
    ASSERT_EQ(cross.points[0].points.size(), bins.size());
    const double h = plan.bins.cutoff;
    // With separate fits there is no cross model to ask, so it is derived from the pair sum. If at
    // the cutoff the sum's model is 9 and the direct ones are 4 and 1, the cross value is (9 - 4 -
    // 1) / 2 = 2.
    const double expected =
        independent
            ? (plan.pairs[0].gamma(h) - plan.variables[0].gamma(h) - plan.variables[1].gamma(h)) / 2
            : plan.coregionalization->entry(0, 1).gamma(h);
    EXPECT_DOUBLE_EQ(cross.lines[0].points.back().y, expected);
    // The dots are where the frame puts them in the picture written.
    const draw::PictureSize size = draw::panelPictureSize(panels);
    const std::vector<draw::Frame> frames = draw::panelFrames(panels, size.width, size.height);
    cairo_surface_t* png = cairo_image_surface_create_from_png((dir.path() / "v.png").c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(png), size.width);
    // Cairo wants a flush before the memory of a surface is read directly.
    cairo_surface_flush(png);
    const unsigned char* data = cairo_image_surface_get_data(png);
    for (std::size_t k = 0; k < bins.size(); ++k) {
      const auto x = static_cast<int>(frames[2].deviceX(bins[k].distance));
      const auto y = static_cast<std::ptrdiff_t>(frames[2].deviceY(bins[k].gamma));
      const uint32_t word =
          reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(png))[x];
      EXPECT_EQ((draw::Rgb{static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
                           static_cast<uint8_t>(word)}),
                cross.points[0].style.fill)
          << "bin " << k;
    }
    cairo_surface_destroy(png);
  }
  o.independent = false;
  o.directions = evenDirections(3);
  const DeckPlan plan = planDeck(o);
  const draw::ChartPanels panels = coregionalizationPanels(plan, "t", "s");
  // Panel 1 is left out because it is the blank one and has neither points nor lines.
  for (const std::size_t c : {0u, 2u, 3u}) {
    ASSERT_EQ(panels.charts[c].points.size(), 3u);
    ASSERT_EQ(panels.charts[c].lines.size(), 3u);
    // Line d and dots d must share a colour; it is what tells the reader of the picture which
    // model belongs to which direction.
    for (std::size_t d = 0; d < 3; ++d)
      EXPECT_EQ(panels.charts[c].lines[d].style.colour, panels.charts[c].points[d].style.fill);
  }
}

// A GeoPackage or a shapefile with the same samples as the CSV, as point
// features.
void writePoints(const char* driverName, const std::filesystem::path& path,
                 const std::string& csv) {
  // The drivers have to be registered before one can be looked up by name. Calling this again for
  // a second file does no harm.
  GDALAllRegister();
  GDALDriverH driver = GDALGetDriverByName(driverName);
  ASSERT_NE(driver, nullptr);
  // A vector dataset is created with no raster size, no bands and no pixel type.
  GDALDatasetH dataset = GDALCreate(driver, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(dataset, nullptr);
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, 28992);
  OGRLayerH layer = GDALDatasetCreateLayer(dataset, "samples", srs, wkbPoint, nullptr);
  for (const char* name : {"lead", "zinc"}) {
    OGRFieldDefnH field = OGR_Fld_Create(name, OFTReal);
    // TRUE lets the driver adjust the field to what its format can hold instead of rejecting it.
    OGR_L_CreateField(layer, field, TRUE);
    OGR_Fld_Destroy(field);
  }
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<double> v;
    std::istringstream fields(line);
    std::string item;
    while (std::getline(fields, item, ',')) v.push_back(std::stod(item));
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    // The fields are addressed in the order they were created, lead as 0 and zinc as 1. The
    // columns of the row are id, east, north, lead, zinc, so the values are v[3] and v[4] and the
    // coordinates v[1] and v[2].
    OGR_F_SetFieldDouble(feature, 0, v[3]);
    OGR_F_SetFieldDouble(feature, 1, v[4]);
    OGRGeometryH point = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(point, 0, v[1], v[2]);
    // The feature takes over the point here, so the point is not destroyed separately; it goes
    // with the feature below.
    OGR_F_SetGeometryDirectly(feature, point);
    ASSERT_EQ(OGR_L_CreateFeature(layer, feature), OGRERR_NONE);
    OGR_F_Destroy(feature);
  }
  OSRDestroySpatialReference(srs);
  // Closing writes out whatever is still buffered. A reader that opened the file earlier could
  // find it incomplete.
  GDALClose(dataset);
}

// The same 24 samples as text and as point features must lead to the same deck, value for value.
// Only the features bring a CRS along, and it has to reach both the plan and the deck's comment.
TEST(DeckFromGeoPackage, HoldsTheSameTablesAsTheCsvAndNamesItsCrs) {
  ScratchDirectory dir;
  const std::string csv = twoVariableCsv();
  writeFile(dir.path() / "samples.csv", csv);
  writePoints("GPKG", dir.path() / "samples.gpkg", csv);
  DeckOptions fromCsv = optionsFor(dir, "samples.csv");
  DeckOptions fromGpkg = optionsFor(dir, "samples.gpkg");
  // Without field names the coordinates come from the point geometry itself.
  fromGpkg.source.xField.clear();
  fromGpkg.source.yField.clear();
  fromGpkg.deckPath = (dir.path() / "gpkg.dat").string();
  const DeckPlan a = planDeck(fromCsv);
  const DeckPlan b = planDeck(fromGpkg);
  ASSERT_EQ(run(fromGpkg).status, 0);
  expectDeckHolds(fromGpkg.deckPath, b);
  EXPECT_EQ(b.samples.crs, "EPSG:28992");
  // Features are labelled by their own number, which starts at 1 in this source, so index 4 is
  // feature 5.
  EXPECT_EQ(b.samples.samples[4].label, "feature 5");
  ASSERT_EQ(a.asRead.pointCount(), b.asRead.pointCount());
  for (int p = 0; p < a.asRead.pointCount(); ++p) {
    EXPECT_EQ(a.asRead.points[p].x, b.asRead.points[p].x);
    EXPECT_EQ(a.asRead.points[p].values, b.asRead.points[p].values);
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(a.asRead.variograms[k].sill, b.asRead.variograms[k].sill);
    EXPECT_EQ(a.asRead.variograms[k].range, b.asRead.variograms[k].range);
  }
  EXPECT_EQ(a.asRead.crossVariograms[0].sill, b.asRead.crossVariograms[0].sill);
  // The samples' own CRS is recorded in the deck, for the map to take.
  EXPECT_EQ(readDeckCrs(fromGpkg.deckPath), "EPSG:28992");
  EXPECT_EQ(readDeckCrs(fromCsv.deckPath), "");
}

// --crs gives the CSV's coordinates a CRS, over a source's own, recorded in
// the deck's grid comment (which the program skips) and said in the
// summary; one GDAL and PROJ do not know is refused.
TEST(DeckCrs, TheCrsGivenOnceIsRecordedInTheDeck) {
  ScratchDirectory dir;
  const std::string csv = twoVariableCsv();
  writeFile(dir.path() / "samples.csv", csv);
  writePoints("GPKG", dir.path() / "samples.gpkg", csv);
  struct Case {
    const char* samples;
    std::string crs;
    std::string recorded;
    std::string said;  // in the summary
  };
  const std::vector<Case> cases = {
      {"samples.csv", "EPSG:21781", "EPSG:21781",
       "coordinate reference system: EPSG:21781 (--crs), recorded in the deck for cokmap-map"},
      {"samples.csv", "+proj=longlat +datum=WGS84 +no_defs", "+proj=longlat +datum=WGS84 +no_defs",
       "(--crs)"},
      {"samples.gpkg", "EPSG:2056", "EPSG:2056",
       "--crs EPSG:2056 replaces the samples' own CRS EPSG:28992"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crs);
    DeckOptions o = optionsFor(dir, c.samples);
    // The table mixes both kinds of source, and the features have no coordinate fields to name.
    if (std::string(c.samples).ends_with(".gpkg")) {
      o.source.xField.clear();
      o.source.yField.clear();
    }
    o.crs = c.crs;
    o.quiet = false;
    o.force = true;
    const DeckRun r = run(o);
    // Status 1 is let through on purpose: a deck that the check complains about is still written
    // and still carries its CRS. Only a refusal would make the lines below pointless.
    ASSERT_NE(r.status, 2) << r.error;
    EXPECT_EQ(readDeckCrs(o.deckPath), c.recorded);
    EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    // The program reads the deck as before: the comment is skipped.
    EXPECT_EQ(readDeckFile(o.deckPath).grid.columnCount, planDeck(o).grid.columnCount);
  }
  // The deck of the loop is still there and force is off, which could be refused with status 2 as
  // well. It is the text of the message that ties the refusal to the CRS.
  DeckOptions bad = optionsFor(dir, "samples.csv");
  bad.crs = "EPSG:99999999";
  const DeckRun refused = run(bad);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.error.find("--crs 'EPSG:99999999': not a CRS that GDAL and PROJ know"),
            std::string::npos)
      << refused.error;
}

// As for the GeoPackage, now through a format that keeps its attributes as decimal text and its
// CRS in a file beside the points. The six-digit sample values survive this, so the 32-bit reals
// are compared exactly.
TEST(DeckFromShapefile, ReadsThePointsOfTheShapefile) {
  ScratchDirectory dir;
  const std::string csv = twoVariableCsv();
  writeFile(dir.path() / "samples.csv", csv);
  writePoints("ESRI Shapefile", dir.path() / "samples.shp", csv);
  DeckOptions fromShp = optionsFor(dir, "samples.shp");
  fromShp.source.xField.clear();
  fromShp.source.yField.clear();
  const DeckPlan a = planDeck(optionsFor(dir, "samples.csv"));
  const DeckPlan b = planDeck(fromShp);
  ASSERT_EQ(b.asRead.pointCount(), a.asRead.pointCount());
  for (int p = 0; p < a.asRead.pointCount(); ++p) {
    EXPECT_EQ(b.asRead.points[p].x, a.asRead.points[p].x);
    EXPECT_EQ(b.asRead.points[p].y, a.asRead.points[p].y);
    EXPECT_EQ(b.asRead.points[p].values, a.asRead.points[p].values);
  }
  EXPECT_EQ(b.samples.crs, "EPSG:28992");
}

// A cell size with an optional extent, and the grid they must give. Without an extent the box
// around the samples is used.
struct GridCase {
  const char* name;
  std::array<double, 2> cell;
  std::optional<std::array<double, 4>> extent;
  int32_t rows, columns;
  double westEdge, southEdge;  // the extent's corner the cells start from
};

// Node centres fill the extent: node (i, j) at X = west + (j - 1/2) dx,
// Y = north - (i - 1/2) dy, checked through the program's own placement.
TEST(GridRecord, NodeCentresFillTheExtentAsTheProgramPlacesThem) {
  // These samples span 103 to 188 and 207 to 249. In whole cells of 20 that becomes 100 to 200 and
  // 200 to 260, hence 5 columns and 3 rows. An extent 10 wide with cells of 3 grows east to 12 and
  // gets 4 columns; the west and south edges stay where they were given.
  const std::vector<Location> samples = {{103, 207}, {151, 249}, {188, 231}};
  const std::vector<GridCase> cases = {
      {"extent of whole cells", {2, 2}, std::array<double, 4>{0, 0, 10, 6}, 3, 5, 0, 0},
      {"extent grown east and north", {3, 2}, std::array<double, 4>{0, 0, 10, 5}, 3, 4, 0, 0},
      {"rectangular cells", {2.5, 0.5}, std::array<double, 4>{-5, 10, 5, 12}, 4, 4, -5, 10},
      {"samples' box in whole cells", {20, 20}, std::nullopt, 3, 5, 100, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GridRecord g = gridFor(c.cell, c.extent, samples);
    EXPECT_EQ(g.rowCount, c.rows);
    EXPECT_EQ(g.columnCount, c.columns);
    InputDeck deck;
    deck.options.variableCount = 1;
    // The order of these fields is easy to get wrong: the largest Y comes before the largest X,
    // but the X increment before the Y increment. The casts give the program the same 32-bit reals
    // that a deck would.
    deck.grid = {g.rowCount,
                 g.columnCount,
                 static_cast<float>(g.maxY),
                 static_cast<float>(g.maxX),
                 static_cast<float>(g.incrementX),
                 static_cast<float>(g.incrementY)};
    const DerivedModel model(deck);
    for (int32_t j = 1; j <= g.columnCount; ++j)
      EXPECT_NEAR(nodeWest(model.grid(), j), c.westEdge + (j - 0.5) * c.cell[0], 1e-4)
          << "column " << j;
    // Rows count from the north, so the distance from the south edge falls as i rises. With 3 rows
    // of height 2 from south edge 0, row 1 lies at (3 - 1 + 0.5) x 2 = 5 and row 3 at 1.
    for (int32_t i = 1; i <= g.rowCount; ++i)
      EXPECT_NEAR(nodeNorth(model.grid(), i), c.southEdge + (c.rows - i + 0.5) * c.cell[1], 1e-4)
          << "row " << i;
  }
}

// The same through a whole run of the program: the NORTH and WEST it prints
// for every node are the cell centres of the extent.
TEST(GridRecord, TheProgramPrintsTheIntendedNodeCentres) {
  ScratchDirectory dir;
  writeFile(dir.path() / "s.csv", "east,north,lead\n1,1,1.5\n9,5,2.5\n4,3,0.7\n7,1,3.1\n2,5,1.1\n");
  DeckOptions o = optionsFor(dir, "s.csv", "lead");
  o.cell = std::array<double, 2>{2, 1.5};
  o.extent = std::array<double, 4>{0, 0, 10, 6};
  // The influence is far larger than the extent, whose diagonal is under 12, so every sample lies
  // within it from every node.
  o.influence = 50;
  ASSERT_EQ(run(o).status, 0);
  const auto result =
      cokmap::testing::runProcess(COKMAP_BINARY, dir.path(), {{o.deckPath}, {}, {}});
  ASSERT_EQ(result.status, 0) << result.error;
  // Matches a line of the node table: row, column, north, west and two more entries of any form.
  // An optional carriage return at the end is accepted too.
  const std::regex row(R"(^\s*(\d+)\s+(\d+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+\S+\s+\S+\r?$)");
  std::istringstream console(result.output.substr(result.output.find("ROW COL")));
  std::string line;
  int nodes = 0;
  while (std::getline(console, line)) {
    std::smatch m;
    // Headings and other text are skipped without a word, so the count of nodes after the loop is
    // what shows that the table was really recognised.
    if (!std::regex_match(line, m, row)) continue;
    const int i = std::stoi(m[1]), j = std::stoi(m[2]);
    // Row 1 is centred at 6 - 0.75 = 5.25 and row 4 at 0.75; columns run from 1 to 9 in steps of
    // 2. These numbers have exact binary forms, which makes the strict comparison reasonable.
    EXPECT_DOUBLE_EQ(std::stod(m[3]), 6 - (i - 0.5) * 1.5) << line;
    EXPECT_DOUBLE_EQ(std::stod(m[4]), (j - 0.5) * 2) << line;
    ++nodes;
  }
  EXPECT_EQ(nodes, 4 * 5);
}

// Each argument list has to be turned down with status 2, a message that starts with the command's
// name, and nothing on the normal output. The opposite case, the version, goes to the normal
// output with status 0.
TEST(CommandLine, BadArgumentsAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"--vars", "a", "only-one-operand"},
      {"samples.csv", "deck.dat"},  // no --vars
      {"--vars", "a", "--cell", "1,2,3", "s", "d"},
      {"--vars", "a", "--cell", "x", "s", "d"},
      {"--vars", "a", "--extent", "1,2,3", "s", "d"},
      {"--vars", "a", "--model", "Exp", "s", "d"},
      {"--vars", "a", "--merge-duplicates", "last", "s", "d"},
      {"--vars", "a", "--duplicates", "average", "s", "d"},
      {"--vars", "a", "--nodata", "NA", "s", "d"},
      {"--vars", "a", "--range-fit", "best", "s", "d"},
      {"--vars", "log(a", "s", "d"},
      {"--vars", "a", "--frobnicate", "s", "d"},
      {"--vars", "a", "--max-pairs", "many", "s", "d"},
      {"--vars", "a", "--max-pairs", "-5", "s", "d"},
      {"--vars", "a", "--subsample", "1", "s", "d"},
      {"--vars", "a", "--subsample", "1e3", "s", "d"},
      {"--vars", "a", "--seed", "-1", "s", "d"},
  };
  for (const auto& arguments : cases) {
    std::ostringstream output, error;
    EXPECT_EQ(deckMain(arguments, output, error), 2) << arguments[arguments.size() - 3];
    EXPECT_EQ(error.str().rfind("cokmap-deck: ", 0), 0u) << error.str();
    EXPECT_TRUE(output.str().empty());
  }
  std::ostringstream output, error;
  EXPECT_EQ(deckMain(std::vector<std::string>{"--version"}, output, error), 0);
  EXPECT_EQ(output.str(), "cokmap-deck " + std::string(versionText) + "\n");
}

// The installed command itself: its statuses, and nothing written on error.
TEST(CommandLine, TheCommandRunsAsAProcess) {
  ScratchDirectory dir;
  writeFile(dir.path() / "s.csv", "east,north,lead\n1,1,1.5\n9,5,2.5\n4,3,0.7\n7,1,3.1\n2,5,1.1\n");
  using cokmap::testing::runProcess;
  const auto help = runProcess(COKMAP_DECK_BINARY, dir.path(), {{"--help"}, {}, {}});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("Usage: cokmap-deck", 0), 0u);
  const auto bad =
      runProcess(COKMAP_DECK_BINARY, dir.path(),
                 {{"--x", "east", "--y", "north", "--vars", "copper", "s.csv", "d.dat"}, {}, {}});
  EXPECT_EQ(bad.status, 2);
  // The complete text is compared: one line with the command, the source as it was typed and the
  // reason, and no usage text after it.
  EXPECT_EQ(bad.error, "cokmap-deck: s.csv: no field named copper\n");
  EXPECT_TRUE(bad.output.empty());
  EXPECT_EQ(dir.files().size(), 1u);
  const auto good = runProcess(
      COKMAP_DECK_BINARY, dir.path(),
      {{"--x", "east", "--y", "north", "--vars", "lead", "--cell", "2", "s.csv", "d.dat"}, {}, {}});
  EXPECT_EQ(good.status, 0) << good.error;
  EXPECT_NE(good.output.find("wrote d.dat"), std::string::npos) << good.output;
  EXPECT_EQ(readDeckFile((dir.path() / "d.dat").string()).pointCount(), 5);
  // The deck of the run before is still in place, so the command refuses to replace it and names
  // the option that would allow it.
  const auto again =
      runProcess(COKMAP_DECK_BINARY, dir.path(),
                 {{"--x", "east", "--y", "north", "--vars", "lead", "s.csv", "d.dat"}, {}, {}});
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.error.find("--force"), std::string::npos) << again.error;
}

// Parses argument lists without running anything and looks at the resulting options. It covers
// values given after a blank and after an equals sign, the defaults, and options whose last
// appearance decides.
TEST(CommandLine, OptionsReachTheirFields) {
  const DeckOptions o = parseDeck(std::vector<std::string>{"--vars",
                                                           "zinc,log(cu)",
                                                           "--x",
                                                           "X",
                                                           "--y",
                                                           "Y",
                                                           "--cell",
                                                           "10,20",
                                                           "--extent=0,1,2,3",
                                                           "--model",
                                                           "Gau",
                                                           "--independent",
                                                           "--range",
                                                           "750",
                                                           "--range-fit",
                                                           "joint",
                                                           "--influence",
                                                           "500",
                                                           "--merge-duplicates",
                                                           "mean",
                                                           "--cutoff",
                                                           "900",
                                                           "--width",
                                                           "60",
                                                           "--plot",
                                                           "p.png",
                                                           "--variograms",
                                                           "v.csv",
                                                           "--force",
                                                           "in.gpkg",
                                                           "out.dat"});
  EXPECT_EQ(o.source.path, "in.gpkg");
  EXPECT_EQ(o.deckPath, "out.dat");
  ASSERT_EQ(o.source.variables.size(), 2u);
  EXPECT_EQ(o.source.variables[1].expression, "log(cu)");
  EXPECT_EQ(*o.cell, (std::array<double, 2>{10, 20}));
  EXPECT_EQ(*o.extent, (std::array<double, 4>{0, 1, 2, 3}));
  EXPECT_EQ(o.models, std::vector<VariogramModel>{VariogramModel::Gaussian});
  EXPECT_TRUE(o.independent);
  EXPECT_EQ(*o.range, 750);
  EXPECT_EQ(o.rangeFit, RangeFit::Joint);
  EXPECT_EQ(parseDeck(std::vector<std::string>{"--vars", "a", "s", "d"}).rangeFit, RangeFit::First);
  EXPECT_EQ(*o.influence, 500);
  EXPECT_EQ(o.duplicates, DuplicateRule::Mean);
  EXPECT_EQ(*o.cutoff, 900);
  EXPECT_EQ(*o.width, 60);
  EXPECT_TRUE(o.force);
  EXPECT_EQ(o.pairBudget, defaultPairBudget);
  EXPECT_FALSE(o.subsample);
  // An empty budget means no limit, and both the word and a plain 0 lead to it. The count may be
  // given with an exponent, unlike that of --subsample, which refuses 1e3.
  const auto budget = [](const char* text) {
    return parseDeck(std::vector<std::string>{"--vars", "a", "--max-pairs", text, "s", "d"})
        .pairBudget;
  };
  EXPECT_EQ(budget("3e10"), 3e10);
  EXPECT_FALSE(budget("unlimited"));
  EXPECT_FALSE(budget("0"));
  const DeckOptions thinned = parseDeck(
      std::vector<std::string>{"--vars", "a", "--subsample", "5000", "--seed", "7", "s", "d"});
  EXPECT_EQ(thinned.subsample, 5000);
  // The last of --duplicates and its older spelling --merge-duplicates decides.
  const auto rule = [](std::vector<std::string> arguments) {
    // The part under test goes first and the remaining arguments are appended, so the order of the
    // two duplicate options is exactly as each line below writes it.
    arguments.insert(arguments.end(), {"--vars", "a", "s", "d"});
    return parseDeck(arguments).duplicates;
  };
  EXPECT_EQ(rule({"--duplicates", "last"}), DuplicateRule::Last);
  EXPECT_EQ(rule({"--duplicates", "last", "--merge-duplicates", "first"}), DuplicateRule::First);
  EXPECT_EQ(rule({"--merge-duplicates", "mean", "--duplicates", "error"}), DuplicateRule::Refuse);
  const DeckOptions coded =
      parseDeck(std::vector<std::string>{"--vars", "a,b", "--nodata", "-9999,none", "s", "d"});
  // A value that begins with a minus sign is still taken as the option's value. The word none
  // becomes an empty entry that keeps its place in the list.
  EXPECT_EQ(coded.nodata, (NodataCodes{-9999.0, std::nullopt}));
  EXPECT_EQ(thinned.seed, 7u);
}

}  // namespace
}  // namespace cokmap::deckmaker
