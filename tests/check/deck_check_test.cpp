// A table of small decks, each with the finding it must produce and the
// exit status; the layout map of a deck's lines; the command as a process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>

#include "check/check.h"
#include "check/deck_shape.h"
#include "companion/cli.h"
#include "core/version.h"
#include "model/variogram_model.h"
#include "support/process.h"

namespace cokmap::check {

using findings::Finding;
using findings::findingCatalogue;
using findings::FindingCode;
using findings::FindingEntry;
using findings::Findings;
using findings::findingTable;
using findings::formatJson;
using findings::formatText;
using findings::noAdvice;
using findings::Severity;
using findings::severityRange;

namespace {

// Two variables, one linear model of coregionalization, six points spread
// over a 10 x 10 grid of 100-unit cells.
const std::string base =
    "0 2 1 1          control\n"
    "10 10 1000 1000 100 100   grid\n"
    "1 1 0.1 1.0 400 0 1 500\n"
    "2 1 0.2 2.0 400 0 1 500\n"
    "1 2 1 0.3 4.0 400 0 1 500\n"
    "1.5 2.5 120 130\n"
    "1.7 2.1 300 410\n"
    "1.1 2.9 560 620\n"
    "1.3 2.2 780 240\n"
    "1.9 2.8 450 880\n"
    "1.2 2.4 820 700\n"
    "0 0 0 0\n";

// Only the first match changes, so the wanted field must be the first place in the deck where the
// pattern occurs. That is why patterns such as "0.3 4.0 400" carry neighbouring fields along. A
// pattern that is not found is reported and the text comes back unchanged, so a row cannot quietly
// test the plain deck after an edit of the base. An empty pattern matches at position 0, and
// replacing it by nothing has no effect.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The data lines of `base` rewritten by `edit`.
std::string dataLines(const std::function<std::string(int, const std::string&)>& edit) {
  std::string out;
  int line = 0;
  std::size_t start = 0;
  while (start < base.size()) {
    // The walk needs a text whose last line ends in a newline, as the base deck's does. Otherwise
    // find gives npos, end + 1 wraps to 0 and the loop starts over.
    const std::size_t end = base.find('\n', start);
    const std::string text = base.substr(start, end - start);
    ++line;
    out += (line >= 6 && line <= 11 ? edit(line - 5, text) : text) + "\n";
    start = end + 1;
  }
  return out;
}

// A data line of `base` moved 5000 north, its X written before its Y.
std::string northAndSwapped(const std::string& line) {
  // The two coordinates are the last two fields, so they are found from the end of the line and
  // the values ahead of them do not matter. In "1.5 2.5 120 130" the last blank stands before 130
  // and the one before it precedes 120, which gives y = 120.
  const auto last = line.rfind(' ');
  const auto before = line.rfind(' ', last - 1);
  const int y = std::stoi(line.substr(before + 1, last - before - 1));
  // "1.5 2.5 120 130" becomes "1.5 2.5 130 5120". The prefix is cut just after its blank, so none
  // is added before the X. The shift puts the northings far from the eastings. The table's row
  // moves the grid north as well, so the points fit the grid when their coordinates are read the
  // other way round.
  return line.substr(0, before + 1) + line.substr(last + 1) + " " + std::to_string(y + 5000);
}

// One row states a single finding of a deck, while the status belongs to the whole deck. The two
// can therefore differ in weight: a row may expect a Warning with status 1 because another finding
// of the same deck is an error. Several rows share one deck and look for different codes in it.
// Lines are counted in the altered text, from 1.
struct DeckCase {
  const char* name;
  std::string deck;
  const char* code;  // the finding it must produce
  Severity severity;
  int32_t line;  // its line, 0 for none
  int status;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const DeckCase& c, std::ostream* os) { *os << c.name; }

// More than the 500 points the program's tables were sized for, spread
// over the grid.
std::string manyPoints() {
  // The records ahead of the data are taken from the base deck by cutting it at its first data
  // line, so a change to the base's first point must be repeated in this pattern.
  std::string deck = base.substr(0, base.find("1.5 2.5"));
  // 37 and 91 have no factor in common with 990, so the 501 steps give 501 different values of
  // each coordinate, all within 5 to 994. No two points coincide, and the deck raises no duplicate
  // finding that would change its status. The second variable's digit steps by 7 modulo 10 and so
  // takes all ten digits in an order unlike the first one's.
  for (int i = 0; i < 501; ++i)
    deck += "1." + std::to_string(i % 10) + " 2." + std::to_string(i * 7 % 10) + " " +
            std::to_string(5 + i * 37 % 990) + " " + std::to_string(5 + i * 91 % 990) + "\n";
  return deck + "0 0 0 0\n";
}

// Ten points whose fourth value of variable 1 is the code -9999 among
// values of 1 to 2.
std::string farValuePoints() {
  std::string deck = base.substr(0, base.find("1.5 2.5"));
  for (int i = 0; i < 10; ++i)
    deck += (i == 3 ? std::string("-9999") : "1." + std::to_string(i)) + " 2." +
            std::to_string(i * 7 % 10) + " " + std::to_string(50 + i * 97) + " " +
            std::to_string(60 + i * 83) + "\n";
  return deck + "0 0 0 0\n";
}

// The three entries of `base` with the nuggets 0.
std::string withoutNuggets(std::string deck) {
  // The three nuggets must go together. With both variables at 0 the pair's nugget has no room but
  // 0, as its limits are 0 -+ 2 sqrt(0). A nugget adds to the diagonal of the covariance matrix
  // alone, so without it two points 0.0001 apart give almost equal rows, which is what the
  // near-singular case needs.
  deck = replaced(deck, "1 1 0.1 1.0 400", "1 1 0 1.0 400");
  deck = replaced(deck, "2 1 0.2 2.0 400", "2 1 0 2.0 400");
  return replaced(deck, "1 2 1 0.3 4.0 400", "1 2 1 0 4.0 400");
}

// Every entry of `base` Linear, with a range of 1200.
std::string linearModels() {
  // The model code is the second field of a variable's record but the third of a pair's, which
  // begins with two variable numbers. All three entries change alike, so the variables and their
  // pair still share one structure.
  std::string deck = replaced(base, "1 1 0.1 1.0 400", "1 3 0.1 1.0 1200");
  deck = replaced(deck, "2 1 0.2 2.0 400", "2 3 0.2 2.0 1200");
  return replaced(deck, "1 2 1 0.3 4.0 400", "1 2 3 0.3 4.0 1200");
}

// Points on a 6 x 6 lattice whose nodes are lattice points: at every node
// the 10th and the 11th nearest points lie at one distance.
std::string latticePoints() {
  // At an inner node the distances 0, 100, 141 and 200 hold 1, 4, 4 and 4 points, so places 10 to
  // 13 tie at 200. At a corner the nine nearest points reach out to 283, and places 10 and 11 tie
  // at 300. Changing the spacing of the lattice or the offset of the grid breaks this.
  std::string deck = "0 1 1 1\n6 6 650 650 100 100\n1 1 0.5 10 400 0 1 1000\n";
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      deck += std::to_string(10 + i) + " " + std::to_string(100 + 100 * i) + " " +
              std::to_string(100 + 100 * j) + "\n";
  // With one variable a data record has three values, so the fourth zero is left unread and the
  // terminator still ends the data.
  return deck + "0 0 0 0\n";
}

// A row for every code of the finding catalogue: the smallest change of
// `base` that produces it.
const std::vector<DeckCase>& deckCases() {
  // The table is built on the first call and shared by the parameterised suite, the catalogue test
  // and the thread test. The pair rows rest on these numbers: the structured sills 0.9 and 1.8
  // allow the pair 0.1544 to 5.2456. The base has 4.0 - 0.3 = 3.7, inside; 6.0 gives 5.7, above;
  // 0.4 gives 0.1, below. A sill of 6.0 also means a correlation of 0.5 (6 - 1 - 2) / sqrt(2) =
  // 1.06. The row with 1.0 and 4.7 keeps 3.7 and faults the nugget alone, whose upper limit is
  // 0.5828.
  static const std::vector<DeckCase> cases = {
      DeckCase{"ValidLinearModel", base, "lmc-valid", Severity::Note, 0, 0},
      DeckCase{"DecimalComma", replaced(base, "1.7 2.1 300", "1,7 2,1 300"), "decimal-comma",
               Severity::Error, 7, 1},
      // One decimal comma on a line that also has a decimal point.
      DeckCase{"OneDecimalComma", replaced(base, "1.7 2.1 300", "1,7 2.1 300"), "decimal-comma",
               Severity::Error, 7, 1},
      DeckCase{"MissingValue", replaced(base, "1.1 2.9 560", "1.1 560"), "missing-values",
               Severity::Error, 8, 1},
      DeckCase{"ExtraValue", replaced(base, "1.3 2.2 780 240", "1.3 2.2 780 240 5"), "extra-values",
               Severity::Error, 9, 1},
      DeckCase{"SampleNumberColumn",
               dataLines([](int n, const std::string& l) { return std::to_string(n) + " " + l; }),
               "sample-number-column", Severity::Error, 6, 1},
      DeckCase{"SecondPairRecord",
               replaced(base, "1 2 1 0.3 4.0 400 0 1 500\n",
                        "1 2 1 0.3 4.0 400 0 1 500\n1 2 1 0.3 4.0 400 0 1 500\n"),
               "pair-record-as-data", Severity::Error, 6, 1},
      DeckCase{"XYSwapped",
               replaced(dataLines([](int, const std::string& l) { return northAndSwapped(l); }),
                        "10 10 1000 1000", "10 10 6000 1000"),
               "xy-swapped", Severity::Error, 6, 1},
      DeckCase{"ByteOrderMark", "\xEF\xBB\xBF" + base, "byte-order-mark", Severity::Error, 1, 2},
      DeckCase{"HeaderLine", "V1 V2 Y X\n" + base, "header-line", Severity::Error, 1, 2},
      DeckCase{"PairRecordMissing",
               replaced(replaced(base, "0 2 1 1 ", "0 3 1 1 "), "1 2 1 0.3 4.0 400 0 1 500\n",
                        "3 1 0.2 2.0 400 0 1 500\n1 2 1 0.3 4.0 400 0 1 500\n"
                        "1 3 1 0.3 4.0 400 0 1 500\n"),
               "record-layout", Severity::Error, 8, 2},
      DeckCase{"NoTerminator", base.substr(0, base.find("0 0 0 0")), "no-terminator",
               Severity::Error, 0, 2},
      DeckCase{"CrossSillTooLarge", replaced(base, "0.3 4.0 400", "0.3 6.0 400"), "lmc-pair-sill",
               Severity::Error, 5, 1},
      DeckCase{"CrossCorrelationBeyondOne", replaced(base, "0.3 4.0 400", "0.3 6.0 400"),
               "cross-correlation", Severity::Error, 5, 1},
      DeckCase{"CrossSillTooSmall", replaced(base, "0.3 4.0 400", "0.3 0.4 400"), "lmc-pair-sill",
               Severity::Error, 5, 1},
      DeckCase{"NuggetMatrixNotPsd", replaced(base, "0.3 4.0 400", "1.0 4.7 400"),
               "lmc-pair-nugget", Severity::Error, 5, 1},
      DeckCase{"ValidWithDifferingRanges",
               replaced(replaced(replaced(replaced(base, "0.1 1.0 400", "0 0.9 400"), "0.2 2.0 400",
                                          "0 1.8 300"),
                                 "0.3 4.0 400", "0 2.4 350"),
                        "", ""),
               "lmc-valid", Severity::Note, 0, 0},
      DeckCase{
          "InvalidAtSomeFrequencies",
          replaced(replaced(replaced(base, "0.1 1.0 400", "0 0.9 400"), "0.2 2.0 400", "0 1.8 300"),
                   "0.3 4.0 400", "0 3.3 350"),
          "lmc-structured", Severity::Error, 0, 1},
      // Ranges 1.9 and 400 apart: the spectral check once took half a
      // minute here; a grid record cut short after its rows does the same.
      DeckCase{"RangesFarApart",
               replaced(replaced(base, "2 1 0.2 2.0 400", "2 2 0.2 2.0 1.9"), "0.3 4.0 400",
                        "0.3 4.0 250"),
               "lmc-structured", Severity::Error, 0, 1},
      DeckCase{"RangesFarApartRowsOnly",
               replaced(replaced(replaced(base, "2 1 0.2 2.0 400", "2 2 0.2 2.0 1.9"),
                                 "0.3 4.0 400", "0.3 4.0 250"),
                        "10 10 1000 1000 100 100", "123456 /"),
               "lmc-structured", Severity::Error, 0, 1},
      DeckCase{"LinearModel", linearModels(), "linear-model", Severity::Warning, 3, 0},
      DeckCase{"DuplicatePoints", replaced(base, "1.9 2.8 450 880", "1.9 2.8 300 410"),
               "duplicate-points", Severity::Error, 10, 1},
      DeckCase{"PointsPiledAtOneLocation",
               replaced(replaced(base, "1.9 2.8 450 880", "1.9 2.8 300 410"), "1.2 2.4 820 700",
                        "1.2 2.4 300 410"),
               "duplicate-points", Severity::Error, 10, 1},
      DeckCase{"PointFarOutside", replaced(base, "1.9 2.8 450 880", "1.9 2.8 450 88000"),
               "point-out-of-reach", Severity::Warning, 10, 0},
      DeckCase{"ZeroGaussianRange", replaced(base, "2 1 0.2 2.0 400", "2 2 0.2 2.0 0"),
               "zero-range-fault", Severity::Error, 4, 1},
      DeckCase{"ArtOff", replaced(base, "0 2 1 1 ", "0 2 1 0 "), "art-off", Severity::Error, 1, 1},
      DeckCase{"ResultFilesOff", replaced(base, "0 2 1 1 ", "0 2 0 1 "), "result-files-off",
               Severity::Note, 1, 0},
      DeckCase{"ZerosNotUndersampled", replaced(base, "1.3 2.2 780", "0 2.2 780"), "zero-values",
               Severity::Warning, 9, 0},
      DeckCase{"ZerosUndersampled",
               replaced(replaced(base, "1.3 2.2 780", "0 2.2 780"), "0 2 1 1 ", "1 2 1 1 "),
               "missing-samples", Severity::Note, 0, 0},
      DeckCase{"CodeAmongValues", farValuePoints(), "far-values", Severity::Warning, 9, 0},
      DeckCase{"ModelCodeOther", replaced(base, "2 1 0.2 2.0 400", "2 7 0.2 2.0 400"), "model-code",
               Severity::Note, 4, 0},
      DeckCase{"NuggetAboveSill", replaced(base, "2 1 0.2 2.0 400", "2 1 2.5 2.0 400"),
               "nugget-above-sill", Severity::Error, 4, 1},
      DeckCase{"SphericalZeroRange", replaced(base, "2 1 0.2 2.0 400", "2 1 0.2 2.0 0"),
               "spherical-range", Severity::Error, 4, 1},
      DeckCase{"PairFieldsUnused", replaced(base, "0.3 4.0 400 0 1 500", "0.3 4.0 400 30 2 500"),
               "pair-fields-unused", Severity::Note, 5, 0},
      DeckCase{"VariableRecordRepeated", replaced(base, "2 1 0.2 2.0 400", "1 1 0.2 2.0 400"),
               "entry-left-zero", Severity::Error, 0, 1},
      DeckCase{"TextAfterTerminator", base + "1.4 2.6 500 500\n", "after-terminator",
               Severity::Warning, 13, 0},
      DeckCase{"InfluenceTooSmall",
               replaced(replaced(base, "400 0 1 500\n2", "400 0 1 150\n2"), "400 0 1 500\n1 2",
                        "400 0 1 150\n1 2"),
               "neighbourhood", Severity::Error, 0, 1},
      DeckCase{"VariableAnisotropy", replaced(base, "2 1 0.2 2.0 400 0 1", "2 1 0.2 2.0 400 30 2"),
               "anisotropy-unused", Severity::Note, 4, 0},
      DeckCase{"ClosePoints", replaced(base, "1.9 2.8 450 880", "1.9 2.8 300.1 410"),
               "close-points", Severity::Warning, 10, 0},
      DeckCase{"NoRows", replaced(base, "10 10 1000", "0 10 1000"), "empty-grid", Severity::Error,
               2, 1},
      DeckCase{"ZeroIncrement", replaced(base, "1000 1000 100 100", "1000 1000 0 100"),
               "zero-increment", Severity::Error, 2, 1},
      DeckCase{"NegativeIncrement", replaced(base, "1000 1000 100 100", "1000 1000 -100 100"),
               "negative-increment", Severity::Warning, 2, 0},
      DeckCase{"NegativeSill", replaced(base, "2 1 0.2 2.0 400", "2 1 0.2 -2.0 400"),
               "negative-sill", Severity::Error, 4, 1},
      DeckCase{"NegativeNugget", replaced(base, "2 1 0.2 2.0 400", "2 1 -0.2 2.0 400"),
               "negative-nugget", Severity::Error, 4, 1},
      DeckCase{"ZeroSill", replaced(base, "2 1 0.2 2.0 400", "2 1 0 0 400"), "zero-sill",
               Severity::Error, 4, 1},
      DeckCase{"NoInfluence", replaced(base, "2 1 0.2 2.0 400 0 1 500", "2 1 0.2 2.0 400 0 1 0"),
               "no-influence", Severity::Error, 4, 1},
      DeckCase{"ZeroRatio", replaced(base, "2 1 0.2 2.0 400 0 1 500", "2 1 0.2 2.0 400 0 0 500"),
               "zero-ratio", Severity::Warning, 4, 0},
      DeckCase{"UndersampledSwitchTwo", replaced(base, "0 2 1 1 ", "2 2 1 1 "),
               "undersampled-switch", Severity::Note, 1, 0},
      DeckCase{"GridRecordOverLines",
               replaced(base, "10 10 1000 1000 100 100   grid\n", "10 10 1000\n1000 100 100\n"),
               "record-over-lines", Severity::Warning, 2, 0},
      DeckCase{"VariogramRecordGivenTwice", replaced(base, "2 1 0.2 2.0 400", "1 1 0.2 2.0 400"),
               "record-repeated", Severity::Warning, 4, 1},
      DeckCase{"NoData", base.substr(0, base.find("1.5 2.5")) + "0 0 0 0\n", "no-data",
               Severity::Error, 0, 1},
      DeckCase{"LinearInfluenceReplaced", linearModels(), "linear-influence", Severity::Note, 3, 0},
      DeckCase{"SecondVariogramRecordForTwoVariables",
               replaced(base, "1.5 2.5 120 130\n", "2 1 0.2 2.0 400 0 1 500\n1.5 2.5 120 130\n"),
               "variogram-record-as-data", Severity::Error, 6, 1},
      DeckCase{"NuggetMatrixInvalid", replaced(base, "0.3 4.0 400", "1.0 4.7 400"), "nugget-matrix",
               Severity::Error, 0, 1},
      DeckCase{"NoPairNuggetMends", replaced(base, "2 1 0.2 2.0 400", "2 1 -0.2 2.0 400"),
               "lmc-pair-nugget-none", Severity::Note, 5, 1},
      DeckCase{"NoPairSillMends", replaced(base, "2 1 0.2 2.0 400", "2 1 0.2 -2.0 400"),
               "lmc-pair-sill-none", Severity::Note, 5, 1},
      DeckCase{"DataCovarianceIndefinite", replaced(base, "2 1 0.2 2.0 400", "2 1 0.2 -2.0 400"),
               "data-covariance-indefinite", Severity::Error, 0, 1},
      DeckCase{"NodeSystemsIndefinite", replaced(base, "2 1 0.2 2.0 400", "2 1 0.2 -2.0 400"),
               "node-systems", Severity::Error, 0, 1},
      DeckCase{"NotAnalysedAfterAFault", replaced(base, "2 1 0.2 2.0 400", "2 2 0.2 2.0 0"),
               "lmc-not-analysed", Severity::Note, 0, 1},
      DeckCase{"ManyPoints", manyPoints(), "many-points", Severity::Note, 0, 0},
      DeckCase{"NearlyOnePlaceWithoutNugget",
               replaced(withoutNuggets(base), "1.9 2.8 450 880", "1.9 2.8 300.0001 410"),
               "data-covariance-singular", Severity::Warning, 0, 1},
      DeckCase{"VariableMissingAroundNodes",
               replaced(replaced(replaced(replaced(base, "0 2 1 1 ", "1 2 1 1 "), "1.5 2.5 120 130",
                                          "1.5 0 120 130"),
                                 "1.7 2.1 300 410", "1.7 0 150 210"),
                        "1.3 2.2 780 240", "1.3 0 200 100"),
               "node-variable-unsampled", Severity::Warning, 0, 0},
      DeckCase{"InfluenceAboutTheSpacing",
               replaced(replaced(base, "400 0 1 500\n2", "400 0 1 260\n2"), "400 0 1 500\n1 2",
                        "400 0 1 260\n1 2"),
               "influence-small", Severity::Warning, 0, 0},
      DeckCase{"InfluenceFarBelowRange",
               replaced(replaced(replaced(base, "0.1 1.0 400 0 1 500", "0.1 1.0 4000 0 1 500"),
                                 "0.2 2.0 400", "0.2 2.0 4000"),
                        "0.3 4.0 400", "0.3 4.0 4000"),
               "influence-below-range", Severity::Note, 0, 0},
      DeckCase{"Unreadable", "V1 V2 Y X\n" + base, "deck-unreadable", Severity::Error, 1, 2},
      DeckCase{"CorrelationWithinOne", base, "cross-correlation-value", Severity::Note, 5, 0},
      DeckCase{"NuggetMatrixValid", base, "nugget-matrix-valid", Severity::Note, 0, 0},
      DeckCase{"DataCovarianceDefinite", base, "data-covariance", Severity::Note, 0, 0},
      DeckCase{"SillWiderThanTheConsole", replaced(base, "2 1 0.2 2.0 400", "2 1 0.2 200000 400"),
               "field-too-wide", Severity::Warning, 0, 1},
      DeckCase{"TieAtTheTenthPlace", latticePoints(), "neighbourhood-tie", Severity::Note, 0, 0},
  };
  return cases;
}

// The fixture has no state. The plain tests below use the same suite name but not this class. The
// rows of the table run under the prefix Decks/, which a test filter has to take into account.
class DeckFinding : public ::testing::TestWithParam<DeckCase> {};

// The deck is checked in memory under a made-up name. Findings other than the row's own go
// unexamined, except as they move the exit status; failures of the first two checks print the full
// report, which shows what the deck gave instead.
TEST_P(DeckFinding, ProducesItsFindingAndStatus) {
  const DeckCase& c = GetParam();
  const CheckResult result = checkDeckText(c.deck, "deck.dat", CheckSettings{});
  EXPECT_EQ(result.exitStatus, c.status) << formatText(result.findings, "deck.dat");
  const Finding* f = result.findings.find(c.code);
  // This has to be fatal, since the checks after it read through the pointer.
  ASSERT_NE(f, nullptr) << formatText(result.findings, "deck.dat");
  EXPECT_EQ(f->severity, c.severity) << f->message;
  // A 0 in the row leaves the line unchecked; it does not require the finding to have none.
  if (c.line != 0) {
    EXPECT_EQ(f->line, c.line) << f->message;
  }
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits or underscores. The thread test also files its reports under it.
INSTANTIATE_TEST_SUITE_P(Decks, DeckFinding, ::testing::ValuesIn(deckCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The manual page's entry of each code, as its FINDING CODES section gives
// it: the ".BR code" line and the text up to the next entry, with roff's
// escaped minus signs read back.
std::map<std::string, std::string> manualEntries() {
  // A page that cannot be opened yields an empty map, and the catalogue test then reports each
  // code as having no entry.
  std::ifstream in(COKMAP_CHECK_MAN_PAGE);
  std::map<std::string, std::string> entries;
  std::string line;
  bool inSection = false;
  std::string* entry = nullptr;
  while (std::getline(in, line)) {
    // Any section heading switches the state, so .BR lines in other sections of the page are not
    // taken for codes.
    if (line.rfind(".SH", 0) == 0) inSection = line == ".SH FINDING CODES";
    if (!inSection) continue;
    // Each replacement removes a backslash, so the loop ends. It has to run before the code is cut
    // out of the line, because the codes themselves contain hyphens.
    for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
    if (line.rfind(".BR ", 0) == 0) {
      // From ".BR art-off (error)" this takes "art-off": it starts after the four characters of
      // the macro and stops at the next blank. The rest of the line opens the entry's text.
      const std::string code = line.substr(4, line.find(' ', 4) - 4);
      // A std::map does not move its elements on insertion, so the pointer stays good while later
      // entries are added.
      entry = &entries[code];
      *entry = line.substr(4 + code.size()) + "\n";
    } else if (line.rfind(".", 0) == 0) {
      // Any other macro closes the entry, and text after it is dropped until the next .BR line.
      entry = nullptr;
    } else if (entry != nullptr) {
      *entry += line + "\n";
    }
  }
  return entries;
}

// Every code of the catalogue has a deck that produces it and a manual
// entry that says what the catalogue says; the manual lists no other code.
TEST(FindingCatalogue, EveryCodeHasAFixtureRowAndAManualEntry) {
  // The catalogue, the table of decks and the manual are compared as sets of codes. The first loop
  // looks for catalogue codes lacking in the other two, and the last two loops look for codes the
  // catalogue does not have.
  const std::map<std::string, std::string> manual = manualEntries();
  std::set<std::string> fixtures;
  for (const DeckCase& c : deckCases()) fixtures.insert(c.code);
  std::set<std::string> codes;
  for (const FindingEntry& e : findingCatalogue()) {
    const std::string code(e.code);
    EXPECT_TRUE(codes.insert(code).second) << code << " is in the catalogue twice";
    EXPECT_TRUE(fixtures.count(code)) << code << " has no fixture row";
    // The bounds are compared by the numeric order of the enumeration. They are equal for a code
    // that has one severity.
    EXPECT_LE(int(e.severity), int(e.mildest)) << code;
    EXPECT_FALSE(e.meaning.empty()) << code;
    const auto it = manual.find(code);
    if (it == manual.end()) {
      ADD_FAILURE() << code << " has no entry in the manual page";
      // The checks below need the manual's text, so a missing entry is recorded and the loop goes
      // on to report the remaining codes too.
      continue;
    }
    std::string text = it->second;
    // The manual may wrap a phrase at any word, so its lines are joined by blanks before the
    // catalogue's wording is looked for.
    std::replace(text.begin(), text.end(), '\n', ' ');
    EXPECT_NE(text.find("(" + severityRange(e) + ")"), std::string::npos) << code << ": " << text;
    std::string meaning(e.meaning);
    // The manual writes the meaning as a sentence and the catalogue without the capital. The cast
    // matters because toupper is undefined for negative char values.
    meaning[0] = char(std::toupper(static_cast<unsigned char>(meaning[0])));
    EXPECT_NE(text.find(meaning), std::string::npos) << code << ": " << text;
    // An empty mend is found in any text, so an entry without advice passes here.
    EXPECT_NE(text.find(std::string(e.mend)), std::string::npos) << code << ": " << text;
  }
  // What the user reads: a fixture's finding that gives no advice of its
  // own advises in its manual entry's words.
  int32_t advisedByTheEntry = 0;
  // This second pass runs the decks again, since the first compares the catalogue with the manual
  // but not with what a check really returns.
  for (const DeckCase& c : deckCases()) {
    const CheckResult result = checkDeckText(c.deck, "deck.dat", CheckSettings{});
    const Finding* f = result.findings.find(c.code);
    const auto it = manual.find(c.code);
    // The two ends come from separate calls, so findingCatalogue has to hand out the same sequence
    // each time.
    const auto entry = std::find_if(findingCatalogue().begin(), findingCatalogue().end(),
                                    [&](const FindingEntry& e) { return e.code == c.code; });
    // Rows are passed over when the finding has no advice or has words made for its case, since
    // the manual cannot quote those.
    if (f == nullptr || it == manual.end() || entry == findingCatalogue().end() ||
        f->advice.empty() || f->advice != entry->mend)
      continue;
    ++advisedByTheEntry;
    std::string text = it->second;
    std::replace(text.begin(), text.end(), '\n', ' ');
    EXPECT_NE(text.find(f->advice), std::string::npos) << c.name << ": " << text;
  }
  // Without a lower bound the loop above could skip all its rows and still pass. The count is of
  // rows, so two rows with one code count twice.
  EXPECT_GE(advisedByTheEntry, 20);
  for (const auto& [code, text] : manual)
    EXPECT_TRUE(codes.count(code)) << code << " in the manual";
  for (const std::string& code : fixtures) EXPECT_TRUE(codes.count(code)) << code << " in a row";
}

// What a finding advises: its entry's mend unless the case gives its own,
// none when asked; giving the entry's own again is refused, so the manual
// page's mend is what the user reads.
TEST(FindingCatalogue, AdviceFallsBackToTheEntry) {
  // The three forms of the call are tried on one code: no third argument takes the entry's mend, a
  // text replaces it, and noAdvice leaves it empty. The literal used here is the catalogue's
  // wording and must change with it.
  Findings findings;
  EXPECT_EQ(findings.add("close-points", "m").advice, "merge them, or add a nugget");
  EXPECT_EQ(findings.add("close-points", "m", "merge points 3 and 4").advice,
            "merge points 3 and 4");
  EXPECT_EQ(findings.add("close-points", "m", noAdvice).advice, "");
  EXPECT_THROW(findings.add("close-points", "m", "merge them, or add a nugget"), std::logic_error);
  // The model codes the advice lists are the model catalogue's.
  std::string codes;
  // The first model is introduced by "write " and later ones by a comma, giving "write A for B, C
  // for D" in catalogue order. A model added to the catalogue thus fails this test until the
  // advice names it.
  for (const ModelEntry& m : modelCatalogue())
    codes +=
        (codes.empty() ? "write " : ", ") + std::to_string(m.code) + " for " + std::string(m.name);
  EXPECT_EQ(FindingCode("model-code").entry().mend, codes);
}

// A severity outside the entry's range is a mistake of the check itself.
TEST(FindingCatalogue, RefusesASeverityOutsideTheEntry) {
  // Without a severity the entry's own is used. The two refusals lie on opposite sides of their
  // ranges: a note is too mild for duplicate points, and an error too severe for a valid model.
  Findings findings;
  EXPECT_EQ(findings.add("close-points", "m").severity, Severity::Warning);
  EXPECT_EQ(findings.add(Severity::Note, "neighbourhood", "m").severity, Severity::Note);
  EXPECT_THROW(findings.add(Severity::Note, "duplicate-points", "m"), std::logic_error);
  EXPECT_THROW(findings.add(Severity::Error, "lmc-valid", "m"), std::logic_error);
  // An entry with one severity is written as a single word, not as a range. This relies on the
  // first row of the table being such an entry.
  EXPECT_EQ(severityRange(findingTable[0]), "error");
}

// The changed lines are 10 and 11, points 5 and 6, which take the coordinates of point 2. Their
// values stay different, so it is the location alone that groups them.
TEST(DeckFinding, PointsAtOneLocationAreOneFindingAndMakeTheDataCovarianceExactlySingular) {
  // Three points at one place: one finding naming all three (not three
  // pairs), and the covariance matrix's repeated rows give an eigenvalue of
  // exactly 0.
  const std::string deck = replaced(replaced(base, "1.9 2.8 450 880", "1.9 2.8 300 410"),
                                    "1.2 2.4 820 700", "1.2 2.4 300 410");
  const CheckResult result = checkDeckText(deck, "deck.dat", CheckSettings{});
  int32_t groups = 0;
  for (const Finding& f : result.findings.all())
    if (f.code == "duplicate-points") {
      ++groups;
      // Points are numbered from 1 in the order of the data lines, not by line of the deck.
      EXPECT_EQ(f.points, (std::vector<int32_t>{2, 5, 6}));
      EXPECT_TRUE(f.message.starts_with("3 points at one location")) << f.message;
    }
  EXPECT_EQ(groups, 1);
  const Finding* covariance = result.findings.find("data-covariance-singular");
  ASSERT_NE(covariance, nullptr) << formatText(result.findings, "deck.dat");
  // The message is matched as far as the word after the 0, so an eigenvalue left at some tiny
  // rounding error, printed as such, would fail.
  EXPECT_NE(covariance->message.find("smallest eigenvalue 0 and"), std::string::npos)
      << covariance->message;
}

// The base deck with variable 2 in other units: its values times `c`, its
// variogram times c squared, the pair's sum rebuilt from the same cross
// variogram (nugget 0, sill 0.5) times c. The model is as sound as before.
std::string inOtherUnits(double c) {
  // Nine significant digits keep both ends of the scale. For c = 1e-4 the nugget is 2e-9 and the
  // sill 2e-8, which std::to_string with its six decimals would write as 0.
  const auto text = [](double v) {
    char out[32];
    std::snprintf(out, sizeof out, "%.9g", v);
    return std::string(out);
  };
  std::string deck = "0 2 1 1\n10 10 1000 1000 100 100\n1 1 0.1 1.0 400 0 1 500\n";
  deck += "2 1 " + text(0.2 * c * c) + " " + text(2.0 * c * c) + " 400 0 1 500\n";
  // The variogram of a sum is the two variograms plus twice the cross variogram. Twice 0.5 c is
  // the last term, c. With c = 1 the record has nugget 0.1 + 0.2 = 0.3 and sill 1 + 2 + 1 = 4, the
  // same as the base deck's. A pair sill scaled by c squared alone would describe another
  // correlation.
  deck += "1 2 1 " + text(0.1 + 0.2 * c * c) + " " + text(1.0 + 2.0 * c * c + c) + " 400 0 1 500\n";
  // These repeat the data of the base deck and must follow it if it changes. The columns are the
  // two values, then Y and X; only the second value is scaled.
  const double points[][4] = {{1.5, 2.5, 120, 130}, {1.7, 2.1, 300, 410}, {1.1, 2.9, 560, 620},
                              {1.3, 2.2, 780, 240}, {1.9, 2.8, 450, 880}, {1.2, 2.4, 820, 700}};
  for (const auto& p : points)
    deck += text(p[0]) + " " + text(p[1] * c) + " " + text(p[2]) + " " + text(p[3]) + "\n";
  return deck + "0 0 0 0\n";
}

// Whether a covariance matrix is singular does not depend on the units of
// its variables: a variable in millimetres beside one in metres is no
// reason to call the data's matrix or the nodes' blocks singular.
TEST(DeckFinding, TheCovariancesAreJudgedWhateverTheUnits) {
  // At 1e4 the two variances differ by a factor of about 1e8, and at 1e-4 by as much the other
  // way. An eigenvalue compared with the largest one of the unscaled matrix would shrink by that
  // factor though the correlations are unchanged.
  for (const double c : {1.0, 1e4, 1e-4}) {
    SCOPED_TRACE("variable 2 times " + std::to_string(c));
    const CheckResult result = checkDeckText(inOtherUnits(c), "deck.dat", CheckSettings{});
    // The positive finding is asked for as well, because the absence of the two faults would also
    // hold if the matrix had not been examined.
    EXPECT_NE(result.findings.find("data-covariance"), nullptr)
        << formatText(result.findings, "deck.dat");
    EXPECT_EQ(result.findings.find("data-covariance-singular"), nullptr);
    EXPECT_EQ(result.findings.find("node-systems"), nullptr);
  }
}

// Status 0 still permits warnings, as several rows of the table show, so they are counted
// separately. Notes are allowed.
TEST(DeckFinding, TheExampleDecksAreClean) {
  for (const char* name : {"meuse.dat", "jura.dat"}) {
    const CheckResult result =
        checkDeckFile(std::string(COKMAP_EXAMPLES) + "/" + name, CheckSettings{});
    EXPECT_EQ(result.exitStatus, 0) << formatText(result.findings, name);
    EXPECT_EQ(result.findings.count(Severity::Warning), 0) << formatText(result.findings, name);
  }
}

// The grid's nodes are surveyed in blocks of 64 shared among the threads;
// the blocks' findings join in node order. The decks of the table on a grid
// of 40 x 40 nodes (25 blocks): the same findings on one thread and on
// five, and the first node at fault the first in node order (as one
// sequential walk finds it), in the first block or a later one.
TEST(DeckFinding, TheFindingsDoNotDependOnTheThreadCount) {
  CheckSettings one, five;
  five.threads = 5;
  std::map<std::string, std::string> texts;
  for (const DeckCase& c : deckCases()) {
    // Rows that alter the grid record have no pattern to replace and are left out, among them the
    // zero increment and the swapped coordinates.
    if (c.deck.find("10 10 1000 1000 100 100") == std::string::npos) continue;
    // 40 cells of 25 cover the same 1000 units as 10 cells of 100, so the points keep their place
    // in the grid while the nodes rise from 100 to 1600.
    const std::string deck = replaced(c.deck, "10 10 1000 1000 100 100", "40 40 1000 1000 25 25");
    const Findings findings = checkDeckText(deck, "deck.dat", five).findings;
    // The whole JSON text is compared, so the order of the findings and the numbers in their
    // messages must agree too, not just the set of codes.
    EXPECT_EQ(formatJson(checkDeckText(deck, "deck.dat", one).findings, "deck.dat"),
              formatJson(findings, "deck.dat"))
        << c.name;
    texts[c.name] = formatText(findings, "deck.dat");
  }
  // This guards the skip above: if the base's grid record were reworded, the loop would compare
  // nothing and pass.
  EXPECT_GT(texts.size(), 50u);
  // Counted along the rows, row 16, column 3 is node 603, in the tenth block of 64, while row 1,
  // column 15 below is in the first. Both joins are thus covered. A name missing from the map
  // yields an empty text, which fails the search.
  EXPECT_NE(texts["VariableMissingAroundNodes"].find(
                "248 of the 1600 grid nodes keep neighbours of which none has a sample of "
                "variable 2 (first: row 16, column 3)"),
            std::string::npos);
  EXPECT_NE(texts["NodeSystemsIndefinite"].find(
                "1157 of the 1600 grid nodes get a covariance block that is not positive "
                "definite (first: row 1, column 15)"),
            std::string::npos);
}

// The deck has one variable, so it has no pair record and its data records hold three values. Its
// five records are spread over eight lines to exercise continuation, trailing text, a blank line,
// a trailing comma and a repeat count.
TEST(DeckLayoutMap, TiesEachValueToItsLine) {
  const std::string text =
      "0 1 1 1\n"
      "2 2 10 10\n"
      "5 5   comment\n"
      "1 1 0 0 5 0 1 9\n"
      "\n"
      "7,\n"
      "3 4 extra\n"
      "2*0 0 0 1 2 3\n";
  const DeckLayout layout = mapDeck(text, "deck.dat");
  ASSERT_TRUE(layout.complete);
  // The size is checked fatally because the record at index 1 is read next.
  ASSERT_EQ(layout.records.size(), 5u);
  // The grid record runs from line 2 to line 3 and leaves "comment".
  const RecordMap& grid = layout.records[1];
  EXPECT_EQ(grid.firstLine(), 2);
  EXPECT_EQ(grid.lastLine, 3);
  EXPECT_EQ(grid.valuesOn(2), 4);
  EXPECT_EQ(grid.valuesOn(3), 2);
  // The word "comment" is no number and does not count as an unread value, unlike the numbers left
  // over on the terminator's line.
  EXPECT_EQ(grid.unreadValues, 0);
  // The data record skips the blank line and takes 7 from line 6, then
  // Y 3 and X 4 from line 7.
  const RecordMap* point = layout.pointRecord(1);
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->firstLine(), 6);
  EXPECT_EQ(point->lastLine, 7);
  EXPECT_EQ(point->value(0), 7);
  // The comma after 7 ends that value and, at the end of its line, does not add an empty one. If
  // it did, 3 would land in the third place and this would not be 4.
  EXPECT_EQ(point->value(2), 4);
  // A repeat count gives its values from one line; the rest is skipped.
  const RecordMap* end = layout.terminator();
  ASSERT_NE(end, nullptr);
  // "2*0" supplies two values and the next 0 the third, which completes the record. The remaining
  // 0, 1, 2 and 3 are the four unread values.
  EXPECT_EQ(end->valuesOn(8), 3);
  EXPECT_EQ(end->unreadValues, 4);
}

// The first three records can be read, and "abc" cannot be taken as a number. The map then reports
// the line and the kind of record it was reading, and does not go on to look for a terminator.
TEST(DeckLayoutMap, StopsWhereTheReaderStops) {
  const DeckLayout layout = mapDeck("0 1 1 1\n2 2 10 10 5 5\n1 1 0 0 5 0 1 9\nabc 1 2\n", "d");
  EXPECT_FALSE(layout.complete);
  EXPECT_EQ(layout.stopLine, 4);
  EXPECT_EQ(layout.stopKind, DeckRecord::Data);
}

TEST(Report, TextAndJsonCarryTheSameFindings) {
  const CheckResult result =
      checkDeckText(replaced(base, "0 2 1 1 ", "0 2 1 0 "), "deck.dat", CheckSettings{});
  const std::string text = formatText(result.findings, "deck.dat");
  EXPECT_NE(text.find("deck.dat:1: error: the ART switch is 0"), std::string::npos) << text;
  // The text ends in a newline, so the search starts one character before it and finds the end of
  // the line above. What follows is the summary line; rfind with position 0 then tests how it
  // begins.
  const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
  EXPECT_EQ(last.rfind("deck.dat: 1 error, ", 0), 0u) << last;
  const std::string json = formatJson(result.findings, "deck.dat");
  EXPECT_NE(json.find("\"code\": \"art-off\""), std::string::npos) << json;
  // The comma belongs to the pattern: without it, a count of 10 or more beginning with 1 would
  // match as well.
  EXPECT_NE(json.find("\"errors\": 1,"), std::string::npos) << json;
}

TEST(Arguments, ParseAndRefuse) {
  // The two options are written in the two accepted forms, with an equals sign and as a separate
  // argument.
  const CheckOptions o =
      parseCheck(std::vector<std::string>{"--format=json", "--nodes", "50", "deck.dat"});
  EXPECT_EQ(o.format, OutputFormat::Json);
  EXPECT_EQ(o.settings.nodeSample, 50);
  EXPECT_EQ(o.deckPath, "deck.dat");
  // The refusals cover no deck at all, two decks, an unknown format, a sample of zero nodes, an
  // option without its value and an unknown option.
  const std::vector<std::vector<std::string>> bad = {
      {},          {"a", "b"},           {"--format=xml", "a"}, {"--nodes=0", "a"},
      {"--nodes"}, {"--frobnicate", "a"}};
  // back() is undefined on an empty vector, and the first list is empty, hence the test in the
  // failure message.
  for (const auto& args : bad)
    EXPECT_THROW(parseCheck(args), companion::UsageError) << (args.empty() ? "" : args.back());
}

// Both expected texts are looked for as parts of their stream. An empty one is found in anything,
// so it leaves the stream unchecked and does not demand silence.
struct ProcessCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string deck;  // written to deck.dat when not empty
  int status;
  std::string output;  // a part of standard output
  const char* error;   // a part of standard error
};

void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

class CommandRun : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(CommandRun, ExitsWithItsStatus) {
  const ProcessCase& c = GetParam();
  cokmap::testing::ScratchDirectory dir;
  // The arguments name the deck without a directory, so the command has to run in the scratch
  // directory for it to be found. Rows without a deck leave that directory empty, which the case
  // of the absent file depends on.
  if (!c.deck.empty()) cokmap::testing::writeFile(dir.path() / "deck.dat", c.deck);
  const auto r =
      cokmap::testing::runProcess(COKMAP_CHECK_BINARY, dir.path(), {c.arguments, {}, {}});
  // Both streams are printed on a wrong status, since the reason may stand in either.
  EXPECT_EQ(r.status, c.status) << r.output << r.error;
  EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
  EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
}

// Status 0 stands for a deck without errors and for the informative options, 1 for a deck read
// with errors found, and 2 for a deck that cannot be read or opened and for wrong usage. An
// unreadable deck reports twice, with a finding on standard output and the run-time error on
// standard error; an absent one is checked for the latter alone.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CommandRun,
    ::testing::Values(
        ProcessCase{"Clean", {"deck.dat"}, base, 0, "deck.dat: 0 errors", ""},
        ProcessCase{
            "Errors", {"deck.dat"}, replaced(base, "0 2 1 1 ", "0 2 1 0 "), 1, "[art-off]", ""},
        ProcessCase{"Json", {"--format", "json", "deck.dat"}, base, 0, "\"summary\"", ""},
        ProcessCase{"Unreadable",
                    {"deck.dat"},
                    "V1 V2\n" + base,
                    2,
                    "[header-line]",
                    "run-time error F6101: READ(deck.dat)"},
        ProcessCase{"Missing", {"absent.dat"}, "", 2, "", "run-time error F6416: OPEN(absent.dat)"},
        ProcessCase{"Usage", {}, "", 2, "", "Try 'cokmap-check --help'"},
        ProcessCase{"Help", {"--help"}, "", 0, "Usage: cokmap-check", ""},
        ProcessCase{
            "Version", {"--version"}, "", 0, "cokmap-check " + std::string(versionText) + "\n", ""},
        ProcessCase{"ListModels", {"--list-models"}, "", 0, "   3  Linear     Lin", ""},
        ProcessCase{"ListFindings",
                    {"--list-findings"},
                    "",
                    0,
                    "decimal-comma               error: a number written with a decimal comma",
                    ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cokmap::check
