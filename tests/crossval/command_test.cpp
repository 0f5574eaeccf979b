// The command: its table read back, its summary, its outputs and its
// refusals, in-process and as a process.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

#include "companion/exit_codes.h"
#include "core/run_error.h"
#include "core/version.h"
#include "crossval/crossval_command.h"
#include "crossval/cv_fixtures.h"
#include "crossval/cv_table.h"
#include "crossval/summary.h"
#include "draw/draw.h"

namespace cokmap::crossval {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using cokmap::testing::readFile;
using cokmap::testing::writeFile;

// The path comes back as text because runCommand takes its arguments as strings. BadCommands also
// appends ".values" to it to form a marker that is swapped for a real path before the run.
std::string conformanceDeck(const char* name) {
  return (testData() / "conformance" / name / "deck.dat").string();
}

// The command's table is held against a second computation in this process: the same deck is read,
// its model and index are built, and leaveOneOut gives the values. Records are matched by
// position, so the table's order is tested along with its contents.
TEST(CvTable, ReadsBackToTheSameValues) {
  ScratchDirectory scratch;
  const fs::path table = scratch.path() / "cv.csv";
  const CommandRun run =
      runCommand({conformanceDeck("nv2_gaussian"), "--output", table.string(), "--no-pictures"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(scratch.files().size(), 1u) << "--no-pictures writes the table only";

  const InputDeck deck = readDeckFile(conformanceDeck("nv2_gaussian"));
  const DerivedModel model(deck);
  const NeighbourIndex index(model);
  const std::vector<ValidatedValue> values = leaveOneOut(index);
  const auto records = readCsv(readFile(table));
  // The extra record is the header, which is why values[i] is compared with records[i + 1].
  ASSERT_EQ(records.size(), values.size() + 1);
  // One character more than the header is compared, so the line has to end there: an added column
  // fails the test.
  EXPECT_EQ(readFile(table).substr(0, cvTableHeader.size() + 1), std::string(cvTableHeader) + "\n");
  for (std::size_t i = 0; i < values.size(); ++i) {
    const ValidatedValue& v = values[i];
    const auto& r = records[i + 1];
    SCOPED_TRACE("record " + std::to_string(i + 1));
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(std::stoi(r[0]), v.point);
    // The coordinates are not part of a ValidatedValue; they are looked up in the deck by point
    // number. The decimal text must parse back to the float it was printed from.
    EXPECT_TRUE(sameBits(readFloat(r[1]), deck.point(v.point).x));
    EXPECT_TRUE(sameBits(readFloat(r[2]), deck.point(v.point).y));
    EXPECT_EQ(std::stoi(r[3]), v.variable);
    EXPECT_EQ(r[4], "variable " + r[3]) << "a deck without names";
    EXPECT_TRUE(sameBits(readFloat(r[5]), v.observed));
    // The neighbour count is checked before the branch on estimable because it is written for a
    // value without an estimate too.
    EXPECT_EQ(std::stoi(r[10]), v.neighbours);
    if (!v.estimable) {
      // The five fields joined are empty just when every one of them is: estimate, variance,
      // error, standardized error and system variance. The loop must go on here, since there is no
      // number in them to parse.
      EXPECT_EQ(r[6] + r[7] + r[8] + r[9] + r[11], "");
      continue;
    }
    EXPECT_TRUE(sameBits(readFloat(r[6]), v.estimate));
    EXPECT_TRUE(sameBits(readFloat(r[7]), v.variance));
    EXPECT_TRUE(sameBits(readFloat(r[11]), v.systemVariance));
    // Nine digits: the error read back rounds to the same 32-bit value.
    EXPECT_TRUE(sameBits(readFloat(r[8]), float(estimationError(v))));
    // The dereference needs a standardized error to exist, so this deck must give its estimable
    // values a variance that can be divided by.
    EXPECT_TRUE(sameBits(readFloat(r[9]), float(*standardizedError(v))));
  }
}

// The values are built by hand and passed straight to cvTableFields, so the rare cases do not
// depend on finding a deck whose estimation produces them.
TEST(CvTable, EmptyFieldsForAValueWithoutEstimateOrPositiveVariance) {
  const InputDeck deck =
      deckFromText("0 1 0 1\n1 1 10 10 1 1\n1 1 0 1 10 0 1 10\n5 1 1\n6 2 2\n0 0 0\n");
  const DerivedModel model(deck);
  // In order: point, variable, observed, estimable, estimate, variance, neighbours. The two zeros
  // are fillers for a value without an estimate and must come out as empty fields, not as "0".
  ValidatedValue lone{1, 1, 5.0f, false, 0, 0, 1};
  EXPECT_EQ(
      cvTableFields(model, lone, {}),
      (std::vector<std::string>{"1", "1", "1", "1", "variable 1", "5", "", "", "", "", "1", ""}));
  // Estimable, but with variance 0: the error 6.5 - 6 = 0.5 is written, while the standardized
  // error would divide by zero and stays empty. The name list is indexed from variable 1, so
  // "log(zinc)" replaces "variable 1".
  ValidatedValue exact{2, 1, 6.0f, true, 6.5f, 0.0f, 4};
  EXPECT_EQ(cvTableFields(model, exact, {"log(zinc)"}),
            (std::vector<std::string>{"2", "2", "2", "1", "log(zinc)", "6", "6.5", "0", "0.5", "",
                                      "4", "0"}));
  // With the point's other values kept, the standardized error divides by
  // the system's variance, not the program's.
  ValidatedValue kept{2, 1, 6.0f, true, 6.5f, 0.0f, 4, 0.25f, Removal::OneValue};
  // The error 0.5 over the square root of the system variance 0.25 gives the standardized error 1,
  // although the variance column still shows 0.
  EXPECT_EQ(cvTableFields(model, kept, {}),
            (std::vector<std::string>{"2", "2", "2", "1", "variable 1", "6", "6.5", "0", "0.5", "1",
                                      "4", "0.25"}));
}

TEST(Summary, StatisticsOfAHandfulOfValues) {
  // Errors +1, -1, +2 (estimable), variances 1, 4, 0; one not estimable.
  const std::vector<ValidatedValue> values{
      {1, 1, 10.0f, true, 11.0f, 1.0f, 5},
      {2, 1, 20.0f, true, 19.0f, 4.0f, 5},
      {3, 1, 30.0f, true, 32.0f, 0.0f, 5},
      {4, 1, 40.0f, false, 0, 0, 2},
  };
  // The summaries come back as a sequence by variable; the first belongs to variable 1, the one
  // all four values carry.
  const VariableSummary s = summarize(values, 1).front();
  EXPECT_EQ(s.validated, 4);
  EXPECT_EQ(s.notEstimable, 1);
  // Only the first two values have a positive variance to divide by; the third still counts in the
  // error statistics below.
  EXPECT_EQ(s.standardized, 2);
  // This is the third value. The fourth also holds a variance of 0, but it is not estimable, so
  // its filler is not counted.
  EXPECT_EQ(s.nonPositiveVariances, 1);
  // The divisor is the 3 estimable values, not the 4 validated: (1 - 1 + 2) / 3, then (1 + 1 + 2)
  // / 3 for the absolute errors and (1 + 1 + 4) / 3 under the root.
  EXPECT_DOUBLE_EQ(s.meanError, 2.0 / 3);
  EXPECT_DOUBLE_EQ(s.meanAbsoluteError, 4.0 / 3);
  EXPECT_DOUBLE_EQ(s.rootMeanSquaredError, std::sqrt(6.0 / 3));
  // Standardized: +1 / 1 and -1 / 2.
  EXPECT_DOUBLE_EQ(s.meanStandardizedError, 0.25);
  // The squares are 1 and 0.25, and their mean over the two standardized values is 0.625.
  EXPECT_DOUBLE_EQ(s.meanSquaredStandardizedError, 1.25 / 2);
  // Observed 10, 20, 30 against 11, 19, 32.
  const double my = 62.0 / 3;
  // The observed mean is 20, so the deviations are -10, 0 and 10: the middle product vanishes and
  // their squares sum to the 200 used below. The sum here is 210, and the correlation comes to
  // about 0.991.
  const double xy = (-10) * (11 - my) + 0 + 10 * (32 - my);
  const double yy = std::pow(11 - my, 2) + std::pow(19 - my, 2) + std::pow(32 - my, 2);
  EXPECT_NEAR(s.correlation, xy / std::sqrt(200 * yy), 1e-15);

  // Without values a summary is still made for the variable: its counts are 0 and its means are
  // NaN rather than the result of a misleading 0.
  const VariableSummary none = summarize({}, 1).front();
  EXPECT_EQ(none.validated, 0);
  EXPECT_TRUE(std::isnan(none.meanError));
  EXPECT_TRUE(std::isnan(none.correlation));
  std::ostringstream json;
  // JSON has no NaN, so a statistic that does not exist must be written as null for the document
  // to stay parseable.
  writeSummaryJson(json, {"d.dat", 0, 1, Removal::WholePoint, {}}, summarize({}, 1));
  EXPECT_NE(json.str().find("\"mean_error\": null"), std::string::npos) << json.str();
}

TEST(Command, SummaryAsTextAndAsJson) {
  ScratchDirectory scratch;
  const CommandRun text = runCommand({conformanceDeck("undersampled_nv2"), "-o",
                                      (scratch.path() / "a.csv").string(), "--no-pictures"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("30 points, 2 variables, each point left out with all of its values"),
            std::string::npos)
      << text.out;
  // The newline put before each label requires it to begin a line, so a label found in the middle
  // of another does not count.
  for (const char* label :
       {"values validated", "not estimable", "mean error", "mean absolute error",
        "root mean squared error", "mean standardized error", "mean squared standardized error",
        "correlation observed-estimated", "non-positive variances"})
    EXPECT_NE(text.out.find(std::string("\n") + label), std::string::npos) << label;

  // The second run writes to b.csv because an existing a.csv would be refused without --force.
  const CommandRun json =
      runCommand({conformanceDeck("undersampled_nv2"), "--keep-others", "--format=json", "-o",
                  (scratch.path() / "b.csv").string(), "--no-pictures"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The JSON object must start the output, with no text summary or heading before it.
  EXPECT_EQ(json.out.front(), '{');
  EXPECT_NE(json.out.find("\"removal\": \"value\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"variable\": 2"), std::string::npos);
  EXPECT_NE(json.out.find("\"mean_squared_standardized_error\": "), std::string::npos);
}

TEST(Command, TheDecksNamesInTheTableAndTheSummaryUnlessTheCommandLineGivesThem) {
  ScratchDirectory scratch;
  std::string text = readFile(conformanceDeck("undersampled_nv2"));
  // Each comment is inserted just before the record's newline, so it ends up at the end of that
  // line. The records must therefore occur in the deck exactly as spelled here.
  for (const auto& [record, comment] :
       {std::pair{"1 1 1 30 400 0 1 230\n", "   variable 1: log(zinc), fitted"},
        std::pair{"2 1 2 20 400 0 1 230\n", "   variable 2: a rather long name"}})
    text.insert(text.find(record) + std::string(record).size() - 1, comment);
  const fs::path deck = scratch.path() / "named.dat";
  writeFile(deck, text);
  // Runs the command on the named deck and returns the summary with the set of distinct
  // "number=name" pairs from the table's fourth and fifth columns. Both calls write the same
  // cv.csv, hence --force.
  const auto table = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> arguments{deck.string(), "-o", (scratch.path() / "cv.csv").string(),
                                       "--no-pictures", "--force"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const CommandRun run = runCommand(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> names;
    for (const auto& record : readCsv(readFile(scratch.path() / "cv.csv")))
      names.insert(record.at(3) + "=" + record.at(4));
    return std::pair{run.out, names};
  };
  // In the heading line checked below, 34 characters are left for the labels. The longest name has
  // 18 letters and two spaces before it, so columns are 20 wide, and the 9 letters of log(zinc)
  // get 11 spaces in front.
  const auto [summary, names] = table({});
  // The entry "variable=name" is the table's header record, which goes through the same loop as
  // the data.
  EXPECT_EQ(names, (std::set<std::string>{"variable=name", "1=log(zinc)", "2=a rather long name"}));
  // The header names the columns, all as wide as the longest name needs.
  EXPECT_NE(summary.find("\n" + std::string(34 + 11, ' ') + "log(zinc)  a rather long name\n"),
            std::string::npos)
      << summary;
  const auto [given, givenNames] = table({"--names", "Zn,Cu"});
  EXPECT_EQ(givenNames, (std::set<std::string>{"variable=name", "1=Zn", "2=Cu"}));
  // Short names do not shrink the columns below 14 characters: 12 spaces and two letters.
  EXPECT_NE(given.find("            Zn            Cu\n"), std::string::npos) << given;

  // The count of names has to match the deck's variables, which is known only once the deck is
  // read; the refusal still comes before the table is created.
  const CommandRun wrong =
      runCommand({deck.string(), "--names", "Zn,Cu,Pb", "-o", (scratch.path() / "x.csv").string()});
  EXPECT_EQ(wrong.status, companion::exitUsage);
  EXPECT_EQ(wrong.err, "cokmap-cv: --names gives 3 names for a deck of 2 variables\n");
  EXPECT_FALSE(fs::exists(scratch.path() / "x.csv"));
}

TEST(Command, PicturesBesideTheTable) {
  ScratchDirectory scratch;
  const fs::path table = scratch.path() / "loo.csv";
  const CommandRun run = runCommand({conformanceDeck("nv2_gaussian"), "-o", table.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto files = scratch.files();
  // The table and one picture per variable, named after the table without its extension: loo.csv
  // gives loo-1.png and loo-2.png.
  ASSERT_EQ(files.size(), 3u);
  for (const char* name : {"loo-1.png", "loo-2.png"}) {
    ASSERT_TRUE(files.count(name)) << name;
    const std::string& png = files.at(name);
    // The width is read from bytes 16 to 19 and the height from bytes 20 to 23, so the file must
    // be longer than 24 bytes before be32 may index it.
    ASSERT_GT(png.size(), 24u);
    // A PNG signature begins with a byte that is not a letter; the three letters follow it.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // The chart and the map side by side, the chart as wide as its square
    // frame needs, the map as its extent's shape does: together narrower
    // than two pictures of the common size, whose white margins put the
    // panels 450 pixels apart.
    auto be32 = [&png](std::size_t at) {
      // PNG stores its integers with the high byte first. Each char goes through uint8_t first,
      // because a signed char of 0x80 or more would otherwise spread its sign over the higher
      // bits.
      return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
             (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    EXPECT_LT(be32(16), 2u * uint32_t(draw::pictureWidth) - 200);
    EXPECT_GE(be32(20), uint32_t(draw::pictureHeight));
  }
}

TEST(Command, TheThreadCountChangesNoOutput) {
  ScratchDirectory scratch;
  writeFile(scratch.path() / "deck.dat", syntheticDeck(2000, 3, true));
  const std::string deck = (scratch.path() / "deck.dat").string();
  std::vector<std::string> outputs;
  for (const int32_t threads : {1, 8}) {
    const std::string table = (scratch.path() / ("t" + std::to_string(threads) + ".csv")).string();
    const CommandRun run = runCommand({deck, "-o", table, "--keep-others"}, threads);
    ASSERT_EQ(run.status, 0) << run.err;
    // Summary, table and second picture are joined and compared as bytes. The table's name differs
    // between the runs, so the summary must not contain it either.
    outputs.push_back(run.out + readFile(table) +
                      readFile(scratch.path() / ("t" + std::to_string(threads) + "-2.png")));
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

// Per variable, with every limit, one value at a time: the same bytes on
// one thread and on eight, and the summary names the neighbourhood.
TEST(Command, PerVariableNeighbourhoodsOnAnyNumberOfThreads) {
  ScratchDirectory scratch;
  writeFile(scratch.path() / "deck.dat", syntheticDeck(400, 3, true));
  const std::string deck = (scratch.path() / "deck.dat").string();
  std::vector<std::string> outputs;
  // The outputs are stored as --keep-others on 1 and 8 threads, then --no-check on 1 and 8, which
  // is the order the comparisons at the end rely on.
  for (const char* removal : {"--keep-others", "--no-check"})
    for (const int32_t threads : {1, 8}) {
      const std::string table =
          (scratch.path() / ("t" + std::to_string(threads) + ".csv")).string();
      // The second removal pass writes to the same t1.csv and t8.csv as the first, so -f is
      // needed.
      const CommandRun run =
          runCommand({deck, "-o", table, removal, "--per-variable", "7", "--max-distance", "50",
                      "--min-points", "2", "--no-pictures", "-f"},
                     threads);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.out.find(", neighbours by --per-variable 7 --max-distance 50 --min-points 2\n"),
                std::string::npos)
          << run.out;
      outputs.push_back(run.out + readFile(table));
    }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(outputs[2], outputs[3]);
  // The two option sets must differ in their results; otherwise the equalities above would also
  // hold for a command that ignored them.
  EXPECT_NE(outputs[0], outputs[2]);
}

// Each row: the arguments (DECK stands for a readable deck, OUT for a path
// in the scratch directory), the status, a piece of standard error.
struct BadCommand {
  // Two more words are replaced: ZERO by a copy of the undersampled deck with its switch off,
  // NODIR by a path in a directory that does not exist.
  std::vector<std::string> arguments;
  int status;
  // Looked for anywhere in standard error; it may span several lines, as the rows with a run-time
  // error do.
  std::string message;
};

class BadCommands : public ::testing::TestWithParam<BadCommand> {};

TEST_P(BadCommands, AreRefusedWithAMessageAndWriteNothing) {
  ScratchDirectory scratch;
  std::vector<std::string> arguments;
  // Only whole arguments are replaced. "OUT.missing.dat" is passed on as it stands and serves as a
  // deck that cannot be read.
  for (const std::string& a : GetParam().arguments)
    arguments.push_back(a == "DECK"    ? conformanceDeck("nv2_gaussian")
                        : a == "ZERO"  ? conformanceDeck("undersampled_nv2") + ".values"
                        : a == "OUT"   ? (scratch.path() / "cv.csv").string()
                        : a == "NODIR" ? (scratch.path() / "missing" / "cv.csv").string()
                                       : a);
  // The ".values" path is just a marker for ZERO. The deck it stands for is written only for a row
  // that asks for it, and the marker is then replaced by the path of zeros.dat.
  if (std::find(arguments.begin(), arguments.end(),
                conformanceDeck("undersampled_nv2") + ".values") != arguments.end()) {
    // The undersampled deck with its switch off: its zeros are values.
    std::string text = readFile(conformanceDeck("undersampled_nv2"));
    // The switch is the first character of the deck. Off, it makes the zeros observed values,
    // which --keep-others then refuses, naming point 3 and variable 2.
    text[0] = '0';
    const fs::path path = scratch.path() / "zeros.dat";
    writeFile(path, text);
    std::replace(arguments.begin(), arguments.end(),
                 conformanceDeck("undersampled_nv2") + ".values", path.string());
  }
  // Taken after zeros.dat is written, so the test's own deck is not mistaken for output. The
  // snapshot holds contents as well as names, so a changed file shows too.
  const auto before = scratch.files();
  const CommandRun run = runCommand(arguments);
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(scratch.files(), before);
}

// The last two rows use one deck in two ways: with the check, its finding stops the run; with
// --no-check, the estimation itself meets the fault. Both end with status 1. The distance 1e60
// fits a double but lies beyond a float's largest value, about 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadCommands,
    ::testing::Values(
        BadCommand{{}, 2, "cokmap-cv: missing operand DECK\nTry 'cokmap-cv --help'"},
        BadCommand{{"DECK", "DECK"}, 2, "extra operand '"},
        BadCommand{{"--bogus", "DECK"}, 2, "unknown option '--bogus'"},
        BadCommand{{"-x", "DECK"}, 2, "invalid option -- 'x'"},
        BadCommand{{"DECK", "--format", "xml"}, 2, "invalid format 'xml' for --format"},
        BadCommand{{"DECK", "--output"}, 2, "option '--output' requires an argument"},
        BadCommand{{"DECK", "--output="}, 2, "empty file name for --output"},
        BadCommand{{"DECK", "--keep-others=yes"}, 2, "doesn't allow an argument"},
        BadCommand{
            {"DECK", "--per-variable", "0"}, 2, "invalid value '0' for --per-variable (1 to 256)"},
        BadCommand{
            {"DECK", "--per-variable", "ten"}, 2, "invalid integer 'ten' for --per-variable"},
        BadCommand{{"DECK", "--max-distance", "-5"},
                   2,
                   "invalid value '-5' for --max-distance (a positive distance)"},
        BadCommand{
            {"DECK", "--max-distance", "1e60"}, 2, "invalid value '1e60' for --max-distance"},
        BadCommand{
            {"DECK", "--min-points", "0"}, 2, "invalid value '0' for --min-points (1 to 256)"},
        BadCommand{{"OUT.missing.dat", "-o", "OUT"},
                   2,
                   "cokmap-cv: cannot read the deck:\nrun-time error F6416"},
        BadCommand{{"DECK", "-o", "NODIR"}, 2, "cokmap-cv: cannot create a file beside"},
        BadCommand{
            {"ZERO", "--keep-others", "-o", "OUT"}, 2, "point 3 has the value 0 for variable 2"},
        BadCommand{{conformanceDeck("fault_gauss_zero_range"), "-o", "OUT"},
                   1,
                   "a Gaussian model with RANGE 0: the run will stop with a floating-point fault"},
        BadCommand{
            {conformanceDeck("fault_gauss_zero_range"), "-o", "OUT", "--no-check"},
            1,
            "its estimate raises a floating-point fault, as a grid node there stops the program;"
            " nothing written\nrun-time error M6101: MATH\n- floating-point error: invalid\n"}));

// Either the table or one picture in the way blocks the whole run. The round with cv-2.png shows
// that all outputs are looked at before the first is written, since no cv.csv may appear.
TEST(Command, AnExistingOutputIsKeptUnlessForced) {
  ScratchDirectory scratch;
  const fs::path table = scratch.path() / "cv.csv";
  for (const char* existing : {"cv.csv", "cv-2.png"}) {
    SCOPED_TRACE(existing);
    writeFile(scratch.path() / existing, "mine");
    const auto before = scratch.files();
    const CommandRun kept = runCommand({conformanceDeck("nv2_gaussian"), "-o", table.string()});
    EXPECT_EQ(kept.status, 2);
    EXPECT_NE(kept.err.find("exists (use --force to overwrite it)"), std::string::npos) << kept.err;
    EXPECT_EQ(scratch.files(), before) << "nothing else is written either";
    const CommandRun forced =
        runCommand({conformanceDeck("nv2_gaussian"), "-o", table.string(), "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(readFile(scratch.path() / existing), "mine");
    // Both rounds share the scratch directory. The forced run leaves all three outputs behind, and
    // unless they are removed the second round would be refused because of cv.csv, not cv-2.png.
    for (const char* name : {"cv.csv", "cv-1.png", "cv-2.png"}) fs::remove(scratch.path() / name);
  }
}

TEST(Command, HelpAndVersion) {
  const CommandRun help = runCommand({"--help"});
  EXPECT_EQ(help.status, 0);
  // Searching backwards from position 0 can match only at the start, so the usage line must come
  // first.
  EXPECT_EQ(help.out.rfind("Usage: cokmap-cv [OPTION]... DECK\n", 0), 0u);
  for (const char* option : {"--output=FILE", "--keep-others", "--format=FORMAT", "--no-pictures",
                             "--force", "--quiet", "COKMAP_THREADS"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  // --version is honoured even after an operand, and the deck it names is never opened: it does
  // not exist, yet the status is 0.
  const CommandRun version = runCommand({"DECK-NOT-READ", "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "cokmap-cv " + std::string(versionText) + "\n");
}

TEST(Process, ThreadsFromTheEnvironmentAndNoProgressOffATerminal) {
  ScratchDirectory scratch;
  writeFile(scratch.path() / "deck.dat", syntheticDeck(1500, 2, false));
  std::vector<std::string> outputs;
  for (const char* threads : {"1", "6"}) {
    // The binary runs with the scratch directory as its working directory, so the relative names
    // in its arguments are found there, and the thread count reaches it through the environment
    // alone.
    const auto result =
        cokmap::testing::runProcess(COKMAP_CV_BINARY, scratch.path(),
                                    {{"deck.dat", "-o", std::string("t") + threads + ".csv"},
                                     std::nullopt,
                                     {{"COKMAP_THREADS", threads}}});
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.error, "") << "no progress line when standard error is not a terminal";
    outputs.push_back(result.output +
                      readFile(scratch.path() / (std::string("t") + threads + ".csv")));
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  // The deck's name must appear in the message as it was typed, without the directory added.
  const auto missing =
      cokmap::testing::runProcess(COKMAP_CV_BINARY, scratch.path(), {{"nothing.dat"}, {}, {}});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.error.rfind(
                "cokmap-cv: cannot read the deck:\nrun-time error F6416: OPEN(nothing.dat)\n", 0),
            0u)
      << missing.error;
}

// The check guards the cross-validation: a data line repeated, and gstat's
// cross-variogram sill pasted as the pair record (the variogram of the
// sum), stop it with the check's findings and nothing written; --no-check
// validates anyway and says so.
TEST(CvGuard, TheCheckStopsTheValidationAndNoCheckValidatesAnyway) {
  // Each deck is paired with the code of the finding it must cause.
  const std::pair<const char*, const char*> decks[] = {
      {"duplicated_line.dat", "[duplicate-points]"}, {"gstat_cross_sill.dat", "[lmc-pair-sill]"}};
  for (const auto& [file, code] : decks) {
    SCOPED_TRACE(file);
    ScratchDirectory scratch;
    const std::string deck = (testData() / "guard" / file).string();
    const std::string table = (scratch.path() / "cv.csv").string();
    const CommandRun refused = runCommand({deck, "-o", table});
    EXPECT_EQ(refused.status, companion::exitFindings);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.err.starts_with("cokmap-cv: " + deck + ": the check (cokmap-check) finds "))
        << refused.err;
    // The newline after the code requires it to end the finding's line.
    EXPECT_NE(refused.err.find(std::string(code) + "\n"), std::string::npos) << refused.err;
    // Pictures were not switched off in this run, so the empty directory covers them as well as
    // the table.
    EXPECT_TRUE(scratch.files().empty());

    const CommandRun forced = runCommand({deck, "-o", table, "--no-check", "--no-pictures"});
    EXPECT_EQ(forced.status, companion::exitSuccess) << forced.err;
    // The whole of standard error is compared: the notice is printed and none of the check's
    // findings come with it. The same table path works without --force because the refused run
    // left nothing there.
    EXPECT_EQ(forced.err,
              "cokmap-cv: --no-check: " + deck + " is validated without the check's analysis\n");
    EXPECT_TRUE(fs::exists(table));
  }
}

}  // namespace
}  // namespace cokmap::crossval

namespace {
// The fonts cairo found for the pictures are let go at the end, as the
// command does, so the leak checker of a sanitizer build sees nothing.
class DrawingCaches : public ::testing::Environment {
 public:
  // Called once, after the last test has run, so no test can still be drawing when the caches go.
  void TearDown() override { cokmap::draw::releaseDrawingCaches(); }
};
// The initialiser registers the environment before main runs the tests, so no main of its own is
// needed here. GoogleTest takes ownership of the object and deletes it; it must not be deleted
// through this pointer.
const auto* const drawingCaches = ::testing::AddGlobalTestEnvironment(new DrawingCaches);
}  // namespace
